// The figures of a layout over a corpus of SQL files (see layout_figures.h for
// what each column counts), and the layout's speed against the default one.
//
//   layout_figures [OPTIONS] [PATH...] [-- COMMAND ARG...]
//
// A PATH is a .sql file or a folder searched recursively for .sql files
// (default: the shared corpus). A file's database comes from its path
// relative to the folder given (see database_of). Each file is measured under
// the generic rules and under its own database's rules: one table row for
// generic (every file) and one per database (its files).
//
//   --settings=JSON     settings members, read by the settings file's reader
//                       and completed as format_text completes them (default
//                       {}); a member that the reader does not know is
//                       refused ("line_length not accepted"), exit status 3;
//                       each row's rule set replaces the database member
//   --every=N           every Nth file of the sorted list (from the first)
//   --database=NAME     only the row of that rule set
//   --show-failures=K   the first K failing files of each column, with a reason
//   --reflow            instead of the figures: prints reflow(x) of each file
//                       under the rule set of --database (default generic),
//                       each after a line "== LABEL"
//   --speed=RUNS        instead of the figures: format_text over the files
//                       under the generic rules with the default settings and
//                       with --settings, timed in turns, RUNS runs of each;
//                       one line of figures each ("mode=format-default …",
//                       "mode=format-settings …"), as quorlin_bench prints them
//   -- COMMAND ARG...   measures another program instead of quorlin: for each
//                       batch the texts are written as .sql files into a new
//                       temporary folder, the command runs once with that
//                       folder as its last argument (no shell), and must
//                       rewrite each file with its formatted text and exit
//                       with status 0; a file it removes counts as refused
//                       (bench/peer_format.py TOOL --write --remove-failed
//                       does that for a peer formatter). The reflow and the token
//                       checks still use quorlin's tokenizer.
#include "bench/layout_figures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file_safety/file_safety.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void usage() {
  std::fputs(
      "usage: layout_figures [--settings=JSON] [--every=N] [--database=NAME] [--show-failures=K]\n"
      "                      [--speed=RUNS | --reflow] [PATH...] [-- COMMAND ARG...]\n",
      stderr);
  std::exit(2);
}

[[noreturn]] void fail(const std::string& message, int status = 1) {
  std::fprintf(stderr, "layout_figures: %s\n", message.c_str());
  std::exit(status);
}

std::size_t to_count(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  const unsigned long value = std::strtoul(copy.c_str(), &end, 10);
  if (end == copy.c_str() || *end != '\0' || value == 0) usage();
  return value;
}

bool is_sql(const fs::path& path) {
  const std::string& name = path.native();
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".sql") == 0;
}

// Every .sql file under the paths with its label (its path relative to the
// folder given, or its name), sorted by label within each path.
std::vector<std::pair<fs::path, std::string>> collect(const std::vector<fs::path>& paths) {
  std::vector<std::pair<fs::path, std::string>> files;
  for (const fs::path& p : paths) {
    if (fs::is_directory(p)) {
      std::vector<std::pair<fs::path, std::string>> found;
      for (const auto& entry : fs::recursive_directory_iterator(p)) {
        if (entry.is_regular_file() && is_sql(entry.path())) {
          found.emplace_back(entry.path(), fs::relative(entry.path(), p).string());
        }
      }
      std::sort(found.begin(), found.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; });
      files.insert(files.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(p)) {
      files.emplace_back(p, p.filename().string());
    } else {
      fail("no such file or folder: " + p.string());
    }
  }
  return files;
}

std::string read_text(const fs::path& path) {
  auto text = file_safety::read_file(path);
  if (!text) fail(path.string() + ": " + text.error().text());
  return std::move(text).value();
}

// Another program as the formatter: a batch of texts through a folder. The
// outcome of a text seen before is taken from the earlier batch.
class CommandFormatter : public layout_figures::Formatter {
 public:
  explicit CommandFormatter(std::vector<std::string> command) : command_(std::move(command)) {}

  std::vector<common::Result<std::string>> format_all(const std::vector<std::string>& texts,
                                                      const std::string&) override {
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (!known_.count(texts[i])) todo.push_back(i);
    }
    if (!todo.empty()) run_batch(texts, todo);
    std::vector<common::Result<std::string>> outcomes;
    outcomes.reserve(texts.size());
    for (const std::string& text : texts) outcomes.push_back(known_.at(text));
    return outcomes;
  }

 private:
  void run_batch(const std::vector<std::string>& texts, const std::vector<std::size_t>& todo) {
    std::string pattern = (fs::temp_directory_path() / "layout_figures.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder");
    const fs::path folder = pattern;
    std::vector<fs::path> names;
    for (std::size_t n = 0; n < todo.size(); ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "%06zu.sql", n);
      names.push_back(folder / name);
      std::ofstream out(names.back(), std::ios::binary);
      out << texts[todo[n]];
      if (!out.flush()) fail("cannot write " + names.back().string());
    }
    std::vector<std::string> args = command_;
    args.push_back(folder.string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) fail("cannot start the command");
    if (pid == 0) {
      ::dup2(2, 1);  // the table alone goes to the standard output
      ::execvp(argv[0], argv.data());
      std::fprintf(stderr, "layout_figures: cannot run %s\n", argv[0]);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A command that stopped part way leaves files unformatted that would
    // count as its output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fail("the command failed (status " + std::to_string(status) + ")");
    }
    for (std::size_t n = 0; n < todo.size(); ++n) {
      std::error_code ec;
      if (!fs::exists(names[n], ec)) {
        known_.emplace(texts[todo[n]], common::unexpected(std::string("the command removed it")));
      } else {
        known_.emplace(texts[todo[n]], read_text(names[n]));
      }
    }
    fs::remove_all(folder);
  }

  std::vector<std::string> command_;
  std::unordered_map<std::string, common::Result<std::string>> known_;
};

using Clock = std::chrono::steady_clock;

// format_text over the texts with the defaults and with `read`, in turns.
int run_speed(std::size_t runs, const std::vector<std::string>& all, const std::string& json) {
  const auto read = layout_figures::read_settings(json);
  if (!read) {
    std::printf("mode=format-settings not_accepted=%s\n", read.error().c_str());
    return 0;
  }
  quorlin::settings::Settings chosen = read.value();
  chosen.database = "generic";
  const auto completed = quorlin::settings::complete_in_memory(chosen);
  const auto defaults = quorlin::settings::complete_in_memory(quorlin::settings::Settings{});
  if (!completed || !defaults) fail("the settings are refused");
  const quorlin::settings::Settings* measured[] = {&defaults.value(), &completed.value()};
  // Texts that the default layout refuses are left out, as quorlin_bench does.
  std::vector<const std::string*> texts;
  std::size_t bytes = 0, failed_default = 0, failed_settings = 0;
  for (const std::string& text : all) {
    if (!quorlin::formater::format_text(*measured[0], text)) {
      ++failed_default;
      continue;
    }
    if (!quorlin::formater::format_text(*measured[1], text)) ++failed_settings;
    texts.push_back(&text);
    bytes += text.size();
  }
  std::vector<double> seconds[2];
  std::size_t out_bytes[2] = {0, 0};
  for (std::size_t run = 0; run < runs; ++run) {
    for (int m = 0; m < 2; ++m) {
      std::size_t written = 0;
      const auto start = Clock::now();
      for (const std::string* text : texts) {
        auto out = quorlin::formater::format_text(*measured[m], *text);
        written += out ? out->size() : 0;
      }
      seconds[m].push_back(std::chrono::duration<double>(Clock::now() - start).count());
      out_bytes[m] = written;
    }
  }
  for (int m = 0; m < 2; ++m) {
    std::vector<double>& s = seconds[m];
    std::sort(s.begin(), s.end());
    const double median =
        s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    std::printf(
        "mode=%s files=%zu bytes=%zu runs=%zu median_s=%.6f min_s=%.6f max_s=%.6f mb_per_s=%.2f "
        "failed=%zu out_bytes=%zu\n",
        m == 0 ? "format-default" : "format-settings", texts.size(), bytes, s.size(), median,
        s.front(), s.back(), median > 0 ? static_cast<double>(bytes) / 1e6 / median : 0.0,
        m == 0 ? failed_default : failed_settings, out_bytes[m]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string json = "{}";
  std::size_t every = 1, show = 0, speed_runs = 0;
  bool print_reflow = false;
  std::string only;
  std::vector<fs::path> paths;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string_view prefix) -> std::optional<std::string_view> {
      if (arg.substr(0, prefix.size()) != prefix) return std::nullopt;
      return arg.substr(prefix.size());
    };
    if (arg == "--") {
      command.assign(argv + i + 1, argv + argc);
      if (command.empty()) usage();
      break;
    } else if (const auto v = value("--settings=")) {
      json = *v;
    } else if (const auto v = value("--every=")) {
      every = to_count(*v);
    } else if (const auto v = value("--database=")) {
      only = *v;
    } else if (const auto v = value("--show-failures=")) {
      show = to_count(*v);
    } else if (arg == "--reflow") {
      print_reflow = true;
    } else if (const auto v = value("--speed=")) {
      speed_runs = to_count(*v);
    } else if (arg.substr(0, 2) == "--") {
      usage();
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) paths.emplace_back(QUORLIN_CORPUS_DIR);

  const auto listed = collect(paths);
  std::vector<layout_figures::Input> inputs;
  std::vector<std::string> databases;
  for (std::size_t i = 0; i < listed.size(); i += every) {
    inputs.push_back({listed[i].second, read_text(listed[i].first)});
    databases.push_back(layout_figures::database_of(listed[i].second));
  }

  if (speed_runs) {
    std::vector<std::string> texts;
    for (const auto& input : inputs) texts.push_back(input.text);
    return run_speed(speed_runs, texts, json);
  }

  if (print_reflow) {
    const std::string database = only.empty() ? "generic" : only;
    const auto& rules = sql_tokenizer::rules_for(database);
    for (const auto& input : inputs) {
      const auto tokens = sql_tokenizer::tokenize(input.text, rules);
      std::printf("== %s\n", input.label.c_str());
      if (!tokens) {
        std::printf("(does not tokenize: %s)\n", tokens.error().text().c_str());
      } else {
        std::fputs(layout_figures::reflow(tokens.value(), rules).c_str(), stdout);
        std::fputc('\n', stdout);
      }
    }
    return 0;
  }

  std::unique_ptr<layout_figures::Formatter> formatter;
  if (command.empty()) {
    auto read = layout_figures::read_settings(json);
    if (!read) fail(read.error(), 3);
    formatter = std::make_unique<layout_figures::SettingsFormatter>(std::move(read).value());
  } else {
    formatter = std::make_unique<CommandFormatter>(command);
  }

  // The generic row holds every file; each database's row its own files.
  std::map<std::string, std::vector<layout_figures::Input>> by_database;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (databases[i] != "generic") by_database[databases[i]].push_back(inputs[i]);
  }
  std::vector<layout_figures::Row> rows;
  if (only.empty() || only == "generic") {
    rows.push_back(layout_figures::measure(inputs, "generic", *formatter, show));
  }
  for (const auto& [database, files] : by_database) {
    if (only.empty() || only == database) {
      rows.push_back(layout_figures::measure(files, database, *formatter, show));
    }
  }
  if (rows.empty()) fail("no file of the rule set " + only);

  std::printf("settings %s%s; %zu files (every %zu of %zu)\n", json.c_str(),
              command.empty() ? "" : " (ignored: another program formats)", inputs.size(), every,
              listed.size());
  std::fputs(layout_figures::table_header().c_str(), stdout);
  layout_figures::Row all;
  all.rules = "all (each file under generic and its own rules)";
  for (const auto& row : rows) {
    std::fputs(layout_figures::table_line(row).c_str(), stdout);
    all.add(row);
  }
  if (rows.size() > 1) std::fputs(layout_figures::table_line(all).c_str(), stdout);
  for (const auto& row : rows) std::fputs(layout_figures::failure_lines(row).c_str(), stdout);
  return 0;
}
