// The per-file pipeline on real files: what reaches the file, what is left
// alone, and that a text refused leaves its file byte for byte as it was.
#include "src/cli/pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "file_safety/file_safety.h"
#include "tests/cpp/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace pipeline = quorlin::cli::pipeline;
using quorlin_test::TempDir;

quorlin::settings::Settings tab_defaults() {
  quorlin::settings::Settings settings;
  settings.tabulation_format = "\t";  // the unit the loader makes of the default "tab1"
  return settings;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::size_t entries(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// How a test reaches the file: as named on the command line, or as the entry
// of its open folder, as a folder search meets it.
enum class Reach { named, entry };

// `file` through the pipeline, reached as `reach`, with the caller's storage.
common::Result<pipeline::Passed> run(const quorlin::settings::Settings& settings,
                                     const fs::path& file, Reach reach, pipeline::Sink sink,
                                     pipeline::Storage& storage, file_safety::Releases& releases) {
  if (reach == Reach::named) {
    return pipeline::run(settings, pipeline::Source::named_file(file), sink, {}, storage,
                         &releases);
  }
  const file_safety::FileHandle folder(
      ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return common::unexpected(std::string("the folder cannot be opened"));
  const std::string name = file.filename().string();
  return pipeline::run(settings, pipeline::Source::entry(folder.get(), name.c_str()), sink, {},
                       storage, &releases);
}

constexpr const char* small_query = "select a, b from t where x = 1;";
constexpr const char* small_formatted = "SELECT\n\ta,\n\tb \nFROM\n\tt \nWHERE\n\tx = 1;\n\n";

// One storage for many files, as a worker keeps it: a long text first, then
// a short one, reached either way, each file ends with its own text
// formatted and nothing else beside it.
TEST(Pipeline, ReplacesEachFileWithItsFormattedText) {
  std::string long_query;
  std::string long_formatted;
  for (int i = 0; i < 2000; ++i) {
    long_query += small_query;
    long_formatted += small_formatted;
  }
  pipeline::Storage storage;
  for (const Reach reach : {Reach::named, Reach::entry}) {
    SCOPED_TRACE(reach == Reach::named ? "named" : "entry");
    TempDir dir;
    file_safety::Releases releases;
    for (const auto& [query, formatted] :
         {std::pair{long_query, long_formatted},
          std::pair{std::string(small_query), std::string(small_formatted)}}) {
      const fs::path file = dir.path() / "a.sql";
      spit(file, query);
      const common::Result<pipeline::Passed> passed =
          run(tab_defaults(), file, reach, pipeline::Sink::replace, storage, releases);
      ASSERT_TRUE(passed) << passed.error();
      EXPECT_TRUE(passed->changed());
      EXPECT_EQ(passed->after, formatted);
      EXPECT_EQ(slurp(file), formatted);
      EXPECT_EQ(entries(dir.path()), 1u);
    }
  }
}

// A file whose formatted text equals its content is not written: it keeps
// its inode and its modification time. An empty file is such a file.
TEST(Pipeline, AnUnchangedFileIsNotWritten) {
  for (const std::string content : {"a\n", ""}) {
    for (const Reach reach : {Reach::named, Reach::entry}) {
      SCOPED_TRACE("\"" + content + (reach == Reach::named ? "\" named" : "\" entry"));
      TempDir dir;
      const fs::path file = dir.path() / "same.sql";
      spit(file, content);
      const struct timespec past[2] = {{1000, 0}, {2000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
      struct stat before {};
      ASSERT_EQ(::stat(file.c_str(), &before), 0);
      pipeline::Storage storage;
      file_safety::Releases releases;
      const common::Result<pipeline::Passed> passed =
          run(tab_defaults(), file, reach, pipeline::Sink::replace, storage, releases);
      ASSERT_TRUE(passed) << passed.error();
      EXPECT_FALSE(passed->changed());
      struct stat after {};
      ASSERT_EQ(::stat(file.c_str(), &after), 0);
      EXPECT_EQ(slurp(file), content);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_sec, 2000);
    }
  }
}

// Comparing (--check, --diff) gives both texts and writes nothing.
TEST(Pipeline, CompareGivesBothTextsAndWritesNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "c.sql";
  spit(file, small_query);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  pipeline::Storage storage;
  file_safety::Releases releases;
  const common::Result<pipeline::Passed> passed =
      run(tab_defaults(), file, Reach::entry, pipeline::Sink::compare, storage, releases);
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_EQ(passed->before, small_query);
  EXPECT_EQ(passed->after, small_formatted);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(slurp(file), small_query);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Each text the formatter refuses fails with its exact text and leaves the
// file as it was, with no stray file beside it.
TEST(Pipeline, ARefusedTextLeavesTheFileAsItWas) {
  quorlin::settings::Settings upper_mixed = tab_defaults();
  upper_mixed.keywords_case = "Upper";
  upper_mixed.linebreak_after_keywords = {"SELECT"};
  const struct Case {
    const char* name;
    std::string content;
    quorlin::settings::Settings settings;
    std::string error;
  } cases[] = {
      {"invalid_utf8", "select '\xC3\x28'", tab_defaults(), "stream did not contain valid UTF-8"},
      {"truncated_utf8", "select 1 -- \xE2\x82", tab_defaults(),
       "stream did not contain valid UTF-8"},
      {"tokenizer_error", "select 1;\nselect 'abc", tab_defaults(),
       "Unterminated string literal at Line: 2, Column: 8"},
      {"unsupported_case", "select 1", upper_mixed,
       "Unsupported case : Upper in settings :\nSettings { database: \"generic\", keywords_case: "
       "\"Upper\", tabulation_format: \"\\t\", linebreak_after_comma: true, "
       "linebreak_after_lparenthesis: true, linebreak_after_lbrace: true, "
       "linebreak_after_lbracket: false, linebreak_after_semicolon: true, "
       "linebreak_after_keywords: {\"SELECT\"}, linebreak_before_keywords: {}, "
       "indentation_parenthesis: true, indentation_braces: true, indentation_brackets: false, "
       "indentation_clauses: true }"},
  };
  pipeline::Storage storage;
  for (const Case& c : cases) {
    for (const Reach reach : {Reach::named, Reach::entry}) {
      SCOPED_TRACE(std::string(c.name) + (reach == Reach::named ? " named" : " entry"));
      TempDir dir;
      const fs::path file = dir.path() / "f.sql";
      spit(file, c.content);
      file_safety::Releases releases;
      const common::Result<pipeline::Passed> passed =
          run(c.settings, file, reach, pipeline::Sink::replace, storage, releases);
      ASSERT_FALSE(passed);
      EXPECT_EQ(passed.error(), c.error);
      EXPECT_EQ(slurp(file), c.content);
      EXPECT_EQ(entries(dir.path()), 1u);
    }
  }
}

}  // namespace
