// Helpers shared by the formatter tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "bench/layout_figures.h"
#include "src/settings/settings.h"

namespace formater_test {

/// The default record as the loader hands it out: one tab as the unit.
inline quorlin::settings::Settings loaded_defaults() {
  quorlin::settings::Settings settings;
  settings.tabulation_format.assign(1, '\t');  // one tab: the unit the loader makes of "tab1"
  return settings;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void spit(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

/// Shows whitespace and control characters so that a failing comparison of
/// two layouts can be read.
inline std::string visible(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

/// The database whose rules a corpus file follows, from its path.
using layout_figures::database_of;

}  // namespace formater_test
