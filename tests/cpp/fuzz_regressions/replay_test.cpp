// Replays every input that once failed a fuzz target (fuzz/regressions/<target>/)
// and the targets' seeds (fuzz/seeds/<target>/) through the targets' own checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/common.h"
#include "file_safety/file_safety.h"

// Gathers the saved inputs of one target at a time from its folders and hands the bytes of each to
// that target's entry function, within a parameterized GoogleTest. A check reports failure by
// throwing, and the test turns the exception into a failure that names the file. The three entry
// functions share one signature, so a table of name and function pointer drives them all; the name
// also selects the folders.
int replay_tokenizer(const std::uint8_t* data, std::size_t size);
int replay_formatter(const std::uint8_t* data, std::size_t size);
int replay_settings_json(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using Entry = int (*)(const std::uint8_t*, std::size_t);

std::vector<fs::path> inputs(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"regressions", "seeds"}) {
    const fs::path folder = fs::path(QUORLIN_SOURCE_DIR) / "fuzz" / kind / target;
    // A target may lack one of the two folders; if neither yields a file, the test's own check for
    // an empty list fails.
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  // Directory iteration has no specified order, so sorting keeps replays and their failure output
  // in the same order on every machine.
  std::sort(files.begin(), files.end());
  return files;
}

struct Target {
  const char* name;
  Entry entry;
};

class Replay : public testing::TestWithParam<Target> {};

TEST_P(Replay, EverySavedInputPassesTheChecks) {
  const auto files = inputs(GetParam().name);
  // Without this, a misspelt target name would leave the loop with nothing to do and the test
  // would pass.
  ASSERT_FALSE(files.empty()) << "no saved input for " << GetParam().name;
  for (const fs::path& file : files) {
    auto bytes = file_safety::read_file(file);
    // An unreadable file ends this target's test here, whereas a throwing check below is recorded
    // and the loop goes on to the next file.
    ASSERT_TRUE(bytes.has_value()) << file << ": " << bytes.error().text();
    const std::string& text = bytes.value();
    try {
      GetParam().entry(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    } catch (const std::exception& e) {
      ADD_FAILURE() << file << ": " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, Replay,
                         testing::Values(Target{"tokenizer", replay_tokenizer},
                                         Target{"formatter", replay_formatter},
                                         Target{"settings_json", replay_settings_json}),
                         [](const testing::TestParamInfo<Target>& info) {
                           // GoogleTest allows only letters, digits and underscores here, so a new
                           // target's name must keep to them.
                           return std::string(info.param.name);
                         });

}  // namespace
