// Benchmarks of quorlin's pieces, printing one line of figures per measurement:
//
//   quorlin_bench tokenize RULES RUNS PATH...     Lexer::next over every file, in memory; then
//                                                 Lexer::each, and one branch on each token's
//                                                 kind alone, in text order and sorted
//   quorlin_bench format RUNS PATH...             format_text over every file, in memory
//   quorlin_bench format-opt-in RUNS PATH...      the same, and with stable_indentation and
//                                                 keep_blank_lines, in turns
//   quorlin_bench format-width RUNS PATH...       the same, and with line_length 88, in turns
//   quorlin_bench phase THREADS RUNS SOURCE WORK  cli::format_scripts on a fresh copy (with
//                                                 THREADS 1, every file read, formatted and
//                                                 replaced one after another)
//   quorlin_bench phase-check THREADS RUNS SOURCE
//                                                 cli::format_scripts in check mode on SOURCE
//                                                 itself, which it only reads
//   quorlin_bench digest PATH...                  digests of the tokens of every file under
//                                                 each rule set, and of format_text's output
//                                                 under each settings profile and rule set:
//                                                 two builds that print the same lines read
//                                                 and format these files alike
//   quorlin_bench digest-opt-in PATH...           the same, with stable_indentation and
//                                                 keep_blank_lines switched on in the profiles
//   quorlin_bench digest-width PATH...            the same, with line_length set (the width
//                                                 layout) in profiles of its own
//   quorlin_bench floor THREADS RUNS SOURCE WORK [at-once]
//                                                 the same files read and rewritten the safe way
//                                                 (replace_file), no formatting; each file read
//                                                 is closed in the background after its rename,
//                                                 as the formatter does, or with "at-once"
//                                                 right after reading
//
// A PATH is a .sql file or a folder searched recursively for .sql files. The
// modes that rewrite files copy SOURCE to WORK before each run; the copy is
// not timed. Every line reads "mode=… files=… bytes=… runs=… median_s=…
// min_s=… max_s=… mb_per_s=…" (MB = 10^6 bytes; mb_per_s from the median).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/common.h"
#include "file_safety/file_safety.h"
#include "sql_tokenizer/inline_loop.h"
#include "src/cli/cli.h"
#include "src/formater/formater.h"
#include "src/settings/settings.h"
#include "worker_pool/worker_pool.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void usage() {
  std::fputs(
      "usage: quorlin_bench tokenize RULES RUNS PATH...\n"
      "       quorlin_bench format RUNS PATH...\n"
      "       quorlin_bench format-opt-in RUNS PATH...\n"
      "       quorlin_bench format-width RUNS PATH...\n"
      "       quorlin_bench phase THREADS RUNS SOURCE WORK\n"
      "       quorlin_bench phase-check THREADS RUNS SOURCE\n"
      "       quorlin_bench floor THREADS RUNS SOURCE WORK [at-once]\n"
      "       quorlin_bench digest PATH...\n"
      "       quorlin_bench digest-opt-in PATH...\n"
      "       quorlin_bench digest-width PATH...\n",
      stderr);
  std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "quorlin_bench: %s\n", message.c_str());
  std::exit(1);
}

std::size_t to_count(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value == 0) usage();
  return value;
}

bool is_sql(const fs::path& path) {
  const std::string& name = path.native();
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".sql") == 0;
}

// Every .sql file under the paths, in a stable order.
std::vector<fs::path> collect(const std::vector<fs::path>& paths) {
  std::vector<fs::path> files;
  for (const fs::path& p : paths) {
    if (fs::is_directory(p)) {
      for (const auto& entry : fs::recursive_directory_iterator(p)) {
        if (entry.is_regular_file() && is_sql(entry.path())) files.push_back(entry.path());
      }
    } else if (fs::is_regular_file(p)) {
      files.push_back(p);
    } else {
      fail("no such file or folder: " + p.string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> load(const std::vector<fs::path>& files) {
  std::vector<std::string> texts;
  texts.reserve(files.size());
  for (const fs::path& f : files) {
    auto text = file_safety::read_file(f);
    if (!text) fail(f.string() + ": " + text.error().text());
    texts.push_back(std::move(text).value());
  }
  return texts;
}

double median_of(std::vector<double> s) {
  std::sort(s.begin(), s.end());
  const std::size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

struct Figures {
  std::vector<double> seconds;
  std::vector<double> cpu_seconds;  // user + system time of the process, where measured
  double median() const { return median_of(seconds); }
};

// User + system time that the process has used so far, in seconds.
double cpu_now() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void print(const std::string& mode, std::size_t files, std::size_t bytes, const Figures& f,
           const std::string& extra) {
  const double median = f.median();
  const auto [lo, hi] = std::minmax_element(f.seconds.begin(), f.seconds.end());
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const std::string cpu =
      f.cpu_seconds.empty() ? "" : " cpu_s=" + std::to_string(median_of(f.cpu_seconds));
  std::printf(
      "%s files=%zu bytes=%zu runs=%zu median_s=%.6f min_s=%.6f max_s=%.6f mb_per_s=%.2f "
      "max_rss_kb=%ld%s%s\n",
      mode.c_str(), files, bytes, f.seconds.size(), median, *lo, *hi,
      median > 0 ? static_cast<double>(bytes) / 1e6 / median : 0.0, usage.ru_maxrss, cpu.c_str(),
      extra.c_str());
  std::fflush(stdout);
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

quorlin::settings::Settings default_settings() {
  quorlin::settings::Settings settings;
  // A loaded record holds the indentation unit itself; the default file form is "tab1".
  settings.tabulation_format = "\t";
  return settings;
}

int run_tokenize(const std::string& rules_name, std::size_t runs,
                 const std::vector<fs::path>& paths) {
  const auto& rules = sql_tokenizer::rules_for(rules_name);
  const std::vector<fs::path> files = collect(paths);
  std::vector<std::string> all = load(files);
  // Only texts that tokenize are timed: a lexer stopping at an error early
  // would make the figure look better than it is.
  std::vector<std::string> texts;
  std::size_t failed = 0, bytes = 0, tokens = 0;
  for (std::string& text : all) {
    sql_tokenizer::Lexer lexer(text, rules);
    sql_tokenizer::Token token;
    while (lexer.next(token)) {
    }
    if (lexer.error()) {
      ++failed;
      continue;
    }
    bytes += text.size();
    texts.push_back(std::move(text));
  }
  Figures figures;
  for (std::size_t run = 0; run < runs; ++run) {
    std::size_t count = 0;
    const auto start = Clock::now();
    for (const std::string& text : texts) {
      sql_tokenizer::Lexer lexer(text, rules);
      sql_tokenizer::Token token;
      while (lexer.next(token)) ++count;
    }
    figures.seconds.push_back(since(start));
    tokens = count;
  }
  print("mode=tokenize rules=" + std::string(sql_tokenizer::name_of(rules)), texts.size(), bytes,
        figures, " failed=" + std::to_string(failed) + " tokens=" + std::to_string(tokens));

  // The same tokens through Lexer::each, the loop the formatter uses. The
  // visitor reads every token's kind, printed size and keyword, so that no
  // part of a token's reading can be left out.
  Figures each_figures;
  std::uint64_t digest = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    std::size_t count = 0;
    std::uint64_t sum = 0;
    const auto start = Clock::now();
    for (const std::string& text : texts) {
      sql_tokenizer::Lexer lexer(text, rules);
      lexer.each([&](const sql_tokenizer::Token& token) {
        ++count;
        sum = sum * 31 + static_cast<std::uint64_t>(token.kind) + token.printed_size() +
              token.keyword;
        return true;
      });
    }
    each_figures.seconds.push_back(since(start));
    if (count != tokens) {
      std::fprintf(stderr, "Lexer::each read %zu tokens, Lexer::next %zu\n", count, tokens);
      return 1;
    }
    digest = sum;
  }
  print("mode=tokenize-each rules=" + std::string(sql_tokenizer::name_of(rules)), texts.size(),
        bytes, each_figures,
        " failed=" + std::to_string(failed) + " tokens=" + std::to_string(tokens) +
            " digest=" + std::to_string(digest));

  // What one branch on each token's kind costs by itself: a loop that does
  // a little, different work per kind, over the kinds of the same tokens in
  // their order in the texts, then over the same kinds sorted (the branch
  // then almost never misses). A reader that branches on the kind of every
  // token pays roughly the first figure on top of its own work.
  std::vector<std::uint8_t> kinds;
  kinds.reserve(tokens);
  for (const std::string& text : texts) {
    sql_tokenizer::Lexer lexer(text, rules);
    sql_tokenizer::Token token;
    while (lexer.next(token)) kinds.push_back(static_cast<std::uint8_t>(token.kind));
  }
  for (const bool sorted : {false, true}) {
    if (sorted) std::sort(kinds.begin(), kinds.end());
    Figures branch_figures;
    std::uint64_t result = 0;
    for (std::size_t run = 0; run < runs; ++run) {
      std::uint64_t acc = 1;
      const auto start = Clock::now();
      for (const std::uint8_t kind : kinds) {
        switch (static_cast<sql_tokenizer::TokenKind>(kind)) {
          case sql_tokenizer::TokenKind::word:
            acc = acc * 3;
            break;
          case sql_tokenizer::TokenKind::space:
            acc += 3;
            break;
          case sql_tokenizer::TokenKind::comma:
            acc ^= 5;
            break;
          case sql_tokenizer::TokenKind::newline:
            acc += acc >> 3;
            break;
          case sql_tokenizer::TokenKind::number:
            acc ^= 13;
            break;
          case sql_tokenizer::TokenKind::string:
            acc += 17;
            break;
          case sql_tokenizer::TokenKind::op:
            acc = acc * 5;
            break;
          case sql_tokenizer::TokenKind::l_paren:
            acc -= 1;
            break;
          case sql_tokenizer::TokenKind::r_paren:
            acc += 11;
            break;
          default:
            acc += 1;
            break;
        }
        asm volatile("" : "+r"(acc));  // one step at a time, as a reader would
      }
      branch_figures.seconds.push_back(since(start));
      result = acc;
    }
    const double ns = branch_figures.median() * 1e9 / static_cast<double>(kinds.size());
    char extra[96];
    std::snprintf(extra, sizeof extra, " tokens=%zu ns_per_token=%.2f result=%llu", kinds.size(),
                  ns, static_cast<unsigned long long>(result));
    print(std::string("mode=kind-branch order=") + (sorted ? "sorted" : "text"), texts.size(),
          bytes, branch_figures, extra);
  }
  return 0;
}

// The layouts that a mode measures or digests beside the default one.
enum class Layouts { default_only, opt_in, width };

// The default settings and, with `layouts`, the same with stable_indentation
// and keep_blank_lines on or with line_length 88, timed in turns (run i of
// each before run i+1 of either), so that their ratio holds on a host whose
// speed drifts; one line each.
int run_format(std::size_t runs, const std::vector<fs::path>& paths, Layouts layouts) {
  const quorlin::settings::Settings settings = default_settings();
  quorlin::settings::Settings opt_in_settings = settings;
  if (layouts == Layouts::width) {
    opt_in_settings.line_length = 88;
  } else {
    opt_in_settings.stable_indentation = true;
    opt_in_settings.keep_blank_lines = true;
  }
  const std::vector<fs::path> files = collect(paths);
  std::vector<std::string> all = load(files);
  std::vector<std::string> texts;
  std::size_t failed = 0, bytes = 0;
  for (std::string& text : all) {
    if (!quorlin::formater::format_text(settings, text)) {
      ++failed;
      continue;
    }
    bytes += text.size();
    texts.push_back(std::move(text));
  }
  std::vector<const quorlin::settings::Settings*> measured = {&settings};
  if (layouts != Layouts::default_only) measured.push_back(&opt_in_settings);
  std::vector<Figures> figures(measured.size());
  std::vector<std::size_t> out_bytes(measured.size());
  for (std::size_t run = 0; run < runs; ++run) {
    for (std::size_t m = 0; m < measured.size(); ++m) {
      std::size_t written = 0;
      const auto start = Clock::now();
      for (const std::string& text : texts) {
        auto out = quorlin::formater::format_text(*measured[m], text);
        written += out ? out->size() : 0;
      }
      figures[m].seconds.push_back(since(start));
      out_bytes[m] = written;
    }
  }
  for (std::size_t m = 0; m < measured.size(); ++m) {
    const char* name = m == 0                      ? "mode=format"
                       : layouts == Layouts::width ? "mode=format-width"
                                                   : "mode=format-opt-in";
    print(name, texts.size(), bytes, figures[m],
          " failed=" + std::to_string(failed) + " out_bytes=" + std::to_string(out_bytes[m]));
  }
  return 0;
}

void fresh_copy(const fs::path& source, const fs::path& work) {
  fs::remove_all(work);
  fs::create_directories(work.parent_path());
  fs::copy(source, work, fs::copy_options::recursive);
  ::sync();
}

std::size_t total_bytes(const std::vector<fs::path>& files) {
  std::size_t bytes = 0;
  for (const fs::path& f : files) bytes += fs::file_size(f);
  return bytes;
}

// The floor: what any tool that rewrites every file safely must do at least.
int run_floor(std::size_t threads, std::size_t runs, const fs::path& source, const fs::path& work,
              bool at_once) {
  const std::size_t bytes = total_bytes(collect({source}));
  Figures figures;
  std::size_t files = 0;
  std::atomic<std::size_t> failed{0};
  for (std::size_t run = 0; run < runs; ++run) {
    fresh_copy(source, work);
    failed = 0;
    const double cpu_start = cpu_now();
    const auto start = Clock::now();
    std::vector<fs::path> list;
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
      if (is_sql(entry.path()) && !entry.is_directory()) list.push_back(entry.path());
    }
    std::atomic<std::size_t> next{0};
    file_safety::Releases releases;
    auto worker = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < list.size();) {
        file_safety::FileHandle old_content;
        auto text = file_safety::read_file(list[i], at_once ? nullptr : &old_content);
        if (!text || !file_safety::replace_and_release(list[i], text.value(),
                                                       file_safety::MissingTarget::fail,
                                                       std::move(old_content), releases)) {
          failed.fetch_add(1);
        }
      }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    releases.wait();
    figures.seconds.push_back(since(start));
    figures.cpu_seconds.push_back(cpu_now() - cpu_start);
    files = list.size();
  }
  fs::remove_all(work);
  print(std::string(at_once ? "mode=floor-at-once" : "mode=floor") +
            " threads=" + std::to_string(threads),
        files, bytes, figures, " failed=" + std::to_string(failed.load()));
  return 0;
}

// Standard output and error go to /dev/null while the phase prints its
// per-file lines: the writes still happen, the terminal does not slow them.
class Silenced {
 public:
  Silenced() {
    std::fflush(stdout);
    out_ = ::dup(1);
    err_ = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
  }
  ~Silenced() {
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
  }
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;

 private:
  int out_ = -1;
  int err_ = -1;
};

// The formatting phase on a fresh copy of `source` in `work`, or with `check`
// in check mode on `source` itself, which is then only read.
int run_phase(std::size_t threads, std::size_t runs, const fs::path& source, const fs::path& work,
              bool check) {
  if (!worker_pool::build_global(threads)) fail("the worker pool exists already");
  // Error lines of the phase (the pool request) go to a log beside the copy.
  const fs::path logs = work.parent_path() / "bench-logs";
  fs::create_directories(logs);
  ::setenv("PELLWICK_DIR", logs.c_str(), 1);
  const quorlin::settings::Settings settings = default_settings();
  const std::vector<fs::path> source_files = collect({source});
  const std::size_t bytes = total_bytes(source_files);
  Figures figures;
  for (std::size_t run = 0; run < runs; ++run) {
    if (!check) fresh_copy(source, work);
    const double cpu_start = cpu_now();
    const auto start = Clock::now();
    {
      Silenced quiet;
      if (check) {
        quorlin::cli::format_scripts(settings, {source.string()}, {}, quorlin::cli::Mode::check);
      } else {
        quorlin::cli::format_scripts(settings, {work.string()}, {});
      }
    }
    figures.seconds.push_back(since(start));
    figures.cpu_seconds.push_back(cpu_now() - cpu_start);
  }
  if (!check) fs::remove_all(work);
  print(std::string(check ? "mode=phase-check" : "mode=phase") +
            " threads=" + std::to_string(worker_pool::thread_count()),
        source_files.size(), bytes, figures, "");
  return 0;
}

// A 64-bit FNV-1a digest fed with texts, each closed by its size so that
// no two sequences of texts run together alike.
class Digest {
 public:
  void add(std::string_view text) {
    for (const char c : text) mix(static_cast<unsigned char>(c));
    add_number(text.size());
  }
  void add_number(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(value >> (8 * i)));
  }
  std::string hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(state_));
    return text;
  }

 private:
  void mix(unsigned char byte) { state_ = (state_ ^ byte) * 0x100000001B3u; }
  std::uint64_t state_ = 0xCBF29CE484222325u;
};

void add_token(Digest& digest, const sql_tokenizer::Token& token) {
  digest.add_number(static_cast<std::uint64_t>(token.kind) |
                    std::uint64_t{static_cast<std::uint8_t>(token.quote)} << 8 |
                    std::uint64_t{token.keyword} << 16 | std::uint64_t{token.ascii} << 32);
  digest.add(token.source);
  digest.add(token.lead);
  digest.add(token.body);
  digest.add(token.tail);
}

struct Profile {
  const char* name;
  quorlin::settings::Settings settings;
};

// Settings that between them switch every rule of the walk on and off, and
// keyword sets of single entries in either case and beyond ASCII.
std::vector<Profile> digest_profiles() {
  const quorlin::settings::Settings plain = default_settings();

  quorlin::settings::Settings dense = plain;
  dense.keywords_case = "lowercase";
  dense.tabulation_format = "  ";
  dense.linebreak_after_lbracket = true;
  dense.indentation_brackets = true;
  dense.linebreak_after_keywords = {"*"};
  dense.linebreak_before_keywords = {"*"};

  quorlin::settings::Settings flat = plain;
  flat.keywords_case = "upper";
  flat.tabulation_format = "";
  flat.linebreak_after_comma = false;
  flat.linebreak_after_lparenthesis = false;
  flat.linebreak_after_lbrace = false;
  flat.linebreak_after_semicolon = false;
  flat.linebreak_after_keywords = {};
  flat.indentation_parenthesis = false;
  flat.indentation_braces = false;
  flat.indentation_clauses = false;

  quorlin::settings::Settings sets = plain;
  sets.keywords_case = "lower";
  sets.tabulation_format = "    ";
  sets.linebreak_after_keywords = {"select", "FROM", "and", "ON", "Where", "\u017Felect", "group"};
  sets.linebreak_before_keywords = {"join", "LEFT", "order", "STRASSE", "union", "when", "x"};

  quorlin::settings::Settings unsupported = plain;
  unsupported.keywords_case = "Upper";  // an error at the first keyword
  return {{"defaults", plain},
          {"dense", dense},
          {"flat", flat},
          {"sets", sets},
          {"unsupported", unsupported}};
}

// The profiles above with the opt-in layout: each of its two settings alone
// on the defaults, and both on every profile.
std::vector<Profile> opt_in_profiles() {
  std::vector<Profile> profiles;
  const quorlin::settings::Settings plain = default_settings();
  Profile stable{"defaults+stable", plain};
  stable.settings.stable_indentation = true;
  Profile blank{"defaults+blank", plain};
  blank.settings.keep_blank_lines = true;
  profiles.push_back(stable);
  profiles.push_back(blank);
  static const char* const both_names[] = {"defaults+both", "dense+both", "flat+both", "sets+both",
                                           "unsupported+both"};
  std::size_t i = 0;
  for (Profile profile : digest_profiles()) {
    profile.name = both_names[i++];
    profile.settings.stable_indentation = true;
    profile.settings.keep_blank_lines = true;
    profiles.push_back(profile);
  }
  return profiles;
}

// The width layout under line lengths, cases and indentation units that
// between them reach its every rule.
std::vector<Profile> width_profiles() {
  const quorlin::settings::Settings plain = default_settings();
  Profile common{"width88", plain};
  common.settings.line_length = 88;
  Profile narrow{"width40+lower+tab", plain};
  narrow.settings.line_length = 40;
  narrow.settings.keywords_case = "lower";
  narrow.settings.tabulation_format = "\t";
  Profile wide{"width200+upper+2", plain};
  wide.settings.line_length = 200;
  wide.settings.keywords_case = "upper";
  wide.settings.tabulation_format = "  ";
  Profile unsupported{"width88+unsupported", plain};
  unsupported.settings.line_length = 88;
  unsupported.settings.keywords_case = "Upper";
  return {common, narrow, wide, unsupported};
}

int run_digest(const std::vector<fs::path>& paths, Layouts layouts) {
  const std::vector<fs::path> files = collect(paths);
  const std::vector<std::string> texts = load(files);
  std::size_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  std::printf("digest files=%zu bytes=%zu\n", texts.size(), bytes);
  Digest all;
  for (const sql_tokenizer::DialectRules* rules : sql_tokenizer::all_rules()) {
    const std::string name(sql_tokenizer::name_of(*rules));
    // The tokens as Lexer::next reads them, and as Lexer::each hands them
    // over; a lexical error ends a file's tokens with its text.
    Digest next_digest, each_digest;
    std::size_t tokens = 0, errors = 0;
    for (const std::string& text : texts) {
      sql_tokenizer::Lexer lexer(text, *rules);
      sql_tokenizer::Token token;
      while (lexer.next(token)) {
        add_token(next_digest, token);
        ++tokens;
      }
      if (const auto* error = lexer.error()) {
        next_digest.add(error->text());
        ++errors;
      }
      sql_tokenizer::Lexer again(text, *rules);
      again.each([&](const sql_tokenizer::Token& t) {
        add_token(each_digest, t);
        return true;
      });
      if (const auto* error = again.error()) each_digest.add(error->text());
    }
    std::printf("tokens rules=%s tokens=%zu errors=%zu next=%s each=%s\n", name.c_str(), tokens,
                errors, next_digest.hex().c_str(), each_digest.hex().c_str());
    all.add(next_digest.hex());
    all.add(each_digest.hex());
    const std::vector<Profile> profiles = layouts == Layouts::opt_in  ? opt_in_profiles()
                                          : layouts == Layouts::width ? width_profiles()
                                                                      : digest_profiles();
    for (const Profile& profile : profiles) {
      quorlin::settings::Settings settings = profile.settings;
      settings.database = name;
      Digest digest;
      std::size_t failed = 0, out_bytes = 0;
      for (const std::string& text : texts) {
        const auto out = quorlin::formater::format_text(settings, text);
        if (out) {
          digest.add_number(1);
          digest.add(out.value());
          out_bytes += out.value().size();
        } else {
          digest.add_number(0);
          digest.add(out.error());
          ++failed;
        }
      }
      std::printf("format rules=%s profile=%s failed=%zu out_bytes=%zu digest=%s\n", name.c_str(),
                  profile.name, failed, out_bytes, digest.hex().c_str());
      all.add(digest.hex());
    }
    std::fflush(stdout);
  }
  std::printf("digest all=%s\n", all.hex().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  const std::string mode = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (mode == "tokenize" && args.size() >= 3) {
      return run_tokenize(args[0], to_count(args[1].c_str()),
                          std::vector<fs::path>(args.begin() + 2, args.end()));
    }
    const auto layouts_of = [](std::string_view suffix) {
      return suffix == "-opt-in"  ? Layouts::opt_in
             : suffix == "-width" ? Layouts::width
                                  : Layouts::default_only;
    };
    if ((mode == "format" || mode == "format-opt-in" || mode == "format-width") &&
        args.size() >= 2) {
      return run_format(to_count(args[0].c_str()),
                        std::vector<fs::path>(args.begin() + 1, args.end()),
                        layouts_of(std::string_view(mode).substr(6)));
    }
    if ((mode == "digest" || mode == "digest-opt-in" || mode == "digest-width") && !args.empty()) {
      return run_digest(std::vector<fs::path>(args.begin(), args.end()),
                        layouts_of(std::string_view(mode).substr(6)));
    }
    if (mode == "phase" && args.size() == 4) {
      return run_phase(to_count(args[0].c_str()), to_count(args[1].c_str()), args[2], args[3],
                       false);
    }
    if (mode == "phase-check" && args.size() == 3) {
      return run_phase(to_count(args[0].c_str()), to_count(args[1].c_str()), args[2],
                       fs::path(args[2]).parent_path() / "check-work", true);
    }
    if (mode == "floor" && (args.size() == 4 || (args.size() == 5 && args[4] == "at-once"))) {
      return run_floor(to_count(args[0].c_str()), to_count(args[1].c_str()), args[2], args[3],
                       args.size() == 5);
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  usage();
}
