// Where the shared real-world SQL corpus lies, for the tests that read it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace quorlin_test {

/// `../shared/corpus` beside the source tree, as the build found it.
inline const std::filesystem::path corpus_root = QUORLIN_CORPUS_DIR;

/// True under a CI run, where a missing corpus is a failure and not a skip.
inline bool in_ci() {
  const char* value = std::getenv("CI");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0" &&
         std::string_view(value) != "false";
}

}  // namespace quorlin_test

/// Ends the calling test when the corpus is missing: a skip on a developer's
/// machine, a failure under CI, so that the strongest tests never pass by not
/// running.
#define QUORLIN_REQUIRE_CORPUS()                                        \
  do {                                                                  \
    if (!std::filesystem::is_directory(::quorlin_test::corpus_root)) {  \
      if (::quorlin_test::in_ci()) {                                    \
        FAIL() << "no corpus at " << ::quorlin_test::corpus_root;       \
      } else {                                                          \
        GTEST_SKIP() << "no corpus at " << ::quorlin_test::corpus_root; \
      }                                                                 \
    }                                                                   \
  } while (false)
