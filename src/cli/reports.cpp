// The three reports: the usage text, the settings help text and the status
// report.
#include "src/cli/private.h"

namespace quorlin::cli::detail {

// Both help texts end with their line end already.
std::string_view usage_text() {
  // The raw literal keeps each space and line break as typed, so its lines start at the left
  // margin: indenting them to match the code would indent the help itself. The text starts right
  // after the opening parenthesis, which avoids an empty first line, and the break before the
  // closing delimiter is the final line end. Only a parenthesis followed by quorlin and a quote
  // ends the literal, so quotes and parentheses need no escapes.
  static constexpr std::string_view text = R"quorlin(Usage:
    quorlin <PATHS> [OPTIONS]

<PATHS>:
    Specify which SQL scripts to format. You can provide one or more of the following :

    - Folder paths : applies formatting to all .sql files in the subdirectories.
    - File paths : must be a file with the .sql extension.
    - '.' or '*' : selects the current directory and all its subdirectories.

<OPTIONS>:
    -logs_path=<FOLDER_PATH>, --logs_path=<FOLDER_PATH> :
        Set the path to the logs directory.

    -settings_path=<PATH>, --settings_path=<PATH> :
        Set the path to the configuration file to load or the folder who's contains it.

    -help, --help :
        Display this help message.

    -help-settings, --help-settings :
        Display useful informations about the available settings.

    -status, --status :
        Show information about settings, logs, and other details.
)quorlin";
  return text;
}

// The characters live in a string literal, which lasts for the whole run, so the returned view
// stays valid after the call and nobody has to free it. The text is fixed: the accepted values and
// the example of the default settings are typed in by hand, not read from the settings code, so a
// change of a setting or a default has to be repeated here.
std::string_view settings_help_text() {
  // Backslashes also stay as typed in a raw literal: the "tab2" example shows the four characters
  // \t\t, where an ordinary literal would turn them into two real tabs.
  static constexpr std::string_view text = R"quorlin(Settings Configuration (JSON)

The formatting behavior of quorlin can be customized using a JSON settings file.
Below is a description of each available parameter:

  "database": <string>
      The name of the database you're targeting.
      Accepted values may include:
        "ansi", "bigquery", "clickhouse", "databricks", "duckdb", "generic",
        "hive", "mssql", "mysql", "postgre", "redshift", "sqlite" and "snowflake".

  "keywords_case": <string>
      Defines the letter case for SQL keywords.
      Accepted values may include:
        "uppercase", "upper", "lowercase" and "lower".

  "tabulation_format": <string>
      Customize the indentation format.
      - Type of tabulation ("tab" or "space")
      - Occurences (1, 2, 3, ...)
      Examples: "space2" ("  "), "tab2" ("\t\t"), etc.

  "linebreak_after_comma": <bool>
      If true, inserts a line break after each comma ','.

  "linebreak_after_lparenthesis": <bool>
      If true, inserts a line break after each left parenthesis '('.

  "linebreak_after_lbrace": <bool>
      If true, inserts a line break after each left brace '{'.

  "linebreak_after_lbracket": <bool>
      If true, inserts a line break after each left bracket '['.

  "linebreak_after_semicolon": <bool>
      If true, inserts a line break after each semicolon ';'.

  "linebreak_after_keywords": <array of strings>
      List of SQL keywords that should be followed by a line break.
      /!\ Paid attention, this is case sensitive and need to choose the same case as the setting `keywords_case`.
      Example: ["SELECT", "FROM", "WHERE"]

  "linebreak_before_keywords": <array of strings>
      List of SQL keywords that should be preceded by a line break.
      /!\ Paid attention, this is case sensitive and need to choose the same case as the setting `keywords_case`.
      Example: ["AND", "OR", "JOIN"]

  "indentation_parenthesis": <bool>
      If true, applies indentation within parentheses.

  "indentation_braces": <bool>
      If true, applies indentation within braces.

  "indentation_brackets": <bool>
      If true, applies indentation within brackets.

  "indentation_clauses": <bool>
      If true, applies indentation between SQL clauses.
      The defined clauses are "SELECT", "FROM" and "WHERE".
      This setting automatically insert these keywords in the setting `linebreak_after_keywords`

Notes:
- The settings file must be valid JSON.
- For keyword-related fields, values are case-insensitive.
- Boolean values must be true or false.

Example of the Default settings file:
{
  "database": "generic",
  "keywords_case": "uppercase",
  "tabulation_format": "tab1",
  "linebreak_after_comma": true,
  "linebreak_after_lparenthesis": true,
  "linebreak_after_lbrace": true,
  "linebreak_after_lbracket": false,
  "linebreak_after_semicolon": true,
  "linebreak_after_keywords": [
    "SELECT",
    "FROM",
    "WHERE"
  ],
  "linebreak_before_keywords": [],
  "indentation_parenthesis": true,
  "indentation_braces": true,
  "indentation_brackets": false,
  "indentation_clauses": true
}
)quorlin";
  return text;
}

// Builds the report and leaves the printing to the caller. It returns an owned string, not a view
// as the help texts do, because the text depends on the arguments; these are read only during the
// call.
std::string status_report(std::string_view logs_path, std::string_view settings_path) {
  std::string text = "\nParsed paths :\nLogs path : ";
  // Both paths are added through the escaping helper and not with a plain +=, so a new field that
  // holds a path should go the same way.
  common::append_escaped(text, logs_path);
  text += "\nSettings path : ";
  common::append_escaped(text, settings_path);
  // The first line end closes the settings line, the second leaves an empty line after the report.
  text += "\n\n";
  return text;
}

}  // namespace quorlin::cli::detail
