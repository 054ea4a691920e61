// The failure report of the fuzz targets. Under libFuzzer a failed check
// prints what broke and under which rules, then aborts so that the input is
// saved. Built with QUORLIN_FUZZ_REPLAY (the regression test that replays
// saved inputs), it throws instead, and the entry point gets a name of its own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorlin_fuzz {

[[noreturn]] inline void failed(std::string_view rules, const std::string& what, const char* file,
                                int line) {
  std::string report = "check failed (" + std::string(rules) + "): " + what + "\n  at " + file +
                       ":" + std::to_string(line);
#ifdef QUORLIN_FUZZ_REPLAY
  throw std::runtime_error(report);
#else
  // Written whole: the texts in a report may hold NUL characters.
  std::fputs("\nFUZZ ", stderr);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fputs("\n", stderr);
  std::abort();
#endif
}

}  // namespace quorlin_fuzz

#define QUORLIN_FUZZ_CHECK(condition, rules, what)                               \
  do {                                                                           \
    if (!(condition)) quorlin_fuzz::failed((rules), (what), __FILE__, __LINE__); \
  } while (0)

// The entry point: LLVMFuzzerTestOneInput for libFuzzer, `replay_name` in the
// regression test.
#ifdef QUORLIN_FUZZ_REPLAY
#define QUORLIN_FUZZ_ENTRY(replay_name) int replay_name
#else
#define QUORLIN_FUZZ_ENTRY(replay_name) extern "C" int LLVMFuzzerTestOneInput
#endif
