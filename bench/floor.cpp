// The floor of a whole run: every .sql file under a folder read and rewritten
// the same safe way quorlin writes (new file in the same folder, then rename),
// with no formatting, on THREADS threads. One pass per process, so that it is
// timed like a formatter's command: process start included. As quorlin does,
// each file read stays open through its rename and is closed in the
// background (file_safety::Releases); with "at-once", it is closed right after reading.
//
//   bench_floor THREADS FOLDER [at-once]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "common/common.h"
#include "file_safety/file_safety.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "at-once")) {
    std::fputs("usage: bench_floor THREADS FOLDER [at-once]\n", stderr);
    return 2;
  }
  const bool at_once = argc == 4;
  const long threads = std::strtol(argv[1], nullptr, 10);
  if (threads < 1) return 2;
  std::vector<fs::path> list;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(argv[2], ec), end; !ec && it != end; it.increment(ec)) {
    const std::string& name = it->path().native();
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".sql") == 0 && !it->is_directory()) {
      list.push_back(it->path());
    }
  }
  std::atomic<std::size_t> next{0}, failed{0};
  file_safety::Releases releases;
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < list.size();) {
      file_safety::FileHandle old_content;
      auto text = file_safety::read_file(list[i], at_once ? nullptr : &old_content);
      if (!text ||
          !file_safety::replace_and_release(list[i], text.value(), file_safety::MissingTarget::fail,
                                            std::move(old_content), releases)) {
        failed.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> pool;
  for (long t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  releases.wait();
  std::printf("files=%zu failed=%zu\n", list.size(), failed.load());
  return failed.load() == 0 ? 0 : 1;
}
