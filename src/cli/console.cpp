// Console output of the command. Messages go straight to the file
// descriptors: no stdio buffer may hold one back or split it.
#include <unistd.h>

#include <mutex>

#include "common/common.h"
#include "file_safety/file_safety.h"
#include "src/cli/private.h"

namespace quorlin::cli::detail {

namespace {

void write_whole(int fd, std::mutex& lock, std::string_view text) {
  // The lock only matters when the kernel takes a message in several parts;
  // it keeps the rest of the message ahead of every other worker's.
  std::lock_guard<std::mutex> guard(lock);
  // A console that cannot be written to has nobody to tell.
  (void)file_safety::write_all(fd, text);
}

std::mutex stdout_lock;
std::mutex stderr_lock;

}  // namespace

void print_out(std::string_view text) { write_whole(STDOUT_FILENO, stdout_lock, text); }

void print_err(std::string_view text) { write_whole(STDERR_FILENO, stderr_lock, text); }

}  // namespace quorlin::cli::detail
