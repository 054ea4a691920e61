// The layouts of the walk as policies: each gives the whitespace decision of
// a token from what was written last and the level, and nothing else. The
// walk (formater.cpp) is one template over a policy; a policy is an empty
// type whose functions are inlined into it, so a layout costs the others
// nothing.
//
// DefaultPolicy is the layout of the default settings. StablePolicy is the
// layout of stable_indentation: the first token of every line writes its
// level's indentation, and nothing written is taken in differently by the
// next run, so that formatting formatted text changes nothing. `KeepBlank`
// (keep_blank_lines) keeps one empty line where the input has blank lines.
#pragma once

#include <cstddef>

#include "src/formater/writer.h"

namespace quorlin::formater::writing {

/// What the walk knows when it asks for the decision of a word.
struct WordFacts {
  char last;  ///< the last character written
  /// Whitespace may follow what was written; asked (and else false) only
  /// for a clause keyword, SELECT or one with break_before.
  bool may_break;
  std::size_t level;
  bool clause;        ///< FROM or WHERE, under indentation_clauses
  bool select;        ///< SELECT, under indentation_clauses
  bool keyword;       ///< the word is a keyword
  bool qualified;     ///< the word follows a '.'
  bool break_before;  ///< linebreak_before_keywords holds the converted keyword
  bool break_after;   ///< linebreak_after_keywords holds it
};

/// The decisions both layouts take alike.
struct CommonPolicy {
  /// A token of no rule of its own (a name, a literal, an operator).
  [[gnu::always_inline]] static Decision other(char last, std::size_t level) {
    Decision d;
    if (last == '\n') {
      d.indent = Indent::level;
      d.level = level;
    }
    return d;
  }

  /// A line break before a comment that does not start a line, where one
  /// may be written.
  [[gnu::always_inline]] static std::uint8_t comment_break(char last, bool may_break) {
    return last != '\n' && may_break ? 1 : 0;
  }

  /// The line break before a closing bracket under its linebreak_after
  /// setting.
  [[gnu::always_inline]] static std::uint8_t close_break(char last, bool may_break,
                                                         bool line_break) {
    return line_break && last != '\n' && may_break ? 1 : 0;
  }
};

template <bool KeepBlank>
struct DefaultPolicy : CommonPolicy {
  static constexpr bool keep_blank = KeepBlank;
  static constexpr bool indents_in_line = false;
  /// A converted keyword's room is made after the indentation.
  static constexpr bool early_keyword_room = false;

  /// A comma, a semicolon or an opening bracket.
  [[gnu::always_inline]] static Decision punctuation(char, std::size_t, std::uint8_t breaks_after) {
    Decision d;
    d.breaks_after = breaks_after;
    return d;
  }

  /// A space starts a line's indentation, or stays one space.
  [[gnu::always_inline]] static Decision space(char last, std::size_t level) {
    Decision d;
    if (last == '\t' || last == '\n') {
      d.indent = Indent::level;
      d.level = level;
    } else {
      d.pad = ' ';
    }
    return d;
  }

  /// A run of tabs writes what its first tab does: one tab inside a line.
  [[gnu::always_inline]] static Decision tab(char last) {
    Decision d;
    if (last != '\t' && last != '\n') d.pad = '\t';
    return d;
  }

  /// `blank_line`: the newline ends an input line of nothing but spaces and
  /// tabs (asked only when keep_blank).
  [[gnu::always_inline]] static Decision newline(char last, bool blank_line) {
    Decision d;
    if (keep_blank && blank_line) {
      // The blank line's spaces became indentation: it stays empty.
      d.blank = Blank::keep_trimmed;
    } else if (last != '\t' && last != '\n') {
      d.breaks_before = 1;
    }
    return d;
  }

  [[gnu::always_inline]] static Decision comment(char last, bool may_break, std::size_t) {
    Decision d;
    d.breaks_before = comment_break(last, may_break);
    return d;
  }

  /// `level`: the level after the bracket.
  [[gnu::always_inline]] static Decision close(char last, bool may_break, bool line_break,
                                               bool indents, std::size_t level) {
    Decision d;
    d.breaks_before = close_break(last, may_break, line_break);
    if (indents && may_break) {
      d.indent = Indent::level;
      d.level = level;
    }
    return d;
  }

  // FROM and WHERE start a line one level out, SELECT is indented where it
  // stands; the keyword sets' line breaks come after the indentation. A
  // keyword of a qualified name still gets the clause layout.
  [[gnu::always_inline]] static Decision word(const WordFacts& f) {
    Decision d;
    const bool at_line_start = f.last == '\n';
    if (f.clause) {
      if (f.may_break) {
        d.breaks_before = at_line_start ? 0 : 1;
        d.indent = Indent::level;
        d.level = f.level > 0 ? f.level - 1 : 0;
      }
    } else if (f.select) {
      if (f.may_break) {
        d.indent = Indent::level;
        d.level = f.level;
      }
    } else if (at_line_start) {
      d.indent = Indent::level;
      d.level = f.level;
    }
    if (f.keyword && !f.qualified) {
      if (!at_line_start && f.may_break && f.break_before) d.breaks_late = 1;
      if (f.break_after) d.breaks_after = 1;
    }
    return d;
  }
};

template <bool KeepBlank>
struct StablePolicy : CommonPolicy {
  static constexpr bool keep_blank = KeepBlank;
  static constexpr bool indents_in_line = true;
  /// A converted keyword's room is made before anything of the token is
  /// written.
  static constexpr bool early_keyword_room = true;

  /// A comma, a semicolon or an opening bracket that starts a line is
  /// indented.
  [[gnu::always_inline]] static Decision punctuation(char last, std::size_t level,
                                                     std::uint8_t breaks_after) {
    Decision d = other(last, level);
    d.breaks_after = breaks_after;
    return d;
  }

  // At the start of a line a space is dropped: the line's first token
  // writes the indentation. After a tab inside a line it is a space of its
  // own, which the tab before cannot swallow on the next run. After a line
  // comment that a lone carriage return ends (the rules of some databases
  // end one there) spaces and tabs are dropped: such a line is blank to the
  // next run, which would otherwise keep it before a line break that the
  // formatter writes after it.
  [[gnu::always_inline]] static Decision space(char last, std::size_t) {
    Decision d;
    if (last != '\n' && last != '\r') d.pad = ' ';
    return d;
  }

  [[gnu::always_inline]] static Decision tab(char last) {
    Decision d;
    if (last != '\t' && last != '\n' && last != '\r') d.pad = '\t';
    return d;
  }

  // A line break after a tab is kept: one that the formatter writes there
  // itself must survive the next run.
  [[gnu::always_inline]] static Decision newline(char last, bool blank_line) {
    Decision d;
    if (keep_blank && blank_line) {
      d.blank = Blank::keep;
    } else if (last != '\n') {
      d.breaks_before = 1;
    }
    return d;
  }

  [[gnu::always_inline]] static Decision comment(char last, bool may_break, std::size_t level) {
    Decision d;
    d.breaks_before = comment_break(last, may_break);
    if (d.breaks_before != 0 || last == '\n') {
      d.indent = Indent::level;
      d.level = level;
    }
    return d;
  }

  // Indentation inside a line takes the place of the spaces and tabs before
  // the bracket.
  [[gnu::always_inline]] static Decision close(char last, bool may_break, bool line_break,
                                               bool indents, std::size_t level) {
    Decision d;
    d.breaks_before = close_break(last, may_break, line_break);
    const bool line_start = d.breaks_before != 0 || last == '\n';
    if (indents ? may_break : line_start) {
      d.indent = line_start ? Indent::level : Indent::in_line;
      d.level = level;
    }
    return d;
  }

  // The line break before a keyword comes first and is followed by the
  // indentation; it is never doubled by the clause's. A word that is part
  // of a qualified name gets no layout of its own.
  [[gnu::always_inline]] static Decision word(const WordFacts& f) {
    if (f.qualified) return Decision{};
    if (!f.keyword) return other(f.last, f.level);
    Decision d;
    if (f.last != '\n' && f.may_break && (f.clause || f.break_before)) d.breaks_before = 1;
    if (d.breaks_before != 0 || f.last == '\n') {
      d.indent = Indent::level;
      d.level = f.clause && f.level > 0 ? f.level - 1 : f.level;
    } else if (f.select && f.may_break) {
      d.indent = Indent::in_line;
      d.level = f.level;
    }
    if (f.break_after) d.breaks_after = 1;
    return d;
  }
};

}  // namespace quorlin::formater::writing
