// The width-aware layout. Three steps per text:
//
// 1. Items: the tokens that are not whitespace, each with what the layout may
//    know of the whitespace before it (none, some, a line break, a blank
//    line). A "quorlin: off" region becomes one item written as it stands.
// 2. The builder walks the items once with a small stack of frames (blocks,
//    queries, brackets, CASE) and makes a document: texts, spaces, soft and
//    hard line breaks, indentation and groups.
//    Each group is measured as the document is built, once, so the whole is
//    linear in the text.
// 3. The printer, in one pass, keeps each group on one line when it fits in
//    the width and breaks its soft line breaks otherwise.
//
// The document is printed and cleared whenever no group is open at the top
// level (at each statement or top-level clause), so that its memory follows
// the largest clause, not the text.

#include "src/formater/width_layout.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sql_tokenizer/inline_loop.h"
#include "src/formater/layout_parts.h"
#include "src/formater/writer.h"

namespace quorlin::formater {

namespace {

using sql_tokenizer::KeywordId;
using sql_tokenizer::Token;
using sql_tokenizer::TokenKind;

// ------------------------------------------------------------------ words

// The keywords whose place in a statement the layout knows.
enum class Kw : std::uint8_t {
  none,
  plain,  // a keyword acting as one, with no place of its own
  select,
  from,
  where,
  group,
  order,
  partition,
  cluster,
  distribute,
  sort,
  by,
  having,
  qualify,
  window,
  limit,
  offset,
  fetch,
  set_op,  // UNION, INTERSECT, EXCEPT, MINUS
  all,
  distinct,
  with,
  recursive,
  insert,
  into,
  overwrite,
  table,
  values,
  update,
  set,
  delete_,
  merge,
  using_,
  on,
  and_,
  or_,
  between,
  case_,
  when,
  then,
  else_,
  end,
  join,
  join_modifier,  // NATURAL, INNER, LEFT, RIGHT, FULL, OUTER, CROSS, ...
  apply,
  lateral,
  view,
  as,
  not_,
  matched,
  begin,
  transaction,
  try_catch,
  if_,
  statement,  // words that start a statement: DECLARE, PRINT, EXEC, CREATE, ...
  returning,
  output,  // T-SQL's OUTPUT of a DML statement
  over,
  frame,  // ROWS, RANGE, GROUPS
  prewhere,
  conflict,
  duplicate,
  key,
  dml_guard,  // ON ... FOR, AFTER, BEFORE, OF, INSTEAD, DO, GRANT, REVOKE: no DML clause after them
  operand,    // NULL, TRUE, FALSE: ends an operand
  grant,
  alter,
};

constexpr std::size_t kw_count = static_cast<std::size_t>(Kw::alter) + 1;

// A set of places, looked up by one index.
class KwSet {
 public:
  constexpr KwSet(std::initializer_list<Kw> members) {
    for (const Kw kw : members) has_[static_cast<std::size_t>(kw)] = true;
  }
  constexpr bool has(Kw kw) const { return has_[static_cast<std::size_t>(kw)]; }

 private:
  std::array<bool, kw_count> has_{};
};

struct WordInfo {
  Kw kw = Kw::none;
  bool structural = false;  // its letters follow keywords_case where it acts as a keyword
  bool callable = false;    // before a "(" it may be a function's name
  bool command = false;     // a keyword only in a command's own words (see role_at)
  bool phrase = false;      // a keyword only in its phrases (see out_of_phrase)
  bool hierarchy = false;   // CONNECT or START: a query's CONNECT BY or START WITH
};

struct WordEntry {
  std::string_view text;
  Kw kw;
  bool callable;
};

// The structural keywords: these change letter case, and no other word does.
constexpr WordEntry word_entries[] = {
    {"SELECT", Kw::select, false},
    {"FROM", Kw::from, false},
    {"WHERE", Kw::where, false},
    {"GROUP", Kw::group, false},
    {"ORDER", Kw::order, false},
    {"PARTITION", Kw::partition, false},
    {"CLUSTER", Kw::cluster, false},
    {"DISTRIBUTE", Kw::distribute, false},
    {"SORT", Kw::sort, false},
    {"BY", Kw::by, false},
    {"HAVING", Kw::having, false},
    {"QUALIFY", Kw::qualify, false},
    {"WINDOW", Kw::window, false},
    {"LIMIT", Kw::limit, false},
    {"OFFSET", Kw::offset, false},
    {"FETCH", Kw::fetch, false},
    {"UNION", Kw::set_op, false},
    {"INTERSECT", Kw::set_op, false},
    {"EXCEPT", Kw::set_op, false},
    {"MINUS", Kw::set_op, false},
    {"ALL", Kw::all, true},
    {"DISTINCT", Kw::distinct, false},
    {"WITH", Kw::with, false},
    {"RECURSIVE", Kw::recursive, false},
    {"INSERT", Kw::insert, true},
    {"INTO", Kw::into, false},
    {"OVERWRITE", Kw::overwrite, false},
    {"TABLE", Kw::table, false},
    {"VALUES", Kw::values, true},
    {"UPDATE", Kw::update, false},
    {"SET", Kw::set, false},
    {"DELETE", Kw::delete_, false},
    {"MERGE", Kw::merge, false},
    {"USING", Kw::using_, false},
    {"ON", Kw::on, false},
    {"AND", Kw::and_, false},
    {"OR", Kw::or_, false},
    {"NOT", Kw::not_, false},
    {"BETWEEN", Kw::between, false},
    {"CASE", Kw::case_, false},
    {"WHEN", Kw::when, false},
    {"THEN", Kw::then, false},
    {"ELSE", Kw::else_, false},
    {"ELSEIF", Kw::statement, false},
    {"END", Kw::end, false},
    {"JOIN", Kw::join, false},
    {"STRAIGHT_JOIN", Kw::join, false},
    {"NATURAL", Kw::join_modifier, false},
    {"INNER", Kw::join_modifier, false},
    {"LEFT", Kw::join_modifier, true},
    {"RIGHT", Kw::join_modifier, true},
    {"FULL", Kw::join_modifier, false},
    {"OUTER", Kw::join_modifier, false},
    {"CROSS", Kw::join_modifier, false},
    {"SEMI", Kw::join_modifier, false},
    {"ANTI", Kw::join_modifier, false},
    {"ASOF", Kw::join_modifier, false},
    {"GLOBAL", Kw::join_modifier, false},
    {"ANY", Kw::join_modifier, true},
    {"APPLY", Kw::apply, false},
    {"LATERAL", Kw::lateral, false},
    {"VIEW", Kw::view, false},
    {"AS", Kw::as, false},
    {"MATCHED", Kw::matched, false},
    {"BEGIN", Kw::begin, false},
    {"TRANSACTION", Kw::transaction, false},
    {"WORK", Kw::transaction, false},
    {"ISOLATION", Kw::transaction, false},
    {"TRY", Kw::try_catch, false},
    {"CATCH", Kw::try_catch, false},
    {"IF", Kw::if_, true},
    {"WHILE", Kw::statement, false},
    {"DECLARE", Kw::statement, false},
    {"RETURN", Kw::statement, false},
    {"PRINT", Kw::statement, false},
    {"EXEC", Kw::statement, false},
    {"EXECUTE", Kw::statement, false},
    {"RAISERROR", Kw::statement, false},
    {"CREATE", Kw::statement, false},
    {"DROP", Kw::statement, false},
    {"TRUNCATE", Kw::statement, true},
    {"COMMIT", Kw::statement, false},
    {"ROLLBACK", Kw::statement, false},
    {"CALL", Kw::statement, false},
    {"OPEN", Kw::statement, false},
    {"CLOSE", Kw::statement, false},
    {"DEALLOCATE", Kw::statement, false},
    {"EXPLAIN", Kw::statement, false},
    {"PRAGMA", Kw::statement, false},
    {"VACUUM", Kw::statement, false},
    {"LOAD", Kw::statement, false},
    {"ALTER", Kw::alter, false},
    {"GRANT", Kw::grant, false},
    {"REVOKE", Kw::grant, false},
    {"RETURNING", Kw::returning, false},
    {"OUTPUT", Kw::output, false},
    {"OVER", Kw::over, false},
    {"ROWS", Kw::frame, false},
    {"RANGE", Kw::frame, true},
    {"GROUPS", Kw::frame, false},
    {"PREWHERE", Kw::prewhere, false},
    {"CONFLICT", Kw::conflict, false},
    {"DUPLICATE", Kw::duplicate, false},
    {"KEY", Kw::key, false},
    {"FOR", Kw::dml_guard, false},
    {"AFTER", Kw::dml_guard, false},
    {"BEFORE", Kw::dml_guard, false},
    {"INSTEAD", Kw::dml_guard, false},
    {"OF", Kw::dml_guard, false},
    {"DO", Kw::dml_guard, false},
    {"NULL", Kw::operand, false},
    {"TRUE", Kw::operand, false},
    {"FALSE", Kw::operand, false},
    // Structural words with no place of their own in the layout.
    {"IN", Kw::plain, false},
    {"IS", Kw::plain, false},
    {"LIKE", Kw::plain, false},
    {"ILIKE", Kw::plain, false},
    {"RLIKE", Kw::plain, false},
    {"SIMILAR", Kw::plain, false},
    {"ESCAPE", Kw::plain, false},
    {"EXISTS", Kw::plain, false},
    {"SOME", Kw::plain, true},
    {"ASC", Kw::plain, false},
    {"DESC", Kw::plain, false},
    {"NULLS", Kw::plain, false},
    {"FIRST", Kw::plain, false},
    {"LAST", Kw::plain, false},
    {"NEXT", Kw::plain, false},
    {"ONLY", Kw::plain, false},
    {"ROW", Kw::plain, true},
    {"PRECEDING", Kw::plain, false},
    {"FOLLOWING", Kw::plain, false},
    {"UNBOUNDED", Kw::plain, false},
    {"CURRENT", Kw::plain, false},
    {"FILTER", Kw::plain, false},
    {"WITHIN", Kw::plain, false},
    {"INTERVAL", Kw::plain, false},
    {"REPLACE", Kw::plain, true},
    {"TEMPORARY", Kw::plain, false},
    {"TEMP", Kw::plain, false},
    {"MATERIALIZED", Kw::plain, false},
    {"INDEX", Kw::plain, false},
    {"SCHEMA", Kw::plain, false},
    {"DATABASE", Kw::plain, false},
    {"FUNCTION", Kw::plain, false},
    {"PROCEDURE", Kw::plain, false},
    {"TRIGGER", Kw::plain, false},
    {"SEQUENCE", Kw::plain, false},
    {"RETURNS", Kw::plain, false},
    {"PRIMARY", Kw::plain, false},
    {"FOREIGN", Kw::plain, false},
    {"REFERENCES", Kw::plain, false},
    {"CONSTRAINT", Kw::plain, false},
    {"UNIQUE", Kw::plain, false},
    {"DEFAULT", Kw::plain, false},
    {"CHECK", Kw::plain, false},
    {"CASCADE", Kw::plain, false},
    {"RESTRICT", Kw::plain, false},
    {"ADD", Kw::plain, false},
    {"COLUMN", Kw::plain, false},
    {"RENAME", Kw::plain, false},
    {"TO", Kw::plain, false},
    {"TOP", Kw::plain, false},
    {"PIVOT", Kw::plain, false},
    {"UNPIVOT", Kw::plain, false},
    {"TABLESAMPLE", Kw::plain, false},
    {"COLLATE", Kw::plain, false},
    {"XOR", Kw::plain, true},
    {"DIV", Kw::plain, false},
    {"REGEXP", Kw::plain, false},
};

// Words of DDL and other commands that are column names as often as not:
// they change case only among a command's own words (see role_at).
constexpr std::string_view command_words[] = {
    "COMMENT",   "EXTERNAL",   "ACCESS",  "POLICY",    "SECURITY",    "WAREHOUSE", "RESUME",
    "SUSPEND",   "UNSET",      "SHOW",    "DESCRIBE",  "ROLE",        "USER",      "USAGE",
    "OWNERSHIP", "PRIVILEGES", "MASKING", "NETWORK",   "INTEGRATION", "STAGE",     "TASK",
    "FILE",      "FORMAT",     "ENABLE",  "DISABLE",   "OWNER",       "EXTENSION", "TYPE",
    "COPY",      "USE",        "TABLES",  "VIEWS",     "SCHEMAS",     "DATABASES", "WAREHOUSES",
    "ROLES",     "GRANTS",     "COLUMNS", "FUNCTIONS",
};

const std::array<WordInfo, sql_tokenizer::keyword_count>& word_infos() {
  static const std::array<WordInfo, sql_tokenizer::keyword_count> infos = [] {
    std::array<WordInfo, sql_tokenizer::keyword_count> table{};
    for (const WordEntry& entry : word_entries) {
      const KeywordId id = sql_tokenizer::classify(entry.text);
      if (id == sql_tokenizer::no_keyword) continue;
      table[id] = WordInfo{entry.kw, true, entry.callable};
    }
    for (const std::string_view word : command_words) {
      const KeywordId id = sql_tokenizer::classify(word);
      if (id == sql_tokenizer::no_keyword || table[id].structural) continue;
      table[id] = WordInfo{Kw::plain, true, false, true};
    }
    for (const std::string_view word : {"CONNECT", "START"}) {
      const KeywordId id = sql_tokenizer::classify(word);
      if (id != sql_tokenizer::no_keyword) table[id].hierarchy = true;
    }
    for (const std::string_view word : {"NEXT", "TEMP", "TEMPORARY", "KEY", "FIRST", "LAST"}) {
      const KeywordId id = sql_tokenizer::classify(word);
      if (id != sql_tokenizer::no_keyword) table[id].phrase = true;
    }
    return table;
  }();
  return infos;
}

// True when `word` spells `upper` (ASCII letters in any case).
bool spells(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// ------------------------------------------------------------------ items

struct Item {
  Token token;
  // Line breaks between the item before and this one: 0, 1, or 2 for two or
  // more (a blank line). A line comment's own line break counts as one
  // before the item after it.
  std::uint8_t newlines = 0;
  bool spaced = false;     // whitespace between the item before and this one
  bool tab_first = false;  // ... and it began with a tab
  bool verbatim = false;   // a region left as written
};

inline bool is_comment(const Item& item) {
  return item.verbatim || item.token.kind == TokenKind::line_comment ||
         item.token.kind == TokenKind::block_comment ||
         (item.token.kind == TokenKind::template_tag && item.token.body.starts_with("{#"));
}

// A text without the line break that ends it (a line feed, or a lone carriage
// return), if any.
std::string_view without_line_break(std::string_view text, bool& had) {
  // The layout writes a line feed in its place: the carriage return of a
  // CR LF stays, so that the comment keeps every character it had.
  had = false;
  if (text.ends_with('\n')) {
    text.remove_suffix(1);
    had = true;
  } else if (text.ends_with('\r')) {
    text.remove_suffix(1);
    had = true;
  }
  return text;
}

// Reads the items of a text ahead of the builder, which looks a few items
// ahead of the one it places; the items behind it are dropped now and then.
// The lexer's loop reads a chunk of items at a time into chunks of fixed
// size: an item stays where it is while more are read, and a chunk that
// the builder has passed is kept for the items to come.
class Items {
 public:
  Items(std::string_view text, const sql_tokenizer::DialectRules& rules) : lexer_(text, rules) {}

  /// The item at absolute index `i`, or nullptr past the last one.
  const Item* at(std::size_t i) {
    while (i >= base_ + count_) {
      if (done_) return nullptr;
      fill();
    }
    const std::size_t at = i - base_;
    return &chunks_[at / chunk_items][at % chunk_items];
  }

  /// Drops the chunks wholly before absolute index `i`.
  void release_before(std::size_t i) {
    if (i - base_ < chunk_items) return;
    const std::size_t drop = (i - base_) / chunk_items;
    for (std::size_t c = 0; c < drop; ++c) spare_.push_back(std::move(chunks_[c]));
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += drop * chunk_items;
    count_ -= drop * chunk_items;
  }

  const sql_tokenizer::TokenizeError* error() const { return lexer_.error(); }

  /// Whether a line break follows the last item (once all are read).
  bool ends_with_line_break() const { return newlines_ > 0; }

 private:
  static constexpr std::size_t chunk_items = 256;

  // Reads items until the last chunk is full, a "quorlin: off" comment (the
  // region it starts is read next), the end or a lexical error.
  void fill() {
    if (count_ == chunks_.size() * chunk_items) {
      if (spare_.empty()) {
        chunks_.push_back(std::make_unique<Item[]>(chunk_items));
      } else {
        chunks_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
    Item* const slots = chunks_.back().get();
    std::size_t used = count_ - (chunks_.size() - 1) * chunk_items;
    Item* region = nullptr;
    lexer_.each<sql_tokenizer::TabRuns::joined>([&](
        const auto& token) __attribute__((always_inline)) {
      constexpr bool full_token = std::is_same_v<std::decay_t<decltype(token)>, Token>;
      switch (token.kind) {
        case TokenKind::space:
        case TokenKind::tab:
          if (!spaced_) tab_first_ = token.kind == TokenKind::tab;
          spaced_ = true;
          return true;
        case TokenKind::newline:
          spaced_ = true;
          if (newlines_ < 2) ++newlines_;
          return true;
        case TokenKind::eof:
          done_ = true;
          return false;
        default:
          break;
      }
      Item& item = slots[used++];
      if constexpr (full_token) {
        item.token = token;
      } else {
        token.store(item.token);
      }
      item.newlines = newlines_;
      item.spaced = spaced_;
      item.tab_first = tab_first_;
      item.verbatim = false;
      newlines_ = 0;
      spaced_ = false;
      tab_first_ = false;
      if constexpr (full_token) {
        if (token.kind == TokenKind::line_comment || token.kind == TokenKind::block_comment) {
          if (parts::region_marker(token.source) == parts::Marker::off) [[unlikely]] {
            region = &item;
            return false;
          }
          if (token.kind == TokenKind::line_comment) {
            newlines_ = 1;
            spaced_ = true;
          }
        }
      }
      return used < chunk_items;
    });
    if (lexer_.error() != nullptr) done_ = true;
    if (region != nullptr) read_region(*region);
    count_ = (chunks_.size() - 1) * chunk_items + used;
  }

  // The region that `item`, a "quorlin: off" comment, starts: up to the end
  // of the "quorlin: on" comment, or of the text's last token.
  void read_region(Item& item) {
    const char* start = item.token.source.data();
    const char* end = start + item.token.source.size();
    Token token;
    while (lexer_.next(token)) {
      if (token.kind == TokenKind::eof) {
        done_ = true;
        break;
      }
      if (token.kind == TokenKind::space || token.kind == TokenKind::tab ||
          token.kind == TokenKind::newline) {
        continue;
      }
      end = token.source.data() + token.source.size();
      if ((token.kind == TokenKind::line_comment || token.kind == TokenKind::block_comment) &&
          parts::region_marker(token.source) == parts::Marker::on) {
        break;
      }
    }
    if (lexer_.error() != nullptr) done_ = true;
    bool had_break = false;
    const std::string_view region = without_line_break(
        std::string_view(start, static_cast<std::size_t>(end - start)), had_break);
    item.verbatim = true;
    item.token.lead = {};
    item.token.tail = {};
    item.token.body = region;
    item.token.source = std::string_view(start, static_cast<std::size_t>(end - start));
    if (had_break) {
      newlines_ = 1;
      spaced_ = true;
    }
  }

  sql_tokenizer::Lexer lexer_;
  std::vector<std::unique_ptr<Item[]>> chunks_;  // chunks_[0] starts at base_
  std::vector<std::unique_ptr<Item[]>> spare_;   // chunks dropped, for reuse
  std::size_t base_ = 0;
  std::size_t count_ = 0;  // the items read from base_ on
  bool done_ = false;
  std::uint8_t newlines_ = 0;
  bool spaced_ = false;
  bool tab_first_ = false;
};

// ------------------------------------------------------------------ document

enum class Op : std::uint8_t {
  text,
  space,     // a space, unless at the start of a line
  line,      // a space in a group kept on one line, else a line break
  softline,  // nothing in a group kept on one line, else a line break
  fill,      // a space, or a line break where what follows up to the next
             // place for one would pass the width
  hardline,  // a line break
  blank,     // one empty line
  group_begin,
  group_end,
  indent_begin,
  indent_end,
};

constexpr std::uint32_t too_wide = std::numeric_limits<std::uint32_t>::max();

// Trivial, so that the document's storage needs no initialising: made by
// element(op), which zeroes the rest.
struct Element {
  Op op;
  // text: holds a line break; fill: the line it starts hangs a unit deeper;
  // group_begin: the group of a bracket of a list (not of a query).
  bool multiline;
  // text: what comes first, as the element before it would: 0 nothing,
  // 1 a space, 2 a fill, 3 a fill whose line hangs a unit deeper, 4 a line,
  // 5 a softline.
  std::uint8_t lead;
  const char* text;
  std::uint32_t size;
  // text: its width (of its first line when multiline); group_begin: the
  // width of the group on one line, or too_wide when it must break.
  std::uint32_t width;
  // text: the width of its last line when multiline; group_end: the width of
  // what follows the group up to the next possible line break; fill: the
  // width of what follows it up to the next place for a line break of any
  // kind; group_begin of a group left open: the after of the first element.
  std::uint32_t after;
  // group_begin: the index of its group_end, or open_group; text led by a
  // fill: the fill's after; group_end: the width of what follows the group
  // up to the next place for a line break of any kind.
  std::uint32_t match;
};

static_assert(std::is_trivially_default_constructible_v<Element>);

constexpr Element element(Op op) {
  Element e{};
  e.op = op;
  return e;
}

constexpr std::uint8_t lead_space = 1;
constexpr std::uint8_t lead_fill = 2;
constexpr std::uint8_t lead_hanging_fill = 3;
constexpr std::uint8_t lead_line = 4;
constexpr std::uint8_t lead_softline = 5;

// A group_begin whose group_end the document does not hold.
constexpr std::uint32_t open_group = std::numeric_limits<std::uint32_t>::max();

// The widest group of a list that needs room only up to the next fill after
// it, and before which the fill that leads to it breaks rather than it.
constexpr std::uint32_t short_group = 40;

// A fill that leads to a short group of a list with no place for a line
// break between them: the width from the fill to the group's end, and the
// group_end's index.
struct Lead {
  std::uint32_t fill;
  std::uint32_t to_end;
  std::uint32_t end;
};

// A stack kept in storage that only grows: a push is a compare and a store,
// and clearing it frees nothing.
template <class T>
class Stack {
 public:
  [[gnu::always_inline]] void push(const T& v) {
    if (size_ == items_.size()) [[unlikely]] {
      grow();
    }
    items_[size_++] = v;
  }
  T& back() { return items_[size_ - 1]; }
  void pop() { --size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + size_; }

 private:
  [[gnu::noinline]] void grow() { items_.resize(std::max<std::size_t>(16, items_.size() * 2)); }

  std::vector<T> items_;
  std::size_t size_ = 0;
};

// The document, measured as it is built: each group's width on one line
// (too_wide when it holds a line break that must be) when it ends, and the
// width of what follows a group_end up to the next soft or hard line break
// (over fills, which should not have to break for a group to fit), or a fill
// up to the next place for a line break of any kind, when that place comes.
// A space or a fill waits for the element after it and goes into it when
// that is a text. Each element is measured once: the whole stays linear.
class Doc {
 public:
  [[gnu::always_inline]] void space() {
    if (pending_ != 0) flush_pending();
    pending_ = lead_space;
  }

  [[gnu::always_inline]] void fill(bool hanging) {
    if (pending_ != 0) flush_pending();
    pending_ = hanging ? lead_hanging_fill : lead_fill;
  }

  /// A space or a fill (its lead_* value) that waits for the next element.
  [[gnu::always_inline]] void wait(std::uint8_t lead) {
    if (pending_ != 0) flush_pending();
    pending_ = lead;
  }

  /// Adds an element that is no text.
  [[gnu::always_inline]] void push(Element e) {
    if (pending_ != 0) flush_pending();
    add(e);
  }

  /// Adds a text (op text), led by the space or fill that waits, if any.
  [[gnu::always_inline]] void text(Element e) {
    // A text that follows the text before it with nothing between them, as
    // they stood side by side in the input ("a.b", "f(x)"), joins it.
    if (pending_ == 0 && size_ != 0 && !e.multiline) {
      Element& before = elements_[size_ - 1];
      if (before.op == Op::text && !before.multiline && before.text + before.size == e.text) {
        before.size += e.size;
        before.width += e.width;
        run_ += e.width;
        position_ += e.width;
        return;
      }
    }
    e.lead = pending_;
    pending_ = 0;
    const std::uint32_t i = store(e);
    // A line or a softline that leads a text stands first as an element of
    // its own would, with no after.
    if (i == 0) first_after_ = e.lead >= lead_line ? 0 : e.after;
    add_text(e, i);
  }

  /// The elements, measured; groups still open are marked open_group.
  std::span<const Element> finish() {
    if (pending_ != 0) flush_pending();
    resolve(run_);
    for (const auto& [begin, start] : open_) {
      elements_[begin].match = open_group;
      elements_[begin].after = first_after_;
    }
    std::sort(lead_ends_.begin(), lead_ends_.end(),
              [](const Lead& a, const Lead& b) { return a.fill < b.fill; });
    return {elements_.get(), size_};
  }

  /// The fills that lead to a short group of a list, by index (after
  /// finish()).
  std::span<const Lead> leads() const { return lead_ends_; }

  void clear() {
    size_ = 0;
    open_.clear();
    leads_.clear();
    lead_ends_.clear();
    position_ = 0;
    run_ = 0;
    last_hard_ = 0;
    any_hard_ = false;
    first_after_ = 0;
  }

 private:
  static std::uint32_t clamp(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, too_wide - 1));
  }

  // A fill's after (in the text that it leads, if it leads one), or a
  // group_end's room up to the next fill.
  std::uint32_t& fill_after(std::uint32_t i) {
    Element& e = elements_[i];
    return e.op == Op::fill ? e.after : e.match;
  }

  void resolve_fills(std::uint64_t at) {
    for (const auto& [i, from] : chunk_) fill_after(i) = clamp(at - from);
    chunk_.clear();
  }

  // Gives the group_ends and the fills that wait the width up to `at`.
  void resolve(std::uint64_t at) {
    for (const auto& [i, from] : rest_) elements_[i].after = clamp(at - from);
    rest_.clear();
    resolve_fills(at);
  }

  void flush_pending() {
    static constexpr std::array<Op, 6> op_of = {Op::text, Op::space, Op::fill,
                                                Op::fill, Op::line,  Op::softline};
    Element e = element(op_of[pending_]);
    e.multiline = pending_ == lead_hanging_fill;
    pending_ = 0;
    add(e);
  }

  void grow() {
    capacity_ = std::max<std::size_t>(1024, capacity_ * 2);
    auto bigger = std::make_unique_for_overwrite<Element[]>(capacity_);
    if (size_ != 0) std::memcpy(bigger.get(), elements_.get(), size_ * sizeof(Element));
    elements_ = std::move(bigger);
  }

  // A fill at `i`: what follows it up to the next place for a line break.
  [[gnu::always_inline]] void add_fill(std::uint32_t i) {
    resolve_fills(run_);
    run_ += 1;
    position_ += 1;
    chunk_.push({i, run_});
  }

  [[gnu::always_inline]] void add_text(const Element& e, std::uint32_t i) {
    if (e.lead == lead_space) {
      run_ += 1;
      position_ += 1;
    } else if (e.lead >= lead_line) {
      resolve(run_);
      if (e.lead == lead_line) position_ += 1;
    } else if (e.lead != 0) {
      add_fill(i);
    }
    if (e.multiline) [[unlikely]] {
      last_hard_ = i;
      any_hard_ = true;
      resolve(run_ + e.width);
      run_ = 0;
    } else {
      run_ += e.width;
    }
    position_ += e.width;
  }

  // Appends `e` and gives its index.
  [[gnu::always_inline]] std::uint32_t store(const Element& e) {
    const auto i = static_cast<std::uint32_t>(size_);
    if (size_ == capacity_) [[unlikely]] {
      grow();
    }
    elements_[size_++] = e;
    return i;
  }

  [[gnu::always_inline]] void add(const Element& e) {
    const std::uint32_t i = store(e);
    if (i == 0) first_after_ = e.after;
    switch (e.op) {
      case Op::text:
        add_text(e, i);
        break;
      case Op::space:
        run_ += 1;
        position_ += 1;
        break;
      case Op::fill:
        add_fill(i);
        break;
      case Op::line:
        resolve(run_);
        position_ += 1;
        break;
      case Op::softline:
        resolve(run_);
        break;
      case Op::hardline:
      case Op::blank:
        resolve(run_);
        last_hard_ = i;
        any_hard_ = true;
        break;
      case Op::group_begin: {
        open_.push({i, position_});
        // The fill that leads to a list's group with no place for a line
        // break between them: if the group is short, the fill measures up
        // to its end, so that the line breaks before it rather than in it.
        std::pair<std::uint32_t, std::uint64_t> lead{open_group, 0};
        if (e.multiline) {
          for (auto* it = chunk_.end(); it != chunk_.begin();) {
            --it;
            const Op op = elements_[it->first].op;
            if (op == Op::fill || op == Op::text) {
              lead = {it->first, it->second};
              break;
            }
          }
        }
        leads_.push(lead);
        break;
      }
      case Op::group_end: {
        if (!open_.empty()) {
          const auto [begin, start] = open_.back();
          open_.pop();
          Element& g = elements_[begin];
          const std::uint64_t width = position_ - start;
          g.width = (any_hard_ && last_hard_ > begin) || width >= too_wide
                        ? too_wide
                        : static_cast<std::uint32_t>(width);
          g.match = i;
          const auto [fill, from] = leads_.back();
          leads_.pop();
          if (fill != open_group && g.width <= short_group) {
            lead_ends_.push_back(Lead{fill, clamp(run_ - from), static_cast<std::uint32_t>(i)});
          }
        }
        rest_.push({i, run_});
        chunk_.push({i, run_});
        break;
      }
      default:
        break;
    }
  }

  std::unique_ptr<Element[]> elements_;  // the first size_ are the document
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  using Mark = std::pair<std::uint32_t, std::uint64_t>;
  Stack<Mark> open_;             // group_begin, position
  Stack<Mark> leads_;            // the fill before each, run after it
  std::vector<Lead> lead_ends_;  // the fills that lead to a short group, once it ends
  Stack<Mark> rest_;             // group_end, run after it
  Stack<Mark> chunk_;            // fill, run after it
  std::uint64_t position_ = 0;   // the width of the document on one line so far
  std::uint64_t run_ = 0;        // the same, from the last place where a line broke or may
  std::size_t last_hard_ = 0;
  bool any_hard_ = false;
  std::uint8_t pending_ = 0;  // a space or a fill that waits for the next element
  std::uint32_t first_after_ = 0;
};

// The storage reserved for the layout of a text of `size` bytes.
constexpr std::size_t expected_size(std::size_t size) { return size + size / 4 + 256; }

// Turns a document into text, keeping its state (the column, whether a line
// has begun) from one document to the next. It writes through the writer's
// cursor into storage made part of the text a slice at a time, and gives
// the text its size at the end (finish()).
class Printer {
 public:
  Printer(std::string& out, std::size_t bound, std::size_t expected, std::string_view unit,
          std::uint32_t width)
      : text_(out), bound_(bound), expected_(expected), unit_(unit), width_(width) {
    for (const char c : unit) unit_width_ += c == '\t' ? 4 : 1;
    indent_room_ = max_levels * unit.size() + 4;
    out_.begin = out_.cursor = out_.end = out.data();
  }

  void print(Doc& document) {
    const std::span<const Element> doc = document.finish();
    // The state lives in locals while the loop runs: a character stored
    // through the cursor could otherwise change the members, as far as the
    // compiler knows, and they would be read again after every store.
    writing::Output o = out_;
    std::uint32_t column = column_;
    std::uint32_t level = level_;
    std::uint32_t hang = hang_;
    bool line_start = line_start_;
    bool empty_line = empty_line_;
    const std::uint32_t width = width_;
    const std::size_t indent_room = indent_room_;
    const auto room = [&](std::size_t n) __attribute__((always_inline)) { make_room(o, n); };
    // A group that breaks on a line that a hanging fill started keeps that
    // line's extra unit for its lines, up to its end.
    std::uint32_t extra = extra_;
    bool line_hung = line_hung_;
    const auto indent_width = [&]() __attribute__((always_inline)) {
      return std::min(level + hang + extra, max_levels) * unit_width_;
    };
    const auto put_space = [&]() __attribute__((always_inline)) {
      o.put(' ');
      ++column;
    };
    const auto new_line = [&]() __attribute__((always_inline)) {
      if (line_start) return;
      o.put('\n');
      line_start = true;
      column = 0;
    };
    // The room that the fill at `index` needs: up to the next place for a
    // line break; or, where it leads to a short group of a list that fits
    // whole on the line the fill would start, up to that group's end and
    // what follows it, so that the line breaks before the group rather than
    // in it.
    const std::span<const Lead> leads = document.leads();
    std::size_t lead_at = 0;
    const auto fill_room = [&](const Element& e, std::uint32_t room, bool hanging) {
      if (lead_at == leads.size()) return room;
      const auto index = static_cast<std::uint32_t>(&e - doc.data());
      while (lead_at < leads.size() && leads[lead_at].fill < index) ++lead_at;
      const std::uint64_t fresh =
          std::min(level + extra + (hanging ? 1u : 0u), max_levels) * unit_width_;
      for (; lead_at < leads.size() && leads[lead_at].fill == index; ++lead_at) {
        const Lead& l = leads[lead_at];
        const std::uint64_t need = std::uint64_t{l.to_end} + doc[l.end].match;
        if (fresh + need <= width && need > room) room = static_cast<std::uint32_t>(need);
      }
      return room;
    };
    std::size_t depth = 0;
    std::size_t flat_from = 0;  // the depth of the outermost group kept flat, 0 for none
    for (const Element& e : doc) {
      if (e.op == Op::text) [[likely]] {
        room(e.size + indent_room);
        if (e.lead >= lead_line) {
          if (flat_from == 0) {
            new_line();
          } else if (e.lead == lead_line && !line_start) {
            put_space();
          }
        } else if (e.lead != 0 && !line_start) {
          if (e.lead != lead_space && flat_from == 0 &&
              column + 1 + fill_room(e, e.match, e.lead == lead_hanging_fill) > width) {
            new_line();
            if (e.lead == lead_hanging_fill) hang = 1;
          } else {
            put_space();
          }
        }
        if (line_start) {
          const std::uint32_t levels = std::min(level + hang + extra, max_levels);
          for (std::uint32_t i = 0; i < levels; ++i) o.put(unit_);
          column = indent_width();
          line_start = false;
          empty_line = false;
          line_hung = hang != 0;
          hang = 0;
        }
        o.put(std::string_view(e.text, e.size));
        column = e.multiline ? e.after : column + e.width;
        if (static_cast<std::size_t>(o.cursor - o.begin) > bound_) [[unlikely]] {
          throw writing::OutputTooLarge{};
        }
        continue;
      }
      room(2);
      switch (e.op) {
        case Op::text:
          break;
        case Op::space:
          if (!line_start) put_space();
          break;
        case Op::line:
          if (flat_from != 0) {
            if (!line_start) put_space();
          } else {
            new_line();
          }
          break;
        case Op::softline:
          if (flat_from == 0) new_line();
          break;
        case Op::fill:
          if (line_start) break;
          if (flat_from == 0 && column + 1 + fill_room(e, e.after, e.multiline) > width) {
            new_line();
            if (e.multiline) hang = 1;
          } else {
            put_space();
          }
          break;
        case Op::hardline:
          new_line();
          break;
        case Op::blank:
          if (o.cursor == o.begin || empty_line) break;
          if (!line_start) o.put('\n');
          o.put('\n');
          line_start = true;
          empty_line = true;
          column = 0;
          break;
        case Op::group_begin: {
          ++depth;
          if (flat_from == 0) {
            const std::uint64_t start = line_start ? indent_width() : column;
            // A short group stays on its line when what follows it fits up
            // to the next fill, which may break; a longer one when what
            // follows fits up to the next line break.
            const std::uint32_t after = e.match == open_group ? e.after
                                        : e.multiline && e.width <= short_group
                                            ? doc[e.match].match
                                            : doc[e.match].after;
            if (e.width != too_wide && start + e.width + after <= width) flat_from = depth;
          }
          const bool hung = flat_from == 0 && (line_start ? hang != 0 : line_hung);
          hung_groups_.push_back(hung);
          extra += hung;
          break;
        }
        case Op::group_end:
          if (flat_from == depth) flat_from = 0;
          --depth;
          if (!hung_groups_.empty()) {
            extra -= hung_groups_.back();
            hung_groups_.pop_back();
          }
          break;
        case Op::indent_begin:
          ++level;
          break;
        case Op::indent_end:
          if (level > 0) --level;
          break;
      }
    }
    out_ = o;
    column_ = column;
    level_ = level;
    hang_ = hang;
    line_start_ = line_start;
    empty_line_ = empty_line;
    extra_ = extra;
    line_hung_ = line_hung;
    document.clear();
  }

  /// Ends the text with one line break (an empty text stays empty) and gives
  /// it its size.
  void finish(bool may_break) {
    make_room(out_, 1);
    if (!line_start_ && may_break) out_.put('\n');
    text_.resize(static_cast<std::size_t>(out_.cursor - out_.begin));
  }

 private:
  // Indentation stops growing past this many levels.
  static constexpr std::uint32_t max_levels = 32;

  // Makes room in `o` for `n` more characters and the slack of the
  // writer's fixed-size stores.
  [[gnu::always_inline]] void make_room(writing::Output& o, std::size_t n) {
    if (static_cast<std::size_t>(o.end - o.cursor) < n + 32) [[unlikely]] {
      o = writing::grow_output(text_, static_cast<std::size_t>(o.cursor - o.begin), n + 32, bound_,
                               expected_);
    }
  }

  std::string& text_;
  writing::Output out_;
  std::size_t bound_;
  std::size_t expected_;
  std::string_view unit_;
  std::uint32_t width_;
  std::uint32_t unit_width_ = 0;
  std::size_t indent_room_ = 0;
  std::uint32_t level_ = 0;
  std::uint32_t hang_ = 0;                 // 1 for a line that a hanging fill broke
  std::uint32_t extra_ = 0;                // the units of the groups broken on such lines
  bool line_hung_ = false;                 // the current line is such a line
  std::vector<std::uint8_t> hung_groups_;  // per open group: 1 when it adds to extra_
  std::uint32_t column_ = 0;
  bool line_start_ = true;
  bool empty_line_ = false;
};

// ------------------------------------------------------------------ builder

enum class Sep : std::uint8_t {
  none,
  space,
  tab,
  fill,
  hanging_fill,
  softline,
  line,
  hardline,
  blank
};

enum class FrameKind : std::uint8_t { block, query, window, paren, case_expr };

struct Frame {
  FrameKind kind = FrameKind::block;
  char closer = 0;               // paren, query, window: the closing bracket
  bool grouped = false;          // paren, query, window: a group and an indent are open
  bool fresh = true;             // nothing placed in it yet
  bool statement_start = true;   // block: the next item starts a statement
  Kw statement = Kw::none;       // block: the first word of the statement
  bool alter_table = false;      // block: the statement is an ALTER TABLE
  bool ddl = false;              // block: the statement names things it defines
  bool command = false;          // block: the statement is DDL or another command
  bool clause = false;           // a clause's group is open
  bool clause_indent = false;    // its content's indent is open
  bool first_content = false;    // the next item is the first of the clause's content
  bool line_first = false;       // a broken clause starts its content on a line of its own
  bool hug = false;              // ... unless it starts with a bracket
  bool boolean = false;          // AND and OR start lines
  bool join = false;             // ON and USING start lines
  bool siblings = false;         // the items after commas start lines at the clause's indentation
  Kw clause_role = Kw::none;     // the first word of the clause
  bool condition_group = false;  // a join's condition has a group of its own
  bool comma = false;            // a comma was the last item placed in it
  bool between = false;          // the next AND belongs to BETWEEN
  bool case_indent = false;      // case_expr, or block with case_stmt: WHEN/ELSE lines are open
  bool body = false;             // block: opened by THEN, DO or LOOP, closed by END IF, ...
  bool if_body = false;          // block: the body of an IF, which ELSE and ELSEIF end
  bool if_head = false;          // block: the statement is an IF (THEN opens its body)
  bool loop_head = false;        // block: the statement is a WHILE or a FOR (DO or LOOP opens it)
  bool case_stmt = false;        // block: the statement is a CASE whose THEN open bodies
  bool repeat_body = false;      // block: the body of a REPEAT, which UNTIL ends
  bool repeat_until = false;     // block: a REPEAT's UNTIL is open; END ends the statement
  bool grantees = false;         // block: the statement names grantees after TO (a policy)
  bool list = false;             // block: a list of privileges or grantees has a group open
  bool list_first = false;       // ... and its first item is next
  bool list_grantees = false;    // ... and it is one of grantees
  bool after_equals = false;     // paren: opened right after "=" (an option's value)
  bool hard_first = false;       // paren: its first item starts a line, whatever the width
  bool trigger_row = false;      // block: FOR EACH ROW has been read; the statement after is a body
  bool until_semicolon = false;  // block: a trigger's body of one statement, which ";" ends
  bool multi_insert = false;     // block: INSERT ALL or INSERT FIRST, up to its query
  bool multi_branch = false;     // ... and the INTOs of a WHEN or an ELSE are one unit deeper
  bool command_clause = false;   // block: the clause is of a command's own words (its FROM)
  bool declares = false;         // block: the statement is a DECLARE (of a cursor FOR a query)
  bool pivot = false;            // paren: the bracket of a PIVOT or an UNPIVOT
};

struct ClauseHead {
  std::size_t words = 0;
  bool line_first = false;
  bool command = false;  // a word of a command's own: the words after it are the command's
  bool siblings = false;
  bool boolean = false;
  bool join = false;
};

// What the builder remembers of the item placed last.
struct Last {
  bool none = true;
  bool comment = false;
  bool line_comment = false;
  TokenKind kind = TokenKind::eof;
  Kw kw = Kw::none;  // as a keyword acting as one
  bool operand = false;
  bool sticky = false;  // whitespace after it would change how it reads
  bool unary = false;
  bool dot = false;
  bool after_equals = false;  // it came right after "=" (or closes a bracket that did)
  bool dot_of_name = false;   // a "." after a name (a word, a template, a closing bracket)
  char last_char = 0;         // the last character written of it
  std::string_view text;
};

// Characters that may run together into one token with the characters
// around them ("{" "{" is a template, "<" ">" an operator, "-" "-" a
// comment).
bool may_run_together(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return false;
  }
  switch (c) {
    case '_':
    case '(':
    case ')':
    case ',':
    case ';':
    case '\'':
    case '"':
    case '`':
    case ' ':
      return false;
    default:
      return c != 0;
  }
}

constexpr std::size_t max_frames = 200;

constexpr bool is_open_bracket(TokenKind k) {
  return k == TokenKind::l_paren || k == TokenKind::l_square || k == TokenKind::l_brace;
}
constexpr bool is_close_bracket(TokenKind k) {
  return k == TokenKind::r_paren || k == TokenKind::r_square || k == TokenKind::r_brace;
}
char closer_of(TokenKind k) {
  return k == TokenKind::l_paren ? ')' : k == TokenKind::l_square ? ']' : '}';
}
char closer_char(TokenKind k) {
  return k == TokenKind::r_paren ? ')' : k == TokenKind::r_square ? ']' : '}';
}

// An operator's printed text ("<>" for "!=").
std::string_view op_text(const Token& t) {
  if (t.lead.empty() && t.tail.empty()) return t.body;
  if (t.body.empty() && t.tail.empty()) return t.lead;
  return {};
}

constexpr bool is_atom(TokenKind k) {
  return k == TokenKind::word || k == TokenKind::number || k == TokenKind::string ||
         k == TokenKind::placeholder || k == TokenKind::template_tag;
}

// Operators written with one space on each side.
bool spaced_operator(std::string_view op) {
  static constexpr std::string_view ops[] = {
      "=",  "<>", "!=",  "<",  ">",  "<=", ">=", "+",  "-",  "*",  "/", "%",
      "||", "==", "<=>", ":=", "=>", "+=", "-=", "*=", "/=", "<<", ">>"};
  return std::find(std::begin(ops), std::end(ops), op) != std::end(ops);
}

// The separator that base_sep() gives by the kinds of two tokens alone (and
// whether they touched in the input), or by_operators where an operator or
// a "(" needs a closer look.
constexpr std::uint8_t by_operators = 0xFF;
constexpr std::size_t kind_count = static_cast<std::size_t>(TokenKind::eof) + 1;

constexpr std::uint8_t base_sep_by_kinds(bool touching, TokenKind lk, TokenKind k) {
  constexpr auto none = static_cast<std::uint8_t>(Sep::none);
  constexpr auto space = static_cast<std::uint8_t>(Sep::space);
  if (k == TokenKind::comma || k == TokenKind::semicolon) return none;
  if (is_close_bracket(k)) return none;
  if (is_open_bracket(lk)) return none;
  // Tokens that touched in the input stay together where a space could
  // change what they mean: templates and names made of several tokens.
  if (touching && (lk == TokenKind::template_tag || k == TokenKind::template_tag)) return none;
  if (touching && is_atom(lk) && is_atom(k)) return none;
  if (touching && (lk == TokenKind::other || k == TokenKind::other)) return none;
  if (lk == TokenKind::op || k == TokenKind::op || k == TokenKind::l_paren) return by_operators;
  if (k == TokenKind::l_square || k == TokenKind::l_brace) return touching ? none : space;
  return space;
}

constexpr auto base_seps = [] {
  std::array<std::array<std::array<std::uint8_t, kind_count>, kind_count>, 2> table{};
  for (std::size_t touching = 0; touching < 2; ++touching) {
    for (std::size_t lk = 0; lk < kind_count; ++lk) {
      for (std::size_t k = 0; k < kind_count; ++k) {
        table[touching][lk][k] =
            base_sep_by_kinds(touching != 0, static_cast<TokenKind>(lk), static_cast<TokenKind>(k));
      }
    }
  }
  return table;
}();

class Builder {
 public:
  Builder(const settings::Settings& settings, std::string_view text, std::string& out)
      : rules_(sql_tokenizer::rules_for(settings.database)),
        items_(text, rules_),
        infos_(word_infos()),
        printer_(out, parts::output_bound(text.size()), expected_size(text.size()),
                 settings.tabulation_format, settings.line_length) {
    if (settings.keywords_case == "uppercase" || settings.keywords_case == "upper") {
      letter_case_ = 1;
    } else if (settings.keywords_case == "lowercase" || settings.keywords_case == "lower") {
      letter_case_ = 2;
    }
    frames_.push_back(Frame{});
  }

  /// Lays the whole text out; false when the tokenizer or the keyword case
  /// failed (see error() and unsupported_case()).
  bool run() {
    for (std::size_t i = 0;; ++i) {
      const Item* item = items_.at(i);
      if (item == nullptr) break;
      if (i % 64 == 0) items_.release_before(i > 16 ? i - 16 : 0);
      if (i < skip_until_) continue;
      index_ = i;
      cur_ = item;
      place();
      if (unsupported_case_) return false;
    }
    if (items_.error() != nullptr) return false;
    close_to(1);
    close_clause(frames_[0]);
    flush_comments();
    printer_.print(doc_);
    printer_.finish(!last_.sticky || items_.ends_with_line_break());
    return true;
  }

  const sql_tokenizer::TokenizeError* error() const { return items_.error(); }
  bool unsupported_case() const { return unsupported_case_; }

 private:
  // ---------------------------------------------------------------- looks

  const Item* ahead(std::size_t k) { return k == 0 ? cur_ : items_.at(index_ + k); }

  // The next item that is no comment, after `k` items.
  // The offset of the next item that is no comment, from `k` items on; 0
  // when there is none near.
  std::size_t next_code_at(std::size_t k = 1) {
    for (std::size_t j = k; j < k + 32; ++j) {
      const Item* item = ahead(j);
      if (item == nullptr) return 0;
      if (!is_comment(*item)) return j;
    }
    return 0;
  }

  const Item* next_code(std::size_t k = 1) {
    const std::size_t at = next_code_at(k);
    return at == 0 ? nullptr : ahead(at);
  }

  static bool is_word(const Item* item, std::string_view upper) {
    return item != nullptr && item->token.kind == TokenKind::word &&
           spells(item->token.body, upper);
  }

  bool is_op(const Item* item, std::string_view text) const {
    return item != nullptr && item->token.kind == TokenKind::op && op_text(item->token) == text;
  }

  // The place a word has as a keyword where it stands: none for a name. A
  // word beside a "." is a name, and so is a callable keyword glued to a
  // "(", and most keywords right after AS.
  Kw role_at(std::size_t k) {
    const Item* item = ahead(k);
    if (item == nullptr) return Kw::none;
    const Token& t = item->token;
    if (t.kind != TokenKind::word || !t.is_keyword()) return Kw::none;
    const WordInfo& info = infos_[t.keyword];
    if (info.kw == Kw::none) return Kw::none;
    const Item* next = ahead(k + 1);
    if (is_op(next, ".")) return Kw::none;
    if (k == 0) {
      if (last_.dot) return Kw::none;
      // The words of a client's command (\set, \if) are no SQL (what it
      // holds in brackets is).
      if (in_meta_command_ && top().kind == FrameKind::block) [[unlikely]] {
        return Kw::none;
      }
      if (last_.kw == Kw::as && (!starts_after_as(info.kw) || names_after_as(top().clause_role)) &&
          !materialized_cte(t, next)) {
        return Kw::none;
      }
      // ON CLUSTER names a cluster: the word after CLUSTER, unless it is
      // BY or ON, is that name.
      if (last_.kw == Kw::cluster && info.kw != Kw::by && info.kw != Kw::on) return Kw::none;
      // A word alone in a list in brackets, "(key, a)", is a name (a
      // column), unless it is a value (NULL, TRUE, FALSE) or ALL and
      // DISTINCT.
      if (!last_.comment && (last_.kind == TokenKind::l_paren || last_.kind == TokenKind::comma) &&
          next != nullptr &&
          (next->token.kind == TokenKind::comma || next->token.kind == TokenKind::r_paren) &&
          top().kind != FrameKind::block && info.kw != Kw::operand && info.kw != Kw::all &&
          info.kw != Kw::distinct) {
        return Kw::none;
      }
      // So is a keyword with no place of its own that stands alone as an
      // operand: "select first, last from t", "where next = 1", "key"
      // (INTERVAL takes the operand after it: "INTERVAL -30 DAY"); and a
      // word that is a keyword only in its phrase, out of it.
      if (info.kw == Kw::statement && names_a_column(t, next)) return Kw::none;
      if ((info.kw == Kw::plain || info.kw == Kw::key) && !info.command &&
          ((stands_alone(next) && !spells(t.body, "INTERVAL")) ||
           (info.phrase && out_of_phrase(t, next)))) {
        return Kw::none;
      }
    } else {
      const Item* before = ahead(k - 1);
      if (before != nullptr &&
          (is_op(before, ".") || (before->token.kind == TokenKind::other &&
                                  before->token.source == "\\" && !item->spaced))) {
        return Kw::none;
      }
    }
    if (info.callable && next != nullptr && next->token.kind == TokenKind::l_paren && calls(t, k)) {
      return Kw::none;
    }
    if (info.command && !command_word_at(k)) return Kw::none;
    return info.kw;
  }

  // Whether the current word is one that is a keyword only in a phrase
  // (FETCH NEXT, NEXT VALUE FOR, CREATE TEMP TABLE, PRIMARY KEY, KEY name
  // (...), NULLS FIRST, FETCH FIRST 5) and stands out of it: a name then
  // ("temp int", "with next (a) as", "from next n").
  bool out_of_phrase(const Token& t, const Item* next) {
    const auto last_is = [&](std::initializer_list<std::string_view> words) {
      if (last_.comment || last_.kind != TokenKind::word) return false;
      for (const std::string_view w : words) {
        if (spells(last_.text, w)) return true;
      }
      return false;
    };
    const auto next_is = [&](std::initializer_list<std::string_view> words) {
      if (next == nullptr || next->token.kind != TokenKind::word) return false;
      for (const std::string_view w : words) {
        if (spells(next->token.body, w)) return true;
      }
      return false;
    };
    const std::string_view w = t.body;
    if (spells(w, "NEXT")) return !last_is({"FETCH"}) && !next_is({"VALUE"});
    if (spells(w, "TEMP") || spells(w, "TEMPORARY")) {
      return !last_is({"CREATE", "GLOBAL", "LOCAL", "REPLACE"}) &&
             !next_is({"TABLE", "VIEW", "SEQUENCE", "FUNCTION", "MACRO", "STAGE"});
    }
    if (spells(w, "KEY")) {
      if (last_is({"PRIMARY", "FOREIGN", "UNIQUE", "DUPLICATE"})) return false;
      if (next == nullptr) return true;
      if (next->token.kind == TokenKind::l_paren) return false;
      const Item* after = ahead(2);
      return !(next->token.kind == TokenKind::word && after != nullptr &&
               after->token.kind == TokenKind::l_paren);
    }
    if (spells(w, "FIRST") || spells(w, "LAST")) {
      return !last_is({"NULLS", "FETCH", "INSERT"}) &&
             !(next != nullptr && next->token.kind == TokenKind::number);
    }
    return false;
  }

  // Whether the current word stands where an operand begins (after a comma,
  // a bracket, an operator or a keyword that a list or a condition
  // follows) and `next` ends it (a comma, a closing bracket, ";", an
  // operator or a keyword that follows an operand).
  // Whether the current word, one of the statements' first words that are
  // as often columns (OPEN, CLOSE, LOAD, PRINT, CALL), is a name: where a
  // statement does not start, before a comma, a closing bracket, a ";", a
  // comparison or a word that ends an operand ("select open, close from
  // prices where close > 1"). LOAD starts a statement there only as LOAD
  // DATA or LOAD XML (not in CREATE ROUTINE LOAD).
  bool names_a_column(const Token& t, const Item* next) {
    if (!(spells(t.body, "OPEN") || spells(t.body, "CLOSE") || spells(t.body, "LOAD") ||
          spells(t.body, "PRINT") || spells(t.body, "CALL")) ||
        (top().kind == FrameKind::block && top().statement_start)) {
      return false;
    }
    if (spells(t.body, "LOAD")) return !is_word(next, "DATA") && !is_word(next, "XML");
    if (last_.none || last_.comment || last_.kind == TokenKind::semicolon) return false;
    return ends_an_operand(next, true);
  }

  // Whether `next` ends the operand before it: nothing, a comma, a closing
  // bracket, a ";", an operator written apart (with `comparison`, a
  // comparison only) or a keyword that follows an operand.
  bool ends_an_operand(const Item* next, bool comparison) const {
    if (next == nullptr) return true;
    const Token& t = next->token;
    switch (t.kind) {
      case TokenKind::comma:
      case TokenKind::r_paren:
      case TokenKind::semicolon:
        return true;
      case TokenKind::op: {
        const std::string_view op = op_text(t);
        if (!comparison) return spaced_operator(op);
        return op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
      }
      case TokenKind::word:
        return t.is_keyword() && ends_operand.has(infos_[t.keyword].kw);
      default:
        return false;
    }
  }

  static constexpr KwSet ends_operand{Kw::from,    Kw::where,  Kw::group, Kw::order,  Kw::having,
                                      Kw::qualify, Kw::window, Kw::limit, Kw::offset, Kw::and_,
                                      Kw::or_,     Kw::then,   Kw::else_, Kw::end,    Kw::when,
                                      Kw::as,      Kw::set_op};

  bool stands_alone(const Item* next) const {
    static constexpr KwSet opens{Kw::select, Kw::distinct, Kw::by,    Kw::where,    Kw::on,
                                 Kw::having, Kw::qualify,  Kw::and_,  Kw::or_,      Kw::set,
                                 Kw::when,   Kw::then,     Kw::else_, Kw::returning};
    if (last_.comment) return false;
    const bool after = last_.kind == TokenKind::comma || is_open_bracket(last_.kind) ||
                       (last_.kind == TokenKind::op && spaced_operator(last_.text)) ||
                       (last_.kind == TokenKind::word && opens.has(last_.kw));
    return after && ends_an_operand(next, false);
  }

  // Whether the word after AS says how a CTE is kept: WITH w AS
  // [NOT] MATERIALIZED (...). It keeps its letters there, as every word
  // right after AS does.
  bool materialized_cte(const Token& t, const Item* next) {
    if (top().clause_role != Kw::with) return false;
    if (spells(t.body, "MATERIALIZED")) return true;
    return spells(t.body, "NOT") && is_word(next, "MATERIALIZED");
  }

  // Whether a callable keyword before a "(" names a function there; decided
  // by the tokens before it, never by the spacing.
  bool calls(const Token& word, std::size_t k) {
    if (k != 0) {
      // Looked at ahead, its role is only a hint; but VALUES right after
      // "(" starts rows there as well (a derived table).
      const Item* before = ahead(k - 1);
      return !(infos_[word.keyword].kw == Kw::values && before != nullptr &&
               before->token.kind == TokenKind::l_paren);
    }
    const bool operand_place = last_.none || last_.kind == TokenKind::op ||
                               last_.kind == TokenKind::comma || is_open_bracket(last_.kind);
    const Kw kw = infos_[word.keyword].kw;
    switch (kw) {
      case Kw::values:
        // VALUES( starts rows after a table's name, and in a bracket of its
        // own (a derived table); after an operator or a comma it is MySQL's
        // function.
        return last_.kind == TokenKind::op || last_.kind == TokenKind::comma;
      case Kw::all:
      case Kw::join_modifier:
        if (spells(word.body, "ANY") || spells(word.body, "ALL")) {
          // "= ANY (...)", "UNION ALL (...)", "LIKE ALL (...)": the keyword's
          // own bracket.
          return last_.kind != TokenKind::op && last_.kw != Kw::set_op && last_.kw != Kw::plain;
        }
        return true;  // LEFT, RIGHT
      case Kw::frame:
        return last_.kw != Kw::by;  // PARTITION BY RANGE (...)
      case Kw::if_:
      case Kw::insert:
        // IF (...) and MERGE's INSERT (...) start statements and clauses.
        if (operand_place) return !last_.none;
        switch (last_.kw) {
          case Kw::select:
          case Kw::where:
          case Kw::having:
          case Kw::and_:
          case Kw::or_:
          case Kw::not_:
          case Kw::when:
          case Kw::on:
          case Kw::by:
          case Kw::distinct:
            return true;
          default:
            return false;
        }
      default:
        if (spells(word.body, "SOME")) {
          return last_.kind != TokenKind::op && last_.kw != Kw::plain;
        }
        // "a XOR (b)" joins two operands; "xor(a, b)" is a function.
        if (spells(word.body, "XOR")) return last_.none || !last_.operand;
        return true;  // REPLACE, TRUNCATE, ROW
    }
  }

  // A command word is a keyword among the words of a DDL or other command
  // (outside brackets and outside a query inside it), except where a name
  // stands: after the word that says what is named.
  bool command_word_at(std::size_t k) {
    const Frame& f = top();
    if (f.kind != FrameKind::block) return false;
    if (k != 0) return f.command || f.statement_start;
    if (!f.statement_start) {
      if (!f.command || (f.clause && !f.command_clause && names_after_as(f.clause_role))) {
        return false;
      }
      if (last_.kind == TokenKind::op) return false;
      if (last_.kind != TokenKind::word) return true;
      if (last_.kw == Kw::table || last_.kw == Kw::view) return false;
      // ALTER TABLE t ADD comment varchar: a column's name (but ADD COLUMNS
      // (...) adds a list).
      if (f.alter_table && (ahead(1) == nullptr || ahead(1)->token.kind != TokenKind::l_paren) &&
          (spells(last_.text, "ADD") || spells(last_.text, "DROP") || spells(last_.text, "ALTER") ||
           spells(last_.text, "MODIFY") || spells(last_.text, "CHANGE") ||
           spells(last_.text, "RENAME"))) {
        return false;
      }
      for (const std::string_view namer :
           {"COLUMN",  "INDEX",       "SCHEMA", "DATABASE",   "FUNCTION",  "PROCEDURE", "SEQUENCE",
            "TRIGGER", "WAREHOUSE",   "ROLE",   "USER",       "POLICY",    "EXISTS",    "STAGE",
            "TASK",    "INTEGRATION", "TYPE",   "CONSTRAINT", "EXTENSION", "FORMAT",    "OWNER"}) {
        if (spells(last_.text, namer)) return false;
      }
    }
    return true;
  }

  // The clauses in which AS gives a name (an alias), never a body.
  static bool names_after_as(Kw clause) {
    static constexpr KwSet set{Kw::select,  Kw::from,   Kw::join,      Kw::join_modifier,
                               Kw::where,   Kw::group,  Kw::order,     Kw::having,
                               Kw::qualify, Kw::window, Kw::returning, Kw::lateral};
    return set.has(clause);
  }

  // Whether a word acting as `kw` may start a clause (for a block tag
  // before it, which then belongs to the query rather than the clause).
  static bool may_start_clause(Kw kw) {
    static constexpr KwSet set{
        Kw::select,  Kw::from,   Kw::where,         Kw::group,     Kw::order,   Kw::having,
        Kw::qualify, Kw::window, Kw::limit,         Kw::offset,    Kw::fetch,   Kw::set_op,
        Kw::with,    Kw::insert, Kw::values,        Kw::update,    Kw::set,     Kw::delete_,
        Kw::merge,   Kw::join,   Kw::join_modifier, Kw::returning, Kw::prewhere};
    return set.has(kw);
  }

  // The keywords that keep their place right after AS (a view's or a
  // procedure's body); any other word there is a name.
  static bool starts_after_as(Kw kw) {
    static constexpr KwSet set{Kw::select,    Kw::with,    Kw::values, Kw::begin,
                               Kw::statement, Kw::if_,     Kw::set,    Kw::insert,
                               Kw::update,    Kw::delete_, Kw::merge};
    return set.has(kw);
  }

  // --------------------------------------------------------------- emitting

  [[gnu::always_inline]] void emit(Op op) {
    if (op == Op::space) {
      doc_.space();
    } else if (op == Op::fill) {
      doc_.fill(false);
    } else {
      doc_.push(element(op));
    }
  }

  // The group of a bracket; of a list (not of a query) when `list`: such a
  // group, when short, needs room only up to the next fill after it (see
  // Printer::print).
  void emit_bracket_group(bool list) {
    Element e = element(Op::group_begin);
    e.multiline = list;
    doc_.push(e);
  }

  // Whether every byte of `text` is ASCII and none a tab or a line break:
  // then its width is its size. Eight bytes at a time.
  static constexpr std::array<bool, 256> plain_bytes = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < 0x80; ++c) table[c] = c != '\t' && c != '\n' && c != '\r';
    return table;
  }();

  [[gnu::always_inline]] static bool plain_ascii(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t high = 0x8080808080808080u;
    const auto has_byte = [](std::uint64_t v, unsigned char c) {
      const std::uint64_t x = v ^ (ones * c);
      return (x - ones) & ~x & high;
    };
    const auto plain = [&](std::uint64_t v) {
      return ((v & high) | has_byte(v, '\t') | has_byte(v, '\n') | has_byte(v, '\r')) == 0;
    };
    const char* p = text.data();
    const std::size_t n = text.size();
    // Short texts, most tokens, are read as two overlapping words (or three
    // bytes) without a loop.
    if (n < 4) {
      return n == 0 || (plain_bytes[static_cast<unsigned char>(p[0])] &&
                        plain_bytes[static_cast<unsigned char>(p[n / 2])] &&
                        plain_bytes[static_cast<unsigned char>(p[n - 1])]);
    }
    if (n <= 8) {
      std::uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      return plain(head | (std::uint64_t{tail} << 32));
    }
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + i, sizeof v);
      if (!plain(v)) return false;
    }
    if (i == n) return true;
    std::uint64_t v;
    std::memcpy(&v, p + n - 8, sizeof v);
    return plain(v);
  }

  // A text whose width is its size: no tab, line break or byte beyond
  // ASCII in it.
  [[gnu::always_inline]] void emit_plain(std::string_view text) {
    Element e = element(Op::text);
    e.text = text.data();
    e.size = static_cast<std::uint32_t>(text.size());
    e.width = e.size;
    doc_.text(e);
  }

  [[gnu::always_inline]] void emit_text(std::string_view text) {
    if (text.empty()) return;
    if (plain_ascii(text)) [[likely]] {
      emit_plain(text);
      return;
    }
    emit_measured(text);
  }

  // A text with tabs, line breaks or bytes beyond ASCII.
  [[gnu::noinline]] void emit_measured(std::string_view text) {
    Element e = element(Op::text);
    e.text = text.data();
    e.size = static_cast<std::uint32_t>(text.size());
    // The width of the first line and of the last, in one pass: a code
    // point counts one column, a tab four.
    std::uint32_t width = 0;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte == '\n' || byte == '\r') {
        if (!e.multiline) e.width = width;
        e.multiline = true;
        width = 0;
      } else if (byte == '\t') {
        width += 4;
      } else if ((byte & 0xC0) != 0x80) {
        ++width;
      }
    }
    if (e.multiline) {
      e.after = width;
    } else {
      e.width = width;
    }
    doc_.text(e);
  }

  [[gnu::always_inline]] void emit_sep(Sep sep) {
    // A space, a fill, a line or a softline waits for the element after it
    // (and leads it when it is a text); the others are elements of their
    // own. Looked up rather than switched on: the separators change from
    // item to item.
    static constexpr std::array<std::uint8_t, 9> waiting = {
        0, lead_space, 0, lead_fill, lead_hanging_fill, lead_softline, lead_line, 0, 0};
    static constexpr std::array<Op, 9> op_of = {Op::text, Op::space,    Op::text,
                                                Op::fill, Op::fill,     Op::softline,
                                                Op::line, Op::hardline, Op::blank};
    const auto i = static_cast<std::size_t>(sep);
    if (waiting[i] != 0) [[likely]] {
      doc_.wait(waiting[i]);
    } else if (sep == Sep::tab) {
      emit_text("\t");
    } else if (sep != Sep::none) {
      doc_.push(element(op_of[i]));
    }
  }

  // The printed text of the current item, a keyword that acts as one in the
  // letter case of keywords_case.
  [[gnu::always_inline]] void emit_token(bool recase) {
    const Token& t = cur_->token;
    if (t.kind == TokenKind::line_comment) {
      bool had = false;
      std::string_view body = without_line_break(t.body, had);
      // A comment that ends the text with CR CR: the line feed written in
      // place of the last CR would make a CR LF of the two, one line break
      // that the comment no longer holds. The last CR stays then.
      if (had && t.body.ends_with('\r') && body.ends_with('\r')) body = t.body;
      emit_text(body);
      return;
    }
    if (recase && letter_case_ != 0 && t.ascii && t.lead.empty() && t.tail.empty()) {
      const auto& table = letter_case_ == 1 ? sql_tokenizer::keyword_table::upper
                                            : sql_tokenizer::keyword_table::lower;
      emit_plain(std::string_view(table[t.keyword].data(), t.body.size()));
      return;
    }
    // An unquoted word of ASCII letters holds no tab or line break, and a
    // comma, a semicolon or a bracket is one character.
    if ((t.kind == TokenKind::word && t.ascii && t.quote == sql_tokenizer::Quote::none &&
         t.lead.empty() && t.tail.empty() && !t.body.empty()) ||
        (t.kind >= TokenKind::comma && t.kind <= TokenKind::r_brace && t.body.size() == 1 &&
         t.lead.empty() && t.tail.empty() && static_cast<unsigned char>(t.body[0]) < 0x80)) {
      emit_plain(t.body);
      return;
    }
    if (t.lead.empty() && t.tail.empty()) {
      emit_text(t.body);
      return;
    }
    emit_text(t.lead);
    emit_text(t.body);
    emit_text(t.tail);
  }

  // Own-line comments wait for the item after them, so that they take the
  // indentation of what they describe.
  void flush_comments() {
    for (const Item& c : deferred_) {
      Sep sep = Sep::space;
      if (c.newlines >= 2) {
        sep = Sep::blank;
      } else if (c.newlines == 1 || last_.none) {
        sep = Sep::hardline;
      } else if (last_.line_comment) {
        sep = Sep::hardline;
      }
      if (last_.sticky) sep = kept_whitespace(c, true);
      emit_sep(sep);
      place_comment_text(c);
    }
    deferred_.clear();
  }

  void place_comment_text(const Item& c) {
    const Item* saved = cur_;
    cur_ = &c;
    emit_token(false);
    cur_ = saved;
    // What comes after the comment still follows the code before it: an
    // operand there makes a "-" binary.
    const bool operand = last_.operand;
    last_ = Last{};
    last_.operand = operand;
    last_.none = false;
    last_.comment = true;
    last_.line_comment = c.token.kind == TokenKind::line_comment && !c.verbatim;
    last_.kind = c.token.kind;
    // A block tag ({% %}) that ends a line keeps it ended.
  }

  // Writes the separator before the current item, after the comments that
  // wait for it: a blank line where the author left one, a line break after
  // a comment that had one after it.
  [[gnu::always_inline]] void begin_item(Sep sep) {
    const Item& it = *cur_;
    // Most items follow code with nothing waiting: one test for all of the
    // cases below that change the separator.
    const bool quiet =
        !(line_next_ | !deferred_.empty() | last_.none | last_.comment | last_.sticky |
          block_tag_pending_ | (it.newlines >= 2) | (it.token.kind == TokenKind::l_brace) |
          (it.token.kind == TokenKind::other) | in_meta_command_);
    if (quiet) [[likely]] {
      if ((sep == Sep::none || sep == Sep::softline) && it.spaced &&
          may_run_together(last_.last_char) && may_run_together(first_char(it.token))) {
        sep = sep == Sep::none ? Sep::space : Sep::line;
      }
      emit_sep(sep);
      return;
    }
    if (line_next_) {
      line_next_ = false;
      if (sep == Sep::space || sep == Sep::fill || sep == Sep::hanging_fill) sep = Sep::line;
    }
    if (!deferred_.empty()) flush_comments();
    if (last_.none) {
      sep = Sep::none;
    } else if (last_.comment) {
      if (it.newlines >= 2) {
        sep = Sep::blank;
      } else if (it.newlines == 1 || last_.line_comment) {
        sep = Sep::hardline;
      } else if (sep == Sep::none) {
        sep = Sep::space;
      } else if (sep == Sep::hanging_fill) {
        // A line broken after a comment starts where a line that the
        // author broke there would: at the indentation, not hanging.
        sep = Sep::fill;
      }
    } else if (last_.sticky) {
      // A line break that the layout must write (a statement that starts
      // here, as after a client's command) is written where the rules read
      // one the same as the whitespace kept.
      const bool must_break = (sep == Sep::hardline || sep == Sep::blank) && it.spaced;
      sep = kept_whitespace(it, false);
      if (must_break && sep != Sep::hardline && sep != Sep::blank && safe_after_last().line_break) {
        sep = Sep::hardline;
      }
    } else if (it.newlines >= 2 && sep != Sep::none) {
      sep = Sep::blank;
    }
    if (block_tag_pending_ && !last_.sticky && sep != Sep::blank) {
      if (it.spaced || sep != Sep::none) sep = Sep::hardline;
    }
    block_tag_pending_ = false;
    // A "{" after a lone "$" that the rules did not read as one "${...}"
    // placeholder (no "}" closed it on its line) stays apart from it, so
    // that no "}" the layout brings onto the line makes one.
    if (it.token.kind == TokenKind::l_brace && !last_.comment && last_.text == "$" &&
        reads_dollar_brace()) {
      sep = Sep::space;
    }
    // Tokens that the input kept apart are never glued where their
    // characters could run together.
    if ((sep == Sep::none || sep == Sep::softline) && it.spaced && !last_.none && !last_.sticky &&
        may_run_together(last_.last_char) && may_run_together(first_char(it.token))) {
      sep = sep == Sep::none ? Sep::space : Sep::line;
    }
    // A client's command stays on its line, which ends it (see place()).
    if (in_meta_command_ && top().kind == FrameKind::block) {
      if (sep == Sep::fill || sep == Sep::hanging_fill || sep == Sep::line) {
        sep = Sep::space;
      } else if (sep == Sep::softline) {
        sep = Sep::none;
      }
    }
    // A backslash that touched the token before it stays touching it: apart
    // from it, with a word after it, it would start a client's command.
    if (it.token.kind == TokenKind::other && !it.spaced && !last_.none && it.token.source == "\\") {
      sep = Sep::none;
    }
    emit_sep(sep);
  }

  // After a token that whitespace could change ("#" or "--", which some
  // rules read as a comment when a space or a line break follows), the
  // whitespace that the input had: none, a space or a line break. The input
  // read that way, so the output reads the same.
  // Which whitespace after the token keeps it what it is under the rules:
  // the input had some (it read so), and the first of a space, a tab or a
  // line break that the rules read the same is written, whatever the input's
  // was, so that the layout does not depend on it.
  // Before a comment the spacing is not kept (a reflow drops it there): the
  // first safe whitespace is written whether the input had some or not, and
  // a line break stays where the input had one and the rules allow it.
  Sep kept_whitespace(const Item& it, bool comment) {
    if (!it.spaced && !comment) return Sep::none;
    const SafeWhitespace& safe = safe_after_last();
    if (it.newlines >= 2 && safe.line_break) return Sep::blank;
    if (comment && it.newlines == 1 && safe.line_break) return Sep::hardline;
    if (safe.space) return Sep::space;
    if (safe.tab) return Sep::tab;
    if (safe.line_break) return Sep::hardline;
    // The rules read none the same alone; the input's own kept it apart.
    if (!it.spaced) return Sep::none;
    if (it.newlines > 0) return Sep::hardline;
    return it.tab_first ? Sep::tab : Sep::space;
  }

  // Which whitespace after "#" or "--" the rules read alike.
  struct SafeWhitespace {
    bool known = false;
    bool space = false;
    bool tab = false;
    bool line_break = false;
  };

  // Which whitespace after the last token ("#" or "--" at its end) the rules
  // read as they read the others (asked once per kind of token).
  const SafeWhitespace& safe_after_last() {
    const bool hash = last_.text.ends_with('#');
    SafeWhitespace& safe = hash ? after_hash_ : after_dashes_;
    if (!safe.known) {
      const std::string_view lead = hash ? "a #" : "a --";
      safe.space = stays_apart(lead, " ");
      safe.tab = stays_apart(lead, "\t");
      safe.line_break = stays_apart(lead, "\n");
      safe.known = true;
    }
    return safe;
  }

  // Whether the rules read "${x}" as one placeholder (asked once, when a
  // "{" first follows a lone "$").
  bool reads_dollar_brace() { return reads_as_placeholder(dollar_brace_, "${x}"); }

  // Whether the rules read "{a:b}" as one placeholder (asked once, when a
  // "{" that is a bracket first holds a name and a ":").
  bool reads_brace_params() { return reads_as_placeholder(brace_params_, "{a:b}"); }

  // Whether `probe` reads as one placeholder, remembered in `answer` (0 not
  // asked yet, 1 yes, 2 no).
  bool reads_as_placeholder(int& answer, std::string_view probe) const {
    if (answer == 0) {
      const auto tokens = sql_tokenizer::tokenize(probe, rules_);
      answer =
          tokens && tokens.value().size() == 2 && tokens.value()[0].kind == TokenKind::placeholder
              ? 1
              : 2;
    }
    return answer == 1;
  }

  // Whether `lead` + `whitespace` + "b" reads as tokens with no comment.
  bool stays_apart(std::string_view lead, std::string_view whitespace) const {
    std::string probe(lead);
    probe += whitespace;
    probe += 'b';
    const auto tokens = sql_tokenizer::tokenize(probe, rules_);
    if (!tokens) return false;
    return std::none_of(tokens.value().begin(), tokens.value().end(), [](const Token& t) {
      return t.kind == TokenKind::line_comment || t.kind == TokenKind::block_comment;
    });
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  static char first_char(const Token& t) {
    if (!t.lead.empty()) return t.lead.front();
    if (!t.body.empty()) return t.body.front();
    return t.tail.empty() ? '\0' : t.tail.front();
  }

  static char last_char(const Token& t) {
    if (!t.tail.empty()) return t.tail.back();
    if (!t.body.empty()) return t.body.back();
    return t.lead.empty() ? '\0' : t.lead.back();
  }

  [[gnu::always_inline]] void remember(Kw role) {
    const Token& t = cur_->token;
    // What an operator's reading depends on in the item before it.
    bool dot = false;
    bool dot_of_name = false;
    bool sticky = false;
    if (t.kind == TokenKind::op) {
      const std::string_view op = op_text(t);
      dot = op == ".";
      dot_of_name = dot && !last_.comment &&
                    (last_.kind == TokenKind::word || last_.kind == TokenKind::template_tag ||
                     last_.kind == TokenKind::r_paren || last_.kind == TokenKind::r_square);
      // A "-" right after another makes "--", which whitespace after it
      // would turn into a comment under some rules.
      const bool after_minus =
          last_.kind == TokenKind::op && last_.text.ends_with('-') && !cur_->spaced;
      sticky = op.ends_with('#') ||
               (op.ends_with('-') &&
                ((op.size() >= 2 && op[op.size() - 2] == '-') || (op.size() == 1 && after_minus)));
    }
    // A dotted name after "=" is a value as a whole.
    const bool after_equals = last_is_equals() || (last_.after_equals && (last_.dot || dot));
    last_ = Last{};
    last_.after_equals = after_equals;
    last_.none = false;
    last_.kind = t.kind;
    last_.kw = role;
    last_.last_char = last_char(t);
    last_.text = t.kind == TokenKind::op ? op_text(t) : t.body;
    switch (t.kind) {
      case TokenKind::word:
        last_.operand = role == Kw::none || role == Kw::operand || role == Kw::end;
        break;
      case TokenKind::number:
      case TokenKind::string:
      case TokenKind::placeholder:
      case TokenKind::template_tag:
      case TokenKind::r_paren:
      case TokenKind::r_square:
      case TokenKind::r_brace:
        last_.operand = true;
        break;
      case TokenKind::op:
        last_.dot = dot;
        last_.dot_of_name = dot_of_name;
        last_.sticky = sticky;
        break;
      default:
        break;
    }
  }

  // -------------------------------------------------------------- frames

  Frame& top() { return frames_.back(); }

  // The content indent of the clause of `f`, opened when its first line
  // break is due.
  void open_clause_indent(Frame& f) {
    if (f.clause && !f.clause_indent) {
      emit(Op::indent_begin);
      f.clause_indent = true;
    }
  }

  void close_clause(Frame& f) {
    if (!f.clause) return;
    close_list(f);
    if (f.clause_indent) emit(Op::indent_end);
    if (f.condition_group) emit(Op::group_end);
    f.condition_group = false;
    emit(Op::group_end);
    f.clause = false;
    f.clause_indent = false;
    f.first_content = false;
    f.boolean = false;
    f.join = false;
    f.siblings = false;
    f.clause_role = Kw::none;
    f.comma = false;
    f.between = false;
  }

  // A list of privileges (after GRANT or REVOKE) or of grantees (after TO
  // or FROM) is a group of its own inside the statement's clause: it stays
  // on its line or breaks one item per line, like the lists of a query.
  void open_list(Frame& f) {
    emit(Op::group_begin);
    emit(Op::indent_begin);
    f.list = true;
    f.list_first = true;
  }

  void close_list(Frame& f) {
    if (!f.list) return;
    emit(Op::indent_end);
    emit(Op::group_end);
    f.list = false;
    f.list_first = false;
    f.list_grantees = false;
  }

  // Closes the frames above the first `keep`.
  void close_to(std::size_t keep) {
    while (frames_.size() > keep) close_top();
  }

  void close_top() {
    Frame& f = top();
    close_clause(f);
    switch (f.kind) {
      case FrameKind::block:
        if (f.case_indent) emit(Op::indent_end);
        emit(Op::indent_end);
        break;
      case FrameKind::case_expr:
        if (f.case_indent) emit(Op::indent_end);
        emit(Op::group_end);
        break;
      default:
        if (f.grouped) {
          emit(Op::indent_end);
          emit(Op::group_end);
        }
        break;
    }
    frames_.pop_back();
  }

  // The innermost block frame's index.
  std::size_t block_index() const {
    for (std::size_t i = frames_.size(); i-- > 0;) {
      if (frames_[i].kind == FrameKind::block) return i;
    }
    return 0;
  }

  bool query_level(const Frame& f) const {
    return f.kind == FrameKind::block || f.kind == FrameKind::query || f.kind == FrameKind::window;
  }

  // ----------------------------------------------------------- separators

  // The space between the last item and the current one by their kinds
  // alone: none where they are glued, else one space.
  [[gnu::always_inline]] Sep base_sep() {
    const Token& t = cur_->token;
    // Comments waiting for this item stand between it and the last one: it
    // touches no code then, whatever its spacing after them.
    const bool touching = !cur_->spaced && deferred_.empty();
    if (last_.none) return Sep::none;
    if (last_.comment) return Sep::space;
    const TokenKind k = t.kind;
    const TokenKind lk = last_.kind;
    const std::uint8_t by_kinds =
        base_seps[touching][static_cast<std::size_t>(lk)][static_cast<std::size_t>(k)];
    if (by_kinds != by_operators) return static_cast<Sep>(by_kinds);
    // A "." that touches a digit could become part of a number; one after
    // a placeholder ("@@a." under some rules) could take the word in.
    if (last_.dot) {
      const bool name = (k == TokenKind::word || k == TokenKind::template_tag ||
                         (k == TokenKind::op && op_text(t) == "*")) &&
                        !is_digit(first_char(t)) && last_.dot_of_name;
      return touching || name ? Sep::none : Sep::space;
    }
    if (k == TokenKind::op && lk == TokenKind::op && touching) return Sep::none;
    if (k == TokenKind::op) {
      const std::string_view op = op_text(t);
      if (op == ".") {
        // Only a name's "." is glued: a placeholder or a number could take
        // it in.
        const bool name = (lk == TokenKind::word || lk == TokenKind::template_tag ||
                           lk == TokenKind::r_paren || lk == TokenKind::r_square) &&
                          !is_digit(last_.last_char);
        return touching || name ? Sep::none : Sep::space;
      }
      if (op == "::") return Sep::none;
      if (op == "*" && !last_.operand) return Sep::space;
      // A table's descendants ("ADD TABLE t*, u"): a "*" that touches the
      // name before it and ends the item stays glued to it.
      if (op == "*" && touching && lk == TokenKind::word) {
        const Item* next = ahead(1);
        if (next == nullptr || next->token.kind == TokenKind::comma ||
            next->token.kind == TokenKind::semicolon || is_close_bracket(next->token.kind)) {
          return Sep::none;
        }
      }
      if ((op == "-" || op == "+") && !last_.operand) return Sep::space;
      if (spaced_operator(op)) return Sep::space;
      return touching ? Sep::none : Sep::space;
    }
    if (lk == TokenKind::op) {
      const std::string_view op = last_.text;
      if (op == "::") return Sep::none;
      if (last_.unary) return Sep::none;
      if (spaced_operator(op)) return Sep::space;
      return touching ? Sep::none : Sep::space;
    }
    if (k == TokenKind::l_paren) {
      if (lk == TokenKind::word) {
        if (last_.kw != Kw::none) return Sep::space;
        if (touching) return Sep::none;
        return frames_[block_index()].ddl ? Sep::space : Sep::none;
      }
      if (is_close_bracket(lk)) return touching ? Sep::none : Sep::space;
      return touching && lk != TokenKind::comma ? Sep::none : Sep::space;
    }
    if (k == TokenKind::l_square || k == TokenKind::l_brace) {
      return touching ? Sep::none : Sep::space;
    }
    return Sep::space;
  }

  // The separator of an item inside the content of frame `f`: the first of
  // a clause starts its content, one after a comma or before AND/OR may
  // start a line.
  [[gnu::always_inline]] Sep content_sep(Frame& f, Sep base) {
    if (f.list_first) {
      f.list_first = false;
      f.first_content = false;
      f.comma = false;
      return Sep::line;
    }
    if (f.kind == FrameKind::paren || f.kind == FrameKind::query || f.kind == FrameKind::window) {
      if (f.fresh) {
        f.fresh = false;
        if (f.hard_first) return Sep::hardline;
        return f.grouped ? Sep::softline : base;
      }
    }
    if (f.clause && f.first_content) {
      f.first_content = false;
      f.comma = false;
      if (f.line_first &&
          !(f.hug &&
            ((cur_->token.kind == TokenKind::l_paren && !list_after_bracket()) ||
             ((f.clause_role == Kw::from || f.clause_role == Kw::group) && lone_call())))) {
        open_clause_indent(f);
        return Sep::line;
      }
      return base == Sep::none ? Sep::none : Sep::space;
    }
    if (f.comma) {
      f.comma = false;
      if (f.clause) {
        if (!f.siblings && !f.list) open_clause_indent(f);
        return Sep::line;
      }
      if (f.kind == FrameKind::paren && f.grouped) {
        return in_literal_list() ? Sep::fill : Sep::line;
      }
      return base;
    }
    // The options of a command ("URL = '...' FILE_FORMAT = (...)"): each
    // starts a line where the statement or its bracket breaks.
    if (base == Sep::space && starts_option(f)) {
      if (f.clause && f.kind == FrameKind::block) {
        open_clause_indent(f);
        return Sep::line;
      }
      if (f.kind == FrameKind::paren && f.grouped) return Sep::line;
    }
    // A phrase (FOR EACH ROW of a trigger, AT TIME ZONE, FOR VALUES, STORED
    // AS) stays on one line; the statement that a trigger runs after FOR
    // EACH ROW is one unit deeper.
    if (base == Sep::space && last_.kind == TokenKind::word &&
        cur_->token.kind == TokenKind::word && glued_phrase(last_.text, cur_->token.body)) {
      if (f.kind == FrameKind::block && f.command && spells(last_.text, "EACH")) {
        f.trigger_row = true;
      }
      return Sep::space;
    }
    // A name of moderate size stays with the AS before it, and so does a
    // string or a number with the word before it: an option's value
    // (IAM_ROLE 'arn:...', PORT 5432), a typed literal (DATE '2024-01-01'), a
    // pattern (LIKE '%a'), SCD TYPE 2.
    // A longer one may still take a line of its own.
    if ((cur_->token.kind == TokenKind::string || cur_->token.kind == TokenKind::number ||
         last_.kw == Kw::as) &&
        base == Sep::space && last_.kind == TokenKind::word && !last_.comment &&
        cur_->token.printed_size() <= glued_size &&
        (cur_->token.kind == TokenKind::string || cur_->token.kind == TokenKind::number ||
         (cur_->token.kind == TokenKind::word && role_at(0) == Kw::none))) [[unlikely]] {
      return Sep::space;
    }
    // A PIVOT's FOR starts a line where its bracket breaks.
    if (f.pivot && f.grouped && cur_->token.kind == TokenKind::word &&
        spells(cur_->token.body, "FOR")) {
      return Sep::line;
    }
    if (base == Sep::space && !after_comment() && stays_with_last()) return Sep::space;
    // Where a clause's or a bracket's content goes on with a space, a line
    // that would pass the width may break.
    // An opening bracket stays on its line: a break inside it comes first.
    if (base == Sep::space && !last_.comment && !is_open_bracket(cur_->token.kind)) {
      // The AS before a command's body (CREATE PROCEDURE p (...) AS / SELECT)
      // starts its line at the statement's indentation where it breaks.
      if (f.clause && !f.siblings && f.kind == FrameKind::block && f.command &&
          cur_->token.kind == TokenKind::word && role_at(0) == Kw::as && body_after_as()) {
        return Sep::fill;
      }
      if (f.clause && !f.siblings) return Sep::hanging_fill;
      if (f.kind == FrameKind::paren && f.grouped) return Sep::hanging_fill;
      if (f.kind == FrameKind::case_expr && f.case_indent) return Sep::hanging_fill;
    }
    return base;
  }

  // Whether the current item stays on the line of the item before it, which
  // a space parts from it:
  // - a name, "=" and a short value ("STOPLIST = [name]", "ENGINE =
  //   MergeTree", "category = 'x'"; not before a line comment, which no
  //   break would bring within the width);
  // - a trigger's FOLLOWS or PRECEDES and the trigger it names;
  // - "* EXCEPT (...)" and "* REPLACE (...)";
  // - a keyword and the word after it, another keyword or a name of a few
  //   characters (PARTITION BY day, ON CLUSTER c, IS NOT NULL), or a "*"
  //   (COLUMNS *): where the line cannot hold them, it breaks before the
  //   first keyword.
  bool stays_with_last() {
    const Token& t = cur_->token;
    if (last_.kind == TokenKind::op) {
      if (last_.text == "=") return short_value(0);
      return last_.text == "*" && t.kind == TokenKind::word &&
             (spells(t.body, "EXCEPT") || spells(t.body, "REPLACE"));
    }
    if (last_.kind != TokenKind::word) return false;
    if (t.kind == TokenKind::op) {
      const std::string_view op = op_text(t);
      if (op == "=") return short_value(1);
      return op == "*" && acts_as_keyword(last_.kw);
    }
    if (t.kind != TokenKind::word) return false;
    if (spells(last_.text, "FOLLOWS") || spells(last_.text, "PRECEDES")) return true;
    if (!acts_as_keyword(last_.kw) || t.printed_size() > glued_size) return false;
    const Kw r = role_at(0);
    return r != Kw::and_ && r != Kw::or_ && (r != Kw::none || t.printed_size() <= kept_name_size);
  }

  // Whether a word of role `kw` acts as a keyword that keeps what follows it
  // (not a name or a value, END, AND or OR).
  static bool acts_as_keyword(Kw kw) {
    return kw != Kw::none && kw != Kw::operand && kw != Kw::end && kw != Kw::and_ && kw != Kw::or_;
  }

  // Whether the value that starts `k` items ahead is short: a string, a
  // number, or a name with the names that dots join to it ("a.b.c"), of up
  // to kept_name_size characters, read by its tokens alone, as the layout
  // writes them; and what follows it ends it: nothing, a comma, a bracket, a
  // word, a literal or an operator written apart (not a line comment, nor a
  // token that could go on with it).
  bool short_value(std::size_t k) {
    const Item* item = ahead(k);
    if (item == nullptr ||
        !(item->token.kind == TokenKind::word || item->token.kind == TokenKind::string ||
          item->token.kind == TokenKind::number)) {
      return false;
    }
    std::size_t size = item->token.printed_size();
    const Item* next = ahead(++k);
    while (item->token.kind == TokenKind::word && is_op(next, ".")) {
      const Item* name = ahead(k + 1);
      if (name == nullptr || name->token.kind != TokenKind::word) break;
      size += 1 + name->token.printed_size();
      k += 2;
      next = ahead(k);
    }
    if (size > kept_name_size) return false;
    if (next == nullptr) return true;
    switch (next->token.kind) {
      case TokenKind::comma:
      case TokenKind::semicolon:
      case TokenKind::l_paren:
      case TokenKind::r_paren:
      case TokenKind::r_square:
      case TokenKind::r_brace:
      case TokenKind::word:
      case TokenKind::string:
      case TokenKind::number:
        return true;
      case TokenKind::op:
        return spaced_operator(op_text(next->token));
      default:
        return false;
    }
  }

  // A string, or a name after AS, of up to this size stays with the word
  // before it; a name of up to kept_name_size with a keyword.
  static constexpr std::size_t glued_size = 64;
  static constexpr std::size_t kept_name_size = 32;

  // Whether a statement or a block starts after the AS here.
  bool body_after_as() {
    static constexpr KwSet starts{Kw::select,  Kw::with,      Kw::insert, Kw::update,
                                  Kw::delete_, Kw::merge,     Kw::set,    Kw::begin,
                                  Kw::if_,     Kw::statement, Kw::alter};
    const std::size_t k = next_code_at();
    return k != 0 && starts.has(role_at(k));
  }

  // Whether the current item and the one before its comma are literals
  // alone between commas ("IN (1, 2, 3)", "VALUES (1, 'a', NULL)"): a list of
  // them fills its lines rather than taking one line per item.
  bool in_literal_list() {
    if (index_ < 3) return false;
    const auto literal = [&](const Item* item) {
      const Token& t = item->token;
      return !item->verbatim &&
             (t.kind == TokenKind::number || t.kind == TokenKind::string ||
              t.kind == TokenKind::placeholder ||
              (t.kind == TokenKind::word && t.is_keyword() && infos_[t.keyword].kw == Kw::operand));
    };
    if (!literal(cur_) || items_.at(index_ - 1)->token.kind != TokenKind::comma ||
        !literal(items_.at(index_ - 2))) {
      return false;
    }
    const TokenKind open = items_.at(index_ - 3)->token.kind;
    if (open != TokenKind::comma && open != TokenKind::l_paren && open != TokenKind::l_square) {
      return false;
    }
    const Item* next = ahead(1);
    return next != nullptr &&
           (next->token.kind == TokenKind::comma || next->token.kind == TokenKind::r_paren ||
            next->token.kind == TokenKind::r_square);
  }

  // Whether a comma outside brackets comes after the current item, before
  // the statement's end.
  bool comma_before_end() {
    constexpr std::size_t most = 512;
    std::size_t depth = 0;
    for (std::size_t k = 1; k < most; ++k) {
      const Item* item = ahead(k);
      if (item == nullptr || item->token.kind == TokenKind::semicolon) return false;
      const TokenKind kind = item->token.kind;
      if (is_open_bracket(kind)) {
        ++depth;
      } else if (is_close_bracket(kind)) {
        if (depth == 0) return false;
        --depth;
      } else if (kind == TokenKind::comma && depth == 0) {
        return true;
      }
    }
    return false;
  }

  // Whether the clause content that starts here is one call and its alias
  // (FROM OPENROWSET(...) AS a, FROM read_csv(...), GROUP BY ROLLUP(...)):
  // in a FROM or a GROUP BY it stays on the clause's line, and its bracket
  // breaks as a bracket does.
  bool lone_call() {
    static constexpr KwSet ends{Kw::from,   Kw::where,         Kw::group,  Kw::order,
                                Kw::having, Kw::qualify,       Kw::window, Kw::limit,
                                Kw::offset, Kw::fetch,         Kw::set_op, Kw::join,
                                Kw::apply,  Kw::join_modifier, Kw::into,   Kw::returning};
    if (cur_->token.kind != TokenKind::word || role_at(0) != Kw::none) return false;
    // A table and its PIVOT (...) or UNPIVOT (...) stand as a call.
    const std::size_t at = is_word(ahead(1), "PIVOT") || is_word(ahead(1), "UNPIVOT") ? 2 : 1;
    const Item* open = ahead(at);
    // (The bracket is glued to the name, as the layout writes it, unless a
    // DDL statement's words kept it apart.)
    if (open == nullptr || open->token.kind != TokenKind::l_paren ||
        (at == 1 && open->spaced && frames_[block_index()].ddl)) {
      return false;
    }
    const std::size_t k = closing_at(at);
    if (k == 0) return false;
    // ")", ") alias" or ") AS alias", then the end of the clause.
    std::size_t j = next_code_at(k + 1);
    if (j != 0 && is_role(j, Kw::as)) j = next_code_at(j + 1);
    if (j != 0 && ahead(j)->token.kind == TokenKind::word && role_at(j) == Kw::none) {
      j = next_code_at(j + 1);
    }
    if (j == 0) return ahead(k + 1) == nullptr;
    const Token& t = ahead(j)->token;
    return t.kind == TokenKind::semicolon || is_close_bracket(t.kind) ||
           (t.kind == TokenKind::word && ends.has(role_at(j)));
  }

  // Whether the clause content that starts with the bracket here goes on
  // past it (and its alias) to a comma: a list, whose items each take a
  // line, the first as the others.
  bool list_after_bracket() {
    const std::size_t k = closing_at(0);
    if (k == 0) return false;
    // ")", ") alias" or ") AS alias", then a comma.
    std::size_t j = k + 1;
    if (is_word(ahead(j), "AS")) ++j;
    const Item* alias = ahead(j);
    if (alias != nullptr && alias->token.kind == TokenKind::word) ++j;
    const Item* after = ahead(j);
    return after != nullptr && after->token.kind == TokenKind::comma;
  }

  // The offset of the bracket that closes the one `open` items ahead,
  // looked for up to 4096 items and not past a ";" unless the bracket closes
  // soon after it (see place_semicolon); 0 when there is none.
  std::size_t closing_at(std::size_t open) {
    std::size_t most = 4096;
    std::size_t depth = 0;
    for (std::size_t k = open; k < most; ++k) {
      const Item* item = ahead(k);
      if (item == nullptr) return 0;
      const TokenKind kind = item->token.kind;
      if (is_open_bracket(kind)) {
        ++depth;
      } else if (is_close_bracket(kind)) {
        if (depth == 0 || --depth > 0) continue;
        return k;
      } else if (kind == TokenKind::semicolon) {
        if (depth == 0) return 0;
        most = std::min(most, k + semicolon_reach);
      }
    }
    return 0;
  }

  // How far after a ";" inside a bracket the bracket must close for the ";"
  // to stay inside it.
  static constexpr std::size_t semicolon_reach = 64;

  // Whether the bracket open at the current item closes within a few items
  // after it, ";" or not between.
  bool bracket_closes_soon() {
    std::size_t depth = 0;
    for (std::size_t k = 1; k < semicolon_reach; ++k) {
      const Item* item = ahead(k);
      if (item == nullptr) return false;
      if (is_open_bracket(item->token.kind)) {
        ++depth;
      } else if (is_close_bracket(item->token.kind)) {
        if (depth == 0) return true;
        --depth;
      }
    }
    return false;
  }

  // Whether the current item names an option of a command, in the
  // statement's own words or in a bracket of them: a word and "=" right
  // after the value of the option before it ("... = 'medium' auto_suspend =
  // 60"), or, first, after the name of what a statement makes ("CREATE
  // STAGE s URL = ..."; in ALTER statements the word before "=" is as often
  // the end of a phrase: SET SEARCH PROPERTY LIST = ...).
  bool starts_option(const Frame& f) {
    if (cur_->token.kind != TokenKind::word || last_.comment) return false;
    // EXECUTE AS (whom a command's code runs as), CREATE EXTERNAL DATABASE.
    if (f.kind == FrameKind::block && f.command && f.clause &&
        (executes_as() || creates_database())) {
      return true;
    }
    // An option with no "=" (IAM_ROLE 'arn:...' REGION 'us-east-1'): a
    // name, or a command's own word, right after a string among a command's
    // own words (a number is as often followed by its unit).
    if (f.kind == FrameKind::block && f.clause && f.command && !f.alter_table &&
        f.statement != Kw::grant && f.statement != Kw::alter && last_.kind == TokenKind::string &&
        !is_op(ahead(1), ".")) {
      const Token& t = cur_->token;
      const Kw r = role_at(0);
      if (r == Kw::none || (r == Kw::plain && t.is_keyword() && infos_[t.keyword].command)) {
        return true;
      }
    }
    // (A variable's type before its default, "@x int = 5", is none.)
    const bool first = f.kind == FrameKind::block && last_.kind == TokenKind::word &&
                       last_.kw == Kw::none && !last_.after_equals &&
                       !last_.text.starts_with('@') && f.clause_role == Kw::statement;
    if (!last_.after_equals && !first) return false;
    if (f.kind != FrameKind::block && f.kind != FrameKind::paren) return false;
    if (!frames_[block_index()].command) return false;
    return is_op(ahead(1), "=");
  }

  // Whether the word placed last ends a statement that takes no operand:
  // COMMIT or ROLLBACK [TRAN | TRANSACTION | WORK] (a GO after it is a batch
  // separator).
  bool ends_transaction() const {
    if (last_.comment || last_.kind != TokenKind::word) return false;
    for (const std::string_view w : {"COMMIT", "ROLLBACK", "TRAN", "TRANSACTION", "WORK"}) {
      if (spells(last_.text, w)) return true;
    }
    return false;
  }

  // Whether the current word is the EXECUTE of EXECUTE AS.
  bool executes_as() { return spells(cur_->token.body, "EXECUTE") && is_role(1, Kw::as); }

  // Whether the current word is the CREATE of CREATE EXTERNAL DATABASE (IF
  // NOT EXISTS), an option of a statement that makes an external schema.
  bool creates_database() {
    return spells(cur_->token.body, "CREATE") && is_word(ahead(1), "EXTERNAL") &&
           is_word(ahead(2), "DATABASE");
  }

  // FOR EACH and EACH ROW (or STATEMENT): the words of a trigger's phrase;
  // AT TIME ZONE; FOR VALUES; STORED AS; ON UPDATE, ON DELETE, and ON COMMIT
  // (or ROLLBACK) DELETE (or PRESERVE) ROWS; FILTER USING; INCLUDE or EXCLUDE
  // NULLS; ENTITY KEY; START WITH; INCREMENT BY; NO POPULATION; NO ACTION;
  // OR REPLACE; RANGE LEFT or RIGHT (of a partition function); SCD TYPE; KEY
  // INDEX.
  static bool glued_phrase(std::string_view before, std::string_view word) {
    switch (word.size()) {
      case 4:
        return (spells(word, "EACH") && spells(before, "FOR")) ||
               (spells(word, "LEFT") && spells(before, "RANGE")) ||
               (spells(word, "TYPE") && spells(before, "SCD")) ||
               (spells(word, "ROWS") && (spells(before, "DELETE") || spells(before, "PRESERVE"))) ||
               (spells(word, "ZONE") && spells(before, "TIME")) ||
               (spells(word, "TIME") && spells(before, "AT")) ||
               (spells(word, "WITH") && spells(before, "START"));
      case 3:
        return ((spells(word, "ROW") && spells(before, "EACH")) ||
                (spells(word, "KEY") && spells(before, "ENTITY")));
      case 9:
        return spells(word, "STATEMENT") && spells(before, "EACH");
      case 6:
        return (spells(word, "VALUES") && spells(before, "FOR")) ||
               (spells(word, "ACTION") && spells(before, "NO")) ||
               ((spells(word, "UPDATE") || spells(word, "DELETE") || spells(word, "COMMIT")) &&
                spells(before, "ON")) ||
               (spells(word, "DELETE") && (spells(before, "COMMIT") || spells(before, "ROLLBACK")));
      case 8:
        return spells(word, "PRESERVE") && (spells(before, "COMMIT") || spells(before, "ROLLBACK"));
      case 2:
        return (spells(word, "AS") && spells(before, "STORED")) ||
               (spells(word, "BY") && spells(before, "INCREMENT"));
      case 10:
        return spells(word, "POPULATION") && spells(before, "NO");
      case 7:
        return spells(word, "REPLACE") && spells(before, "OR");
      case 5:
        return (spells(word, "USING") && spells(before, "FILTER")) ||
               (spells(word, "INDEX") && spells(before, "KEY")) ||
               (spells(word, "RIGHT") && spells(before, "RANGE")) ||
               (spells(word, "NULLS") && (spells(before, "INCLUDE") || spells(before, "EXCLUDE")));
      default:
        return false;
    }
  }

  // Whether the item placed last is the word DO.
  bool after_do() const {
    return last_.kind == TokenKind::word && last_.kw == Kw::dml_guard && spells(last_.text, "DO");
  }

  // Whether the item placed last is a "=".
  bool last_is_equals() const { return last_.kind == TokenKind::op && last_.text == "="; }

  // Whether a comment comes between the last token and the current one.
  bool after_comment() const { return last_.comment || !deferred_.empty(); }

  static bool is_semicolon(const Item* item) {
    return item != nullptr && item->token.kind == TokenKind::semicolon;
  }

  // The first item of a statement in a block starts a line.
  static Sep statement_sep(Frame& f, Sep sep) {
    if (f.kind != FrameKind::block || !f.statement_start) return sep;
    f.statement_start = false;
    f.fresh = false;
    return Sep::hardline;
  }

  // --------------------------------------------------------------- clauses

  // Whether the item at `k` acts as `kw`.
  bool is_role(std::size_t k, Kw kw) { return role_at(k) == kw; }

  // The clause that starts at the current item in frame `f`, if any.
  ClauseHead clause_head(Frame& f, Kw role) {
    ClauseHead h;
    const bool block = f.kind == FrameKind::block;
    if (f.kind == FrameKind::window) {
      if ((role == Kw::partition || role == Kw::order) && is_role(1, Kw::by)) {
        h.words = 2;
      } else if (role == Kw::frame) {
        h.words = 1;
      }
      return h;
    }
    const Frame& block_frame = frames_[block_index()];
    const Kw statement = block_frame.statement;
    // GRANT and REVOKE name privileges with clause words, and ALTER TABLE
    // sets and drops things: no clause starts inside them; nor in the words
    // of another ALTER statement (ALTER VIEW v SET ..., START UPDATE
    // POPULATION, ALTER COLUMN c DROP ...) until AS starts its body.
    // The statement after the DO of a CREATE or ALTER (an event's, a
    // rule's) is its body.
    const bool body_next = block && block_frame.trigger_row && after_do();
    const bool restricted =
        !body_next &&
        (statement == Kw::grant || block_frame.alter_table ||
         (statement == Kw::alter && block_frame.clause_role == Kw::alter && last_.kw != Kw::as));
    // Where a statement may start: first in a block, after AS, BEGIN, ELSE
    // or a finished block, or after an operand (statements that have no
    // terminator).
    const bool statement_place =
        block &&
        (f.statement_start || body_next || last_.kw == Kw::as || last_.kw == Kw::else_ ||
         last_.kw == Kw::begin || last_.kw == Kw::end || last_.kw == Kw::try_catch ||
         (last_.operand && !restricted) || last_.kind == TokenKind::semicolon || after_comment());
    const bool guarded = last_.kw == Kw::on || last_.kw == Kw::dml_guard || last_.kw == Kw::then ||
                         last_.kw == Kw::update || last_.kw == Kw::delete_ ||
                         last_.kw == Kw::insert || last_.kw == Kw::key || last_.kw == Kw::grant ||
                         last_.kind == TokenKind::comma || last_.kw == Kw::or_;
    const bool dml_guarded = guarded && !body_next;
    if (restricted && !f.statement_start) {
      return h;
    }
    // A word whose letters the rules below read.
    const auto after_word = [&](std::string_view upper) {
      return last_.kind == TokenKind::word && spells(last_.text, upper);
    };
    switch (role) {
      case Kw::select:
        // DECLARE c CURSOR FOR SELECT ...: the cursor's query.
        if (dml_guarded && last_.kw != Kw::then && !(block_frame.declares && after_word("FOR"))) {
          return h;
        }
        h.words = 1;
        if (is_role(1, Kw::distinct) || is_role(1, Kw::all)) h.words = 2;
        h.line_first = true;
        return h;
      case Kw::from:
        // FETCH NEXT FROM a cursor.
        if (last_.kw == Kw::distinct || (block && statement == Kw::fetch)) return h;
        h.words = 1;
        // The FROM of a command's own words (CREATE EXTERNAL SCHEMA s FROM
        // DATA CATALOG ...) says where from, as a phrase: what follows it
        // stays on its line, and is the command's words still.
        h.command = block && block_frame.command && f.clause && f.clause_role == Kw::statement;
        h.line_first = !h.command;
        return h;
      case Kw::where:
      case Kw::having:
      case Kw::qualify:
      case Kw::prewhere:
        h.words = 1;
        h.line_first = true;
        h.boolean = true;
        return h;
      case Kw::group:
      case Kw::order:
      case Kw::cluster:
      case Kw::distribute:
      case Kw::sort:
        if (!is_role(1, Kw::by)) return h;
        h.words = 2;
        h.line_first = true;
        return h;
      case Kw::partition:
        return h;
      case Kw::window:
      case Kw::returning:
        h.words = 1;
        h.line_first = true;
        return h;
      case Kw::output:
        if (statement != Kw::insert && statement != Kw::update && statement != Kw::delete_ &&
            statement != Kw::merge) {
          return h;
        }
        h.words = 1;
        h.line_first = true;
        return h;
      case Kw::limit:
      case Kw::offset:
      case Kw::fetch:
        h.words = 1;
        return h;
      case Kw::set_op:
        if (last_.kind == TokenKind::op && last_.text == "*") return h;
        if (after_word("DEFAULT")) return h;  // DEFAULT EXCEPT (...) of options
        h.words = 1;
        if (is_role(1, Kw::all) || is_role(1, Kw::distinct)) h.words = 2;
        return h;
      case Kw::with:
        // WITH [NO] DATA after the query of a CREATE TABLE ... AS.
        if (!f.statement_start && query_clause(f)) {
          if (is_word(ahead(1), "DATA")) {
            h.words = 2;
          } else if (is_word(ahead(1), "NO") && is_word(ahead(2), "DATA")) {
            h.words = 3;
          }
          return h;
        }
        if (!(f.statement_start || f.fresh || last_.kw == Kw::as)) return h;
        h.words = is_role(1, Kw::recursive) ? 2 : 1;
        h.siblings = true;
        return h;
      case Kw::dml_guard:
        // The locking clause of a query: FOR UPDATE, FOR SHARE, FOR NO KEY
        // UPDATE, FOR KEY SHARE (OF ..., NOWAIT, SKIP LOCKED follow it).
        if (!spells(cur_->token.body, "FOR") || !query_clause(f)) return h;
        for (std::size_t k = 1; k < 4; ++k) {
          const Item* w = ahead(k);
          if (is_word(w, "UPDATE") || is_word(w, "SHARE")) {
            h.words = k + 1;
            return h;
          }
          if (!is_word(w, "NO") && !is_word(w, "KEY")) break;
        }
        return h;
      case Kw::insert:
        if (dml_guarded) return h;
        h.words = 1;
        if (is_role(1, Kw::into)) {
          h.words = 2;
        } else if (is_role(1, Kw::overwrite)) {
          h.words = is_role(2, Kw::table) ? 3 : 2;
        }
        return h;
      case Kw::values:
        if (after_word("FOR")) return h;     // FOR VALUES (...) of a partition
        if (last_.kw == Kw::from) return h;  // FROM VALUES (...): a table
        h.words = 1;
        h.line_first = true;
        return h;
      case Kw::update:
        if (dml_guarded) return h;
        h.words = 1;
        return h;
      case Kw::set:
        // (The SET of a recursive CTE's SEARCH or CYCLE, and FROM BACKUP SET,
        // are none.)
        if (dml_guarded || last_.kw == Kw::not_ || (f.clause && f.clause_role == Kw::with) ||
            after_word("BACKUP")) {
          return h;
        }
        h.words = 1;
        h.line_first = true;
        return h;
      case Kw::delete_:
        // ON COMMIT DELETE ROWS of a temporary table.
        if (dml_guarded || (after_word("COMMIT") && is_word(ahead(1), "ROWS"))) return h;
        h.words = is_role(1, Kw::from) ? 2 : 1;
        return h;
      case Kw::merge:
        h.words = is_role(1, Kw::into) ? 2 : 1;
        return h;
      case Kw::using_:
        if (statement != Kw::merge || f.join) return h;
        h.words = 1;
        h.join = true;
        return h;
      case Kw::on:
        if (f.join) return h;
        if (is_role(1, Kw::conflict)) {
          h.words = 2;
          return h;
        }
        if (is_role(1, Kw::duplicate) && is_role(2, Kw::key) && is_role(3, Kw::update)) {
          h.words = 4;
          h.line_first = true;
          return h;
        }
        return h;
      case Kw::when:
        if (statement != Kw::merge) return h;
        h.words = 1;
        for (std::size_t k = 1; k < 5; ++k) {
          const Kw r = role_at(k);
          if (r == Kw::not_ || r == Kw::matched || r == Kw::by) {
            h.words = k + 1;
          } else {
            break;
          }
        }
        h.boolean = true;
        return h;
      case Kw::join:
        h.words = 1;
        h.join = true;
        return h;
      case Kw::join_modifier:
      case Kw::all: {
        for (std::size_t k = 1; k < 5; ++k) {
          const Kw r = role_at(k);
          if (r == Kw::join || r == Kw::apply) {
            h.words = k + 1;
            h.join = true;
            return h;
          }
          if (r != Kw::join_modifier && r != Kw::all) break;
        }
        return h;
      }
      case Kw::lateral:
        if (is_role(1, Kw::view)) {
          h.words = is_role(2, Kw::join_modifier) ? 3 : 2;
          h.join = true;
        }
        return h;
      case Kw::statement:
      case Kw::grant:
      case Kw::alter:
      case Kw::else_:
        if (!statement_place) return h;
        // EXECUTE AS among a command's words says whom it runs as; CREATE
        // EXTERNAL DATABASE at the end of one makes the database it names.
        if (block_frame.command && !f.statement_start && last_.kw != Kw::as &&
            (executes_as() || creates_database())) {
          return h;
        }
        h.words = 1;
        return h;
      case Kw::if_:
        if (!block) return h;
        // IF [NOT] EXISTS with no bracket after it is a phrase of the
        // statement (Hive's INSERT ... PARTITION (...) IF NOT EXISTS).
        if (const std::size_t e = is_word(ahead(1), "NOT") ? 2 : 1;
            is_word(ahead(e), "EXISTS") &&
            (ahead(e + 1) == nullptr || ahead(e + 1)->token.kind != TokenKind::l_paren)) {
          return h;
        }
        if (!(f.statement_start || last_.kw == Kw::as || last_.kw == Kw::else_ ||
              last_.kw == Kw::begin || (last_.kw == Kw::end && !is_semicolon(next_code())) ||
              last_.kw == Kw::then || last_.kind == TokenKind::semicolon || after_comment() ||
              (last_.operand && last_.kind != TokenKind::word) ||
              (last_.kind == TokenKind::word && last_.kw == Kw::none &&
               !cur_->token.is_keyword()))) {
          return h;
        }
        h.words = 1;
        return h;
      case Kw::begin:
        // (DO BEGIN stays on its line: see place_word.)
        if (!statement_place || body_next) return h;
        h.words = 1;
        if (role_at(1) == Kw::transaction) h.words = 2;
        return h;
      case Kw::end:
        if (!statement_place) return h;
        h.words = 1;
        return h;
      default:
        return h;
    }
  }

  // Whether the clause head `role`, in the body of one statement `f`, starts
  // another statement (T-SQL writes no ";" between them): a word that only
  // starts statements, or a query or a DML statement after an operand of a
  // statement that no such clause goes on.
  bool starts_another_statement(const Frame& f, Kw role) const {
    const bool after_operand = last_.operand || last_.kw == Kw::end;
    switch (role) {
      case Kw::if_:
      case Kw::else_:
      case Kw::end:
      case Kw::begin:
      case Kw::alter:
      case Kw::grant:
        return true;
      case Kw::statement:
        return f.statement != Kw::insert;  // INSERT ... EXEC p
      case Kw::select:
      case Kw::with:
        return after_operand && f.statement != Kw::insert && f.statement != Kw::with &&
               f.statement != Kw::alter && f.statement != Kw::grant && !f.declares;
      case Kw::insert:
      case Kw::update:
      case Kw::delete_:
      case Kw::merge:
        return after_operand && f.statement != Kw::with;
      case Kw::set:
        return after_operand && f.statement != Kw::update && f.statement != Kw::alter &&
               f.statement != Kw::statement && f.statement != Kw::merge;
      default:
        return false;
    }
  }

  // Whether the clause open in `f` belongs to a query (not to a command's
  // words), which what follows it may end.
  static bool query_clause(const Frame& f) {
    static constexpr KwSet query{Kw::select, Kw::from,    Kw::where,  Kw::group,
                                 Kw::having, Kw::qualify, Kw::window, Kw::order,
                                 Kw::limit,  Kw::offset,  Kw::fetch};
    return f.clause && !f.command_clause && query.has(f.clause_role);
  }

  // Whether REPEAT at the current item starts a loop, not a call of a
  // function of that name.
  bool repeats() {
    const Item* next = next_code();
    // A name: REPEAT(...), repeat := 1, repeat.x, repeat, ...
    return next != nullptr && next->token.kind != TokenKind::l_paren &&
           next->token.kind != TokenKind::semicolon && next->token.kind != TokenKind::op &&
           next->token.kind != TokenKind::comma;
  }

  // Whether the bracket that the current item opens closes within a few
  // short tokens, with no comma, comment or query in it. Measured by the
  // tokens' sizes (and one column between each two), not by their spacing.
  bool short_bracket(TokenKind opener) {
    constexpr std::size_t most = 24;
    std::size_t width = 0;
    std::size_t depth = 0;
    for (std::size_t k = 1; width <= most; ++k) {
      const Item* item = ahead(k);
      if (item == nullptr || is_comment(*item)) return false;
      const TokenKind kind = item->token.kind;
      if (kind == TokenKind::comma || kind == TokenKind::semicolon ||
          kind == TokenKind::template_tag) {
        return false;
      }
      if (is_close_bracket(kind)) {
        if (depth == 0) return k > 1 && closer_char(kind) == closer_of(opener);
        --depth;
      } else if (is_open_bracket(kind)) {
        ++depth;
      } else if (k == 1 && kind == TokenKind::word) {
        // A query, or a window's PARTITION BY or ORDER BY: their own lines.
        const Kw r = role_at(k);
        if (r == Kw::select || r == Kw::with || r == Kw::values || r == Kw::partition ||
            r == Kw::order) {
          return false;
        }
      }
      width += item->token.printed_size() + 1;
    }
    return false;
  }

  // Whether BEGIN at the current item opens a block of statements (not a
  // transaction).
  bool opens_block() {
    const Item* next = next_code();
    if (next == nullptr) return false;
    if (next->token.kind == TokenKind::semicolon) return false;
    if (next->token.kind == TokenKind::word) {
      const Kw r = role_at(next_code_at());
      if (r == Kw::transaction) return false;
      if (spells(next->token.body, "TRAN") || spells(next->token.body, "DISTRIBUTED") ||
          spells(next->token.body, "DEFERRED") || spells(next->token.body, "IMMEDIATE") ||
          spells(next->token.body, "EXCLUSIVE") || spells(next->token.body, "NAME")) {
        return false;
      }
    }
    return true;
  }

  // Opens the block of statements that the current item (THEN, DO, LOOP,
  // ELSE) starts.
  void open_body(Frame& parent, bool if_body) {
    parent.statement_start = false;
    emit(Op::indent_begin);
    Frame b;
    b.kind = FrameKind::block;
    b.fresh = false;
    b.body = true;
    b.if_body = if_body;
    frames_.push_back(b);
  }

  void start_clause(Frame& f, const ClauseHead& h, Kw role, Sep given = Sep::none) {
    close_clause(f);
    Sep sep;
    if (given != Sep::none) {
      sep = given;
    } else if (f.fresh) {
      sep = content_sep(f, base_sep());
    } else if (f.kind == FrameKind::block) {
      sep = Sep::hardline;
    } else {
      sep = Sep::line;
    }
    f.fresh = false;
    begin_item(sep);
    if (f.kind == FrameKind::block && f.statement_start) {
      f.statement = role;
      f.ddl = role == Kw::statement || role == Kw::insert || role == Kw::merge || role == Kw::alter;
      f.alter_table = role == Kw::alter && role_at(1) == Kw::table;
      const std::string_view word = cur_->token.body;
      f.if_head = spells(word, "IF") || spells(word, "ELSEIF") || spells(word, "ELSIF");
      f.declares = spells(word, "DECLARE");
      f.loop_head = spells(word, "WHILE") || spells(word, "FOR");
    }
    // The DML statement that follows a WITH's CTEs is the statement (its
    // USING, WHEN and OUTPUT are clauses).
    if (f.kind == FrameKind::block && f.statement == Kw::with &&
        (role == Kw::merge || role == Kw::insert || role == Kw::update || role == Kw::delete_)) {
      f.statement = role;
    }
    // An IF or a WHILE with no THEN, DO or LOOP (T-SQL) governs the one
    // statement after its condition, and an ELSE the one after it.
    if (f.kind == FrameKind::block &&
        (role == Kw::if_ || role == Kw::else_ || spells(cur_->token.body, "WHILE"))) {
      f.trigger_row = true;
    }
    f.statement_start = false;
    emit(Op::group_begin);
    f.clause = true;
    f.clause_indent = false;
    f.first_content = true;
    f.line_first = h.line_first;
    f.hug = role != Kw::values;
    f.boolean = h.boolean;
    f.join = false;
    f.siblings = h.siblings;
    f.clause_role = role;
    f.command_clause = h.command;
    f.comma = false;
    f.between = false;
    // The head's words, one space apart.
    for (std::size_t w = 0; w < h.words; ++w) {
      if (w > 0) {
        index_ += 1;
        cur_ = items_.at(index_);
        emit(Op::space);
      }
      // The first word's role was found before the clause opened (AS names
      // nothing in a clause that has not begun); the words after it are the
      // clause's keywords (GROUP BY, FOR NO KEY UPDATE, WITH NO DATA).
      const Kw r = w == 0 ? role : role_at(0);
      emit_token(w == 0 ? recase_at(0, r) : cur_->token.is_keyword());
      remember(r);
    }
    skip_until_ = index_ + 1;
    f.join = h.join;
    if (role == Kw::grant && f.kind == FrameKind::block && f.statement == Kw::grant) open_list(f);
  }

  bool recase_at(std::size_t k, Kw role) {
    if (role == Kw::none) return false;
    if (k == 0 && last_.kw == Kw::as && !starts_after_as(role)) return false;
    return true;
  }

  // --------------------------------------------------------------- placing

  void place() {
    const Token& t = cur_->token;
    // A client's command ends at its line's end, as the client reads it
    // (outside the brackets in it).
    if (in_meta_command_) [[unlikely]] {
      end_command_at_line_end();
    }
    if (cur_->verbatim) [[unlikely]] {
      place_comment();
      return;
    }
    switch (t.kind) {
      case TokenKind::word:
        // A word that is no keyword whose place the layout knows is a name,
        // which place_word() would hand on as it is, unless it starts a
        // statement or names a block.
        if (!t.is_keyword() || (infos_[t.keyword].kw == Kw::none && !infos_[t.keyword].hierarchy)) {
          const Frame& f = top();
          if (!(f.kind == FrameKind::block &&
                (f.statement_start || f.statement == Kw::grant || f.grantees)) &&
              !names_a_block_word(t.body)) [[likely]] {
            place_plain(Kw::none);
            return;
          }
        }
        if (t.is_keyword() && letter_case_ == 0 && role_at(0) != Kw::none &&
            recase_at(0, role_at(0))) [[unlikely]] {
          unsupported_case_ = true;
          return;
        }
        place_word();
        return;
      case TokenKind::line_comment:
      case TokenKind::block_comment:
        place_comment();
        return;
      case TokenKind::template_tag:
        if (t.body.starts_with("{#")) {
          place_comment();
        } else if (t.body.starts_with("{%") && !includes_operand()) {
          place_block_tag();
        } else {
          place_plain(Kw::none);
        }
        return;
      case TokenKind::semicolon:
        place_semicolon();
        return;
      case TokenKind::comma:
        place_comma();
        return;
      case TokenKind::l_paren:
      case TokenKind::l_square:
      case TokenKind::l_brace:
        place_open();
        return;
      case TokenKind::r_paren:
      case TokenKind::r_square:
      case TokenKind::r_brace:
        place_close();
        return;
      case TokenKind::op:
        if (place_angle()) return;
        place_plain(Kw::none);
        return;
      default:
        place_plain(Kw::none);
        return;
    }
  }

  // ------------------------------------------------------- type parameters

  // The "<" and ">" of a type's parameters (ARRAY<INT64>, MAP<STRING,
  // ARRAY<INT64>>, STRUCT<a INT64, b STRING>) are brackets, not
  // comparisons: "<" is glued to the type's name and to what follows it, and
  // a list in them breaks as a list in brackets does. A ">>" closes two.
  bool place_angle() {
    const std::string_view op = op_text(cur_->token);
    if (op == "<") {
      bool single = false;
      if (frames_.size() >= max_frames || !opens_type_params(single)) return false;
      begin_item(Sep::none);
      Frame inner;
      inner.kind = FrameKind::paren;
      inner.closer = '>';
      inner.statement_start = false;
      inner.grouped = !single;
      if (inner.grouped) emit_bracket_group(true);
      emit_token(false);
      remember(Kw::none);
      last_.kind = TokenKind::l_paren;
      if (inner.grouped) emit(Op::indent_begin);
      frames_.push_back(inner);
      return true;
    }
    if (op.empty() || op.find_first_not_of('>') != std::string_view::npos ||
        op.size() >= frames_.size()) {
      return false;
    }
    for (std::size_t i = frames_.size() - op.size(); i < frames_.size(); ++i) {
      if (frames_[i].closer != '>') return false;
    }
    // The frames closed along with the last: what they held stays on its
    // line, and the ">>" with it.
    for (std::size_t i = 1; i < op.size(); ++i) {
      if (top().grouped) {
        emit(Op::indent_end);
        emit(Op::group_end);
      }
      frames_.pop_back();
    }
    const Frame& f = top();
    if (f.grouped) {
      emit(Op::indent_end);
      begin_item(op.size() == 1 ? Sep::softline : Sep::none);
      emit_token(false);
      emit(Op::group_end);
    } else {
      begin_item(Sep::none);
      emit_token(false);
    }
    frames_.pop_back();
    remember(Kw::none);
    last_.kind = TokenKind::r_paren;
    last_.operand = true;
    return true;
  }

  static bool names_a_type_with_params(std::string_view word) {
    return spells(word, "ARRAY") || spells(word, "STRUCT") || spells(word, "MAP") ||
           spells(word, "RANGE") || spells(word, "TABLE");
  }

  // Whether the "<" here, right after the name of a type that takes
  // parameters, opens them: what follows up to the ">" that closes it reads
  // as types (names, types with parameters of their own, commas, numbers,
  // strings, ":" and "." and brackets), never as a condition ("range < a
  // AND b > c"). `single` when it is short and holds no comma.
  bool opens_type_params(bool& single) {
    if (index_ < 1 || last_.comment || !deferred_.empty() || last_.kind != TokenKind::word) {
      return false;
    }
    const Item* word = items_.at(index_ - 1);
    if (word->token.kind != TokenKind::word || !names_a_type_with_params(word->token.body) ||
        (index_ >= 2 && is_op(items_.at(index_ - 2), "."))) {
      return false;
    }
    // A ">>" at the end may close the brackets of types around this one.
    std::size_t around = 0;
    while (around + 1 < frames_.size() && frames_[frames_.size() - 1 - around].closer == '>') {
      ++around;
    }
    constexpr std::size_t most_items = 1024;
    constexpr std::size_t most_single = 24;
    std::size_t depth = 1;
    std::size_t parens = 0;
    std::size_t width = 0;
    bool comma = false;
    TokenKind before = TokenKind::op;
    std::string_view before_text;
    for (std::size_t k = 1; k < most_items; ++k) {
      const Item* item = ahead(k);
      if (item == nullptr || is_comment(*item)) return false;
      const Token& t = item->token;
      if (k == 1 && t.kind != TokenKind::word) return false;
      switch (t.kind) {
        case TokenKind::word:
          for (const std::string_view joins : {"AND", "OR", "THEN", "WHEN", "ELSE", "END", "CASE",
                                               "SELECT", "FROM", "WHERE", "ON", "HAVING"}) {
            if (spells(t.body, joins)) return false;
          }
          break;
        case TokenKind::number:
        case TokenKind::string:
          break;
        case TokenKind::comma:
          comma = true;
          break;
        case TokenKind::l_paren:
          ++parens;
          break;
        case TokenKind::r_paren:
          if (parens == 0) return false;
          --parens;
          break;
        case TokenKind::op: {
          if (parens > 0) break;
          const std::string_view o = op_text(t);
          if (o == ":" || o == ".") break;
          if (o == "<") {
            if (before != TokenKind::word || !names_a_type_with_params(before_text)) return false;
            ++depth;
            break;
          }
          if (o.empty() || o.find_first_not_of('>') != std::string_view::npos ||
              o.size() > depth + (depth == 1 ? around : 0)) {
            return false;
          }
          depth -= std::min(o.size(), depth);
          if (depth == 0) {
            single = !comma && width <= most_single;
            return true;
          }
          break;
        }
        default:
          return false;
      }
      before = t.kind;
      before_text = t.body;
      width += t.printed_size() + 1;
    }
    return false;
  }

  void place_comment() {
    const bool own_line = cur_->newlines > 0 || last_.none || !deferred_.empty();
    if (own_line) {
      deferred_.push_back(*cur_);
      return;
    }
    emit_sep(last_.sticky ? kept_whitespace(*cur_, true) : Sep::space);
    place_comment_text(*cur_);
  }

  // A block tag ({% ... %}) starts its own line and ends it, except where it
  // touches the token beside it.
  // Whether the current tag is an include where an operand is due ("a =
  // {% include 'x.sql' %}"): a word then, as "{{ }}" is.
  bool includes_operand() const {
    if (block_tag_word(cur_->token.body) != "include" || last_.comment) return false;
    return last_.kind == TokenKind::op || last_.kind == TokenKind::comma ||
           is_open_bracket(last_.kind);
  }

  void place_block_tag() {
    Frame& f = top();
    Sep sep = statement_sep(f, base_sep());
    if ((cur_->spaced || after_comment()) && !last_.none) sep = Sep::hardline;
    // A tag before a clause word (or the end of a query) belongs to the
    // query and stands at its indentation; inside a clause the tags stand at
    // its content's indentation.
    // The tags of one block (if, elif, else, endif; for, endfor) stand at
    // one indentation: the one of the tag that opened it.
    const std::string_view tag = block_tag_word(cur_->token.body);
    const bool opens = tag == "if" || tag == "for";
    const bool continues = tag == "elif" || tag == "else" || tag == "endif" || tag == "endfor";
    const bool in_content = continues && !tag_levels_.empty() && tag_levels_.back();
    if (f.clause && query_level(f) && cur_->spaced && !in_content) {
      const Item* next = next_code();
      if (next == nullptr || next->token.kind == TokenKind::semicolon ||
          is_close_bracket(next->token.kind) ||
          (next->token.kind == TokenKind::word && may_start_clause(role_at(next_code_at())))) {
        close_clause(f);
      }
    }
    if (opens && tag_levels_.size() < max_frames) tag_levels_.push_back(f.clause);
    if ((tag == "endif" || tag == "endfor") && !tag_levels_.empty()) tag_levels_.pop_back();
    if (f.clause) open_clause_indent(f);
    if (f.clause && f.first_content) f.first_content = false;
    f.comma = false;
    f.fresh = false;
    begin_item(sep);
    emit_token(false);
    remember(Kw::none);
    last_.operand = false;
    const Item* next = ahead(1);
    // A comment after the tag stays beside it, whatever the spacing (a reflow
    // drops the spaces beside comments); the line ends after it.
    block_tag_pending_ = next != nullptr && (next->spaced || is_comment(*next));
  }

  // The first word of a block tag, lowercase ASCII letters only ("if" of
  // "{%- if x %}"); empty for any other tag.
  static std::string_view block_tag_word(std::string_view body) {
    std::size_t i = 2;
    while (i < body.size() && (body[i] == '-' || body[i] == '+' || body[i] == ' ' ||
                               body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) {
      ++i;
    }
    std::size_t j = i;
    while (j < body.size() && body[j] >= 'a' && body[j] <= 'z') ++j;
    return body.substr(i, j - i);
  }

  void place_semicolon() {
    // A ";" inside a bracket that closes soon after it parts the bracket's
    // items (OPENROWSET('provider'; 'user'; 'password', ...)): it ends no
    // statement (but a client's command, as it always does).
    if (top().kind == FrameKind::paren && !in_meta_command_ && bracket_closes_soon()) {
      place_plain(Kw::none);
      return;
    }
    const std::size_t block = block_index();
    close_to(block + 1);
    Frame& f = frames_[block];
    close_clause(f);
    begin_item(Sep::none);
    emit_token(false);
    remember(Kw::none);
    end_statement(f);
    // A trigger's one statement ends with the trigger.
    if (f.until_semicolon && frames_.size() > 1) {
      emit(Op::indent_end);
      frames_.pop_back();
      end_statement(top());
    }
    if (frames_.size() == 1) flush_if_closed();
  }

  // Whether the INSERT here is one into several tables: INSERT [OVERWRITE]
  // ALL or INSERT [OVERWRITE] FIRST.
  bool is_multi_insert() {
    const Item* next = next_code();
    if (is_word(next, "OVERWRITE")) next = next_code(next_code_at() + 1);
    return is_word(next, "ALL") || is_word(next, "FIRST");
  }

  // The words of an INSERT into several tables: each INTO starts a line one
  // unit deeper, VALUES stays on its INTO's line, WHEN and ELSE start lines
  // one unit deeper and the INTOs after their THEN (or after ELSE) one unit
  // deeper again; the query after them ends the statement's own words.
  // False for a word that places as any other.
  bool place_multi_insert_word(Frame& f, Kw role) {
    switch (role) {
      case Kw::values:
        place_plain(role);
        return true;
      case Kw::select:
      case Kw::with:
        close_multi_branch(f);
        f.multi_insert = false;
        return false;
      case Kw::then:
        place_plain(role);
        emit(Op::indent_begin);
        f.multi_branch = true;
        return true;
      case Kw::into:
      case Kw::when:
      case Kw::else_:
        if (role != Kw::into) close_multi_branch(f);
        open_clause_indent(f);
        begin_item(Sep::hardline);
        emit_token(recase_at(0, role));
        remember(role);
        if (role == Kw::else_) {
          emit(Op::indent_begin);
          f.multi_branch = true;
        }
        return true;
      default:
        return false;
    }
  }

  void close_multi_branch(Frame& f) {
    if (f.multi_branch) emit(Op::indent_end);
    f.multi_branch = false;
  }

  // A block's state for the statement that comes next.
  void end_statement(Frame& f) {
    in_meta_command_ = false;
    close_multi_branch(f);
    f.multi_insert = false;
    f.statement_start = true;
    f.statement = Kw::none;
    f.ddl = false;
    f.command = false;
    f.alter_table = false;
    f.if_head = false;
    f.loop_head = false;
    f.declares = false;
    if (f.case_indent) emit(Op::indent_end);
    f.case_indent = false;
    f.case_stmt = false;
    f.repeat_until = false;
    f.grantees = false;
    f.trigger_row = false;
    f.fresh = false;
  }

  void place_comma() {
    Frame& f = top();
    // A comma that a comment or a block tag leaves at the start of a line
    // leads the item after it on that line.
    const bool leading = !deferred_.empty() || block_tag_pending_ ||
                         (last_.comment && (cur_->newlines > 0 || last_.line_comment));
    begin_item(Sep::none);
    emit_token(false);
    remember(Kw::none);
    if (f.clause && f.first_content) f.first_content = false;
    f.fresh = false;
    f.comma = !leading;
  }

  void place_open() {
    const Token& t = cur_->token;
    Frame& f = top();
    const Sep sep = statement_sep(f, content_sep(f, base_sep()));
    const bool call = last_.kind == TokenKind::word && last_.kw == Kw::none;
    const Kw before = last_.kw;
    const bool after_equals = last_is_equals();
    begin_item(sep);
    if (frames_.size() >= max_frames) {
      emit_token(false);
      remember(Kw::none);
      return;
    }
    const Item* next = next_code();
    const bool empty = next != nullptr && next == ahead(1) && is_close_bracket(next->token.kind);
    Frame inner;
    inner.kind = FrameKind::paren;
    inner.closer = closer_of(t.kind);
    inner.statement_start = false;
    inner.after_equals = after_equals;
    inner.pivot = last_.kind == TokenKind::word &&
                  (spells(last_.text, "PIVOT") || spells(last_.text, "UNPIVOT"));
    // A "{" that the rules read as a bracket, and a name after it: on one
    // line with the "}" they could read as one "{name:Type}" placeholder.
    if (t.kind == TokenKind::l_brace && next != nullptr && next->token.kind == TokenKind::word) {
      const Item* colon = ahead(next_code_at() + 1);
      inner.hard_first = colon != nullptr && colon->token.kind == TokenKind::op &&
                         op_text(colon->token).starts_with(':') && reads_brace_params();
    }
    // A short bracket with no list in it ("varchar(100)", "(id)", "count(*)",
    // "(y INT64)", "(CHAR(1))") has no line worth breaking: it stays whole,
    // as an empty one does.
    const bool single = !empty && !inner.hard_first && short_bracket(t.kind);
    if (!empty && !single) {
      if (t.kind == TokenKind::l_paren && next != nullptr) {
        const std::size_t k = next_code_at();
        const Kw r = role_at(k);
        if (r == Kw::select || r == Kw::with || r == Kw::values) {
          inner.kind = FrameKind::query;
        } else if (before == Kw::over ||
                   (before == Kw::as && f.clause && f.clause_role == Kw::window)) {
          // OVER (...), and a named window's (WINDOW w AS (...)).
          inner.kind = FrameKind::window;
        }
      }
      inner.grouped = true;
      // Inside a bracket of a clause whose AND/OR start lines, so do
      // theirs, unless the bracket holds a call's arguments.
      inner.boolean = f.boolean && !call && inner.kind == FrameKind::paren;
      emit_bracket_group(inner.kind == FrameKind::paren);
    }
    emit_token(false);
    remember(Kw::none);
    if (inner.grouped) emit(Op::indent_begin);
    frames_.push_back(inner);
  }

  void place_close() {
    const char closer = closer_char(cur_->token.kind);
    // The frame this bracket closes, if it is open in the current block.
    std::size_t match = frames_.size();
    for (std::size_t i = frames_.size(); i-- > 0;) {
      const Frame& f = frames_[i];
      if (f.kind == FrameKind::block) break;
      if (f.kind != FrameKind::case_expr && f.closer == closer) {
        match = i;
        break;
      }
    }
    if (match == frames_.size()) {
      place_plain(Kw::none);
      return;
    }
    close_to(match + 1);
    Frame& f = top();
    close_clause(f);
    if (f.grouped) {
      emit(Op::indent_end);
      begin_item(Sep::softline);
      emit_token(false);
      emit(Op::group_end);
    } else {
      begin_item(Sep::none);
      emit_token(false);
    }
    const bool after_equals = f.after_equals;
    frames_.pop_back();
    remember(Kw::none);
    last_.after_equals = after_equals;
  }

  // Whether a word that acts as no keyword is one that place_word() below
  // still reads by its letters: GO, LOOP, REPEAT, UNTIL, ELSEIF, ELSIF and
  // POLICY.
  static bool names_a_block_word(std::string_view word) {
    switch (word.size()) {
      case 2:
        return spells(word, "GO");
      case 4:
        return spells(word, "LOOP");
      case 5:
        return spells(word, "UNTIL") || spells(word, "ELSIF");
      case 6:
        return spells(word, "REPEAT") || spells(word, "ELSEIF") || spells(word, "POLICY");
      default:
        return false;
    }
  }

  void place_word() {
    Frame& f = top();
    const Token& t = cur_->token;
    if (f.kind == FrameKind::block && f.statement_start) {
      f.command = t.is_keyword() && infos_[t.keyword].command;
    }
    const Kw role = role_at(0);
    // A query's hierarchy (CONNECT BY ..., START WITH ...): clauses whose
    // AND and OR lead lines, as WHERE's.
    if (role == Kw::none && query_clause(f) && t.is_keyword() && infos_[t.keyword].hierarchy &&
        ((spells(t.body, "CONNECT") && is_word(ahead(1), "BY")) ||
         (spells(t.body, "START") && is_word(ahead(1), "WITH")))) [[unlikely]] {
      ClauseHead h;
      h.words = 2;
      h.line_first = true;
      h.boolean = true;
      start_clause(f, h, Kw::where);
      return;
    }
    // A name, which none of the words below can be, goes on as any token.
    if (role == Kw::none &&
        !(f.kind == FrameKind::block &&
          (f.statement_start || f.statement == Kw::grant || f.grantees)) &&
        !names_a_block_word(t.body)) [[likely]] {
      place_plain(Kw::none);
      return;
    }
    if (f.kind == FrameKind::block && f.statement_start) {
      f.command = f.command || role == Kw::alter || role == Kw::grant ||
                  (role == Kw::statement && (spells(t.body, "CREATE") || spells(t.body, "DROP")));
    }

    // A batch separator: GO ends every block and stays at column 0.
    if (role == Kw::none && t.quote == sql_tokenizer::Quote::none && spells(t.body, "GO") &&
        !last_.dot && last_.kw != Kw::as && !is_op(ahead(1), ".") && !is_op(ahead(1), "=") &&
        (last_.none || last_.operand || last_.comment || last_.kind == TokenKind::semicolon ||
         last_.kw == Kw::end || ends_transaction())) {
      close_to(1);
      close_clause(frames_[0]);
      flush_if_closed();
      begin_item(Sep::hardline);
      emit_token(false);
      remember(Kw::none);
      last_.operand = false;
      frames_[0].statement_start = true;
      frames_[0].statement = Kw::none;
      frames_[0].fresh = false;
      return;
    }

    if (f.kind == FrameKind::block && t.quote == sql_tokenizer::Quote::none) {
      if (role == Kw::insert && !f.multi_insert && is_multi_insert()) {
        f.multi_insert = true;
      } else if (f.multi_insert && f.clause && place_multi_insert_word(f, role)) {
        return;
      }
    }

    if (f.kind == FrameKind::block && f.command && spells(t.body, "POLICY") &&
        (f.statement == Kw::alter || f.statement == Kw::statement)) {
      f.grantees = true;
    }
    // The settings after SET in an ALTER statement (not ALTER TABLE), when
    // commas part them, are a list of their own: on SET's line, or one per
    // line.
    if (f.kind == FrameKind::block && f.clause && f.statement == Kw::alter &&
        f.clause_role == Kw::alter && !f.alter_table && !f.list && role == Kw::set &&
        last_.kw != Kw::as && comma_before_end()) {
      place_plain(role);
      open_list(f);
      return;
    }
    // In a GRANT or REVOKE, ON, TO and FROM start lines where the statement
    // breaks, and so does TO in a policy; the lists after them are groups of
    // their own.
    if (f.kind == FrameKind::block && f.clause && (f.statement == Kw::grant || f.grantees) &&
        t.quote == sql_tokenizer::Quote::none) {
      const bool grant = f.statement == Kw::grant;
      // A list in brackets (TO ("a", "b")) is a group already.
      const Item* next = next_code();
      const bool to = role != Kw::none &&
                      (spells(t.body, "TO") || (grant && spells(t.body, "FROM"))) &&
                      (next == nullptr || next->token.kind != TokenKind::l_paren);
      const bool head = to || (grant && role == Kw::on);
      // A list of grantees ends at a word after a grantee (WITH GRANT
      // OPTION, USING ...); privileges are words too (QUERY REWRITE).
      if (f.list && (head || (f.list_grantees && !f.list_first && last_.kind != TokenKind::comma &&
                              last_.operand))) {
        close_list(f);
        if (!head) line_next_ = true;
      }
      if (head) {
        open_clause_indent(f);
        begin_item(Sep::line);
        emit_token(recase_at(0, role));
        remember(role);
        if (to) {
          open_list(f);
          f.list_grantees = true;
        }
        return;
      }
      if (line_next_) open_clause_indent(f);
    }

    // The statements of an IF ... THEN, a WHILE ... DO, a LOOP: a block
    // that ELSE, ELSEIF or END ends.
    if (f.kind == FrameKind::block && f.if_body && t.quote == sql_tokenizer::Quote::none &&
        (role == Kw::else_ || spells(t.body, "ELSEIF") || spells(t.body, "ELSIF"))) {
      close_clause(f);
      emit(Op::indent_end);
      frames_.pop_back();
      Frame& parent = top();
      if (role == Kw::else_) {
        close_clause(parent);
        begin_item(Sep::hardline);
        emit_token(recase_at(0, role));
        remember(role);
        open_body(parent, true);
      } else {
        parent.statement_start = true;
        start_clause(parent, ClauseHead{1}, role);
      }
      return;
    }
    if (f.kind == FrameKind::block && frames_.size() < max_frames &&
        t.quote == sql_tokenizer::Quote::none &&
        ((role == Kw::then && f.if_head && f.clause) ||
         (role == Kw::dml_guard && spells(t.body, "DO") && f.loop_head && f.clause) ||
         (role == Kw::none && spells(t.body, "LOOP") &&
          (f.loop_head || f.statement_start || last_.kw == Kw::begin)) ||
         (role == Kw::none && spells(t.body, "REPEAT") && f.statement_start && repeats()))) {
      if (f.statement_start) {
        start_clause(f, ClauseHead{1}, role);
      } else {
        begin_item(content_sep(f, base_sep()));
        emit_token(recase_at(0, role));
        remember(role);
      }
      close_clause(f);
      open_body(f, role == Kw::then);
      top().repeat_body = spells(t.body, "REPEAT");
      return;
    }
    // UNTIL ends the statements of a REPEAT and stands at its indentation;
    // its condition's AND and OR lead lines.
    if (f.kind == FrameKind::block && f.repeat_body && f.statement_start &&
        t.quote == sql_tokenizer::Quote::none && spells(t.body, "UNTIL")) {
      close_clause(f);
      emit(Op::indent_end);
      frames_.pop_back();
      Frame& parent = top();
      ClauseHead h{1};
      h.boolean = true;
      start_clause(parent, h, role);
      parent.repeat_until = true;
      return;
    }
    if (role == Kw::end && f.kind == FrameKind::block && f.repeat_until) {
      close_clause(f);
      f.repeat_until = false;
      place_block_end(role, true);
      return;
    }
    // A CASE statement: each WHEN starts a line one unit deeper than CASE,
    // and its THEN opens statements one unit deeper again, which the next
    // WHEN, ELSE or END ends.
    if (role == Kw::when && f.kind == FrameKind::block) {
      Frame* owner = nullptr;
      if (f.case_stmt) {
        owner = &f;
      } else if (f.if_body && f.statement_start && frames_.size() > 1 &&
                 frames_[frames_.size() - 2].case_stmt) {
        close_clause(f);
        emit(Op::indent_end);
        frames_.pop_back();
        owner = &top();
      }
      if (owner != nullptr) {
        close_clause(*owner);
        if (!owner->case_indent) {
          emit(Op::indent_begin);
          owner->case_indent = true;
        }
        start_clause(*owner, ClauseHead{1}, role);
        owner->if_head = true;
        return;
      }
    }
    if (role == Kw::case_ && f.kind == FrameKind::block && f.statement_start &&
        frames_.size() > 1 && frames_.size() < max_frames) {
      start_clause(f, ClauseHead{1}, role);
      f.case_stmt = true;
      return;
    }

    if (f.kind == FrameKind::case_expr) {
      if (role == Kw::when || role == Kw::else_) {
        if (!f.case_indent) {
          emit(Op::indent_begin);
          f.case_indent = true;
        }
        begin_item(Sep::line);
        emit_token(recase_at(0, role));
        remember(role);
        f.comma = false;
        return;
      }
      if (role == Kw::end) {
        if (f.case_indent) emit(Op::indent_end);
        begin_item(f.case_indent ? Sep::line : Sep::space);
        emit_token(recase_at(0, role));
        emit(Op::group_end);
        frames_.pop_back();
        remember(role);
        last_.operand = true;
        return;
      }
    }

    if (role == Kw::end && f.kind != FrameKind::case_expr) {
      // The END of a CASE further out (brackets left open in between), or
      // of a block.
      for (std::size_t i = frames_.size(); i-- > 1;) {
        const FrameKind kind = frames_[i].kind;
        if (kind == FrameKind::case_expr) {
          close_to(i + 1);
          place_word();
          return;
        }
        // (A body of one statement ends with the block around it.)
        if (kind == FrameKind::block && !frames_[i].until_semicolon) {
          close_to(i + 1);
          Frame& b = top();
          const bool body = b.body;
          close_clause(b);
          emit(Op::indent_end);
          frames_.pop_back();
          // The END of a CASE statement closes its WHEN lines too.
          Frame& parent = top();
          if (body && parent.case_stmt) {
            close_clause(parent);
            if (parent.case_indent) emit(Op::indent_end);
            parent.case_indent = false;
            parent.case_stmt = false;
          }
          place_block_end(role, body);
          return;
        }
      }
    }

    if (role == Kw::case_ && frames_.size() < max_frames) {
      begin_item(statement_sep(f, content_sep(f, base_sep())));
      emit(Op::group_begin);
      emit_token(recase_at(0, role));
      remember(role);
      Frame c;
      c.kind = FrameKind::case_expr;
      c.statement_start = false;
      c.fresh = false;
      frames_.push_back(c);
      return;
    }

    // A set operator after a bracket makes the bracket around it hold
    // queries.
    if (f.kind == FrameKind::paren && f.grouped && role == Kw::set_op &&
        is_close_bracket(last_.kind)) {
      f.kind = FrameKind::query;
      f.boolean = false;
    }
    if (query_level(f) && role != Kw::none) {
      if (role == Kw::begin && f.kind == FrameKind::block && frames_.size() < max_frames) {
        ClauseHead h = clause_head(f, role);
        // A BEGIN inside a command's line (a trigger's FOR EACH ROW BEGIN)
        // stays on it; its statements are one unit deeper all the same.
        const bool inline_begin = h.words == 0 && f.clause && f.command;
        if ((h.words == 1 || inline_begin) && opens_block()) {
          close_clause(f);
          begin_item(f.fresh        ? content_sep(f, base_sep())
                     : inline_begin ? Sep::fill
                                    : Sep::hardline);
          f.fresh = false;
          f.statement_start = false;
          f.trigger_row = false;
          emit_token(recase_at(0, role));
          remember(role);
          // BEGIN TRY / BEGIN CATCH: the word stays on BEGIN's line.
          if (role_at(1) == Kw::try_catch) {
            index_ += 1;
            cur_ = items_.at(index_);
            skip_until_ = index_ + 1;
            emit(Op::space);
            emit_token(recase_at(0, role));
            remember(Kw::try_catch);
          }
          emit(Op::indent_begin);
          Frame b;
          b.kind = FrameKind::block;
          b.fresh = false;
          frames_.push_back(b);
          return;
        }
      }
      const ClauseHead h = clause_head(f, role);
      // The next statement ends the one that a body of one statement holds;
      // so does an ELSE (of the IF that governs it).
      if (f.kind == FrameKind::block && f.until_semicolon && !f.statement_start &&
          ((h.words > 0 && starts_another_statement(f, role)) || role == Kw::else_)) {
        close_clause(f);
        emit(Op::indent_end);
        frames_.pop_back();
        end_statement(top());
        place_word();
        return;
      }
      // ELSE IF stays on one line.
      if (role == Kw::if_ && h.words > 0 && f.kind == FrameKind::block && f.trigger_row &&
          f.clause && f.clause_role == Kw::else_ && last_.kw == Kw::else_) {
        f.statement_start = true;
        start_clause(f, h, role, Sep::space);
        return;
      }
      if (h.words > 0 && role != Kw::end && f.kind == FrameKind::block && f.trigger_row &&
          frames_.size() < max_frames) {
        // The statement that a trigger, an event or an IF with no THEN runs:
        // one unit deeper, up to the ";" or the next statement.
        f.trigger_row = false;
        close_clause(f);
        open_body(f, false);
        Frame& body = top();
        body.until_semicolon = true;
        body.statement_start = true;
        start_clause(body, h, role);
        return;
      }
      if (h.words > 0) {
        if (f.kind == FrameKind::block && frames_.size() == 1) {
          close_clause(f);
          flush_if_closed();
        }
        start_clause(f, h, role);
        return;
      }
    }

    // ON and USING of a join, AND and OR of a condition start lines.
    if (role == Kw::on || role == Kw::using_) {
      if (f.clause && f.join) {
        f.boolean = true;
        f.first_content = false;
        // The condition is a group of its own: after a bracket that broke
        // it stays on the bracket's line when it fits.
        if (!f.condition_group) {
          emit(Op::group_begin);
          f.condition_group = true;
        }
        open_clause_indent(f);
        begin_item(Sep::line);
        emit_token(recase_at(0, role));
        remember(role);
        return;
      }
    }
    if (role == Kw::between) f.between = true;
    if ((role == Kw::and_ || role == Kw::or_) && f.boolean) {
      if (role == Kw::and_ && f.between) {
        f.between = false;
      } else if (!(f.clause && f.first_content) && !(f.kind != FrameKind::block && f.fresh)) {
        if (f.clause) {
          open_clause_indent(f);
          begin_item(Sep::line);
        } else if (f.kind == FrameKind::paren && f.grouped) {
          begin_item(Sep::line);
        } else {
          begin_item(base_sep());
        }
        emit_token(recase_at(0, role));
        remember(role);
        return;
      }
    }
    place_plain(role);
    // The DO of a CREATE or ALTER (CREATE EVENT ... DO, CREATE RULE ... DO)
    // ends its header: the statement after it is its body.
    if (role == Kw::dml_guard && f.kind == FrameKind::block && f.command && f.clause &&
        (f.statement == Kw::statement || f.statement == Kw::alter) &&
        t.quote == sql_tokenizer::Quote::none && spells(t.body, "DO")) {
      f.trigger_row = true;
    }
  }

  // Writes END on a line of its own, with the word after it that names the
  // block it ends (END IF, END LOOP, ...), and goes on in the frame outside.
  void place_block_end(Kw role, bool body) {
    begin_item(Sep::hardline);
    emit_token(recase_at(0, role));
    remember(role);
    const Item* next = ahead(1);
    if (body && next != nullptr && next->token.kind == TokenKind::word &&
        next->token.quote == sql_tokenizer::Quote::none &&
        (spells(next->token.body, "IF") || spells(next->token.body, "LOOP") ||
         spells(next->token.body, "WHILE") || spells(next->token.body, "FOR") ||
         spells(next->token.body, "CASE") || spells(next->token.body, "REPEAT"))) {
      index_ += 1;
      cur_ = next;
      skip_until_ = index_ + 1;
      const Kw named = role_at(0);
      emit(Op::space);
      emit_token(recase_at(0, named));
      remember(named);
      last_.kw = Kw::end;
    }
    top().statement_start = false;
    top().fresh = false;
  }

  void place_plain(Kw role) {
    Frame& f = top();
    const Token& t = cur_->token;
    bool unary = false;
    if (t.kind == TokenKind::op && (op_text(t) == "-" || op_text(t) == "+") && !last_.operand) {
      const Item* next = ahead(1);
      unary = next != nullptr && !cur_->token.lead.size() && next->token.kind != TokenKind::op &&
              !is_comment(*next) && next->token.kind != TokenKind::comma &&
              next->token.kind != TokenKind::semicolon && !is_close_bracket(next->token.kind);
    }
    // A client's command (\set, \prompt, \connect) starts a statement,
    // whatever comes before it, and ends at its line's end (see place()).
    bool meta = false;
    if (t.kind == TokenKind::other) [[unlikely]] {
      meta = f.kind == FrameKind::block && meta_command();
      if (meta && !f.statement_start) end_statement_here(f);
    }
    if (f.kind == FrameKind::block && f.statement_start) {
      if (t.kind == TokenKind::op && op_text(t) == "/") {
        // A line of its own that ends a statement (as some command-line
        // clients read it).
        begin_item(Sep::hardline);
        emit_token(false);
        remember(Kw::none);
        return;
      }
      // A statement that starts with no clause word is a clause of its own,
      // so that its lines may break.
      ClauseHead h;
      h.words = 1;
      start_clause(f, h, role);
      // A bracket keeps its spacing there, as in a command's words.
      in_meta_command_ = meta;
      f.ddl = f.ddl || meta;
      return;
    }
    begin_item(statement_sep(f, content_sep(f, base_sep())));
    emit_token(recase_at(0, role));
    remember(role);
    last_.unary = unary;
  }

  [[gnu::noinline]] void end_command_at_line_end() {
    if (cur_->newlines == 0 || top().kind != FrameKind::block) return;
    end_statement_here(top());
  }

  // Ends the statement of block `f` before the current item, as a ";" would.
  void end_statement_here(Frame& f) {
    close_clause(f);
    end_statement(f);
    if (frames_.size() == 1) flush_if_closed();
  }

  // Whether the current item is the backslash of a client's command: apart
  // from what comes before it (not in a path, "C:\\temp"), a word right after
  // it.
  bool meta_command() {
    if (cur_->token.kind != TokenKind::other || cur_->token.source != "\\" ||
        !(cur_->spaced || index_ == 0)) {
      return false;
    }
    const Item* next = ahead(1);
    return next != nullptr && next->token.kind == TokenKind::word && !next->spaced;
  }

  void flush_if_closed() {
    if (frames_.size() == 1 && !frames_[0].clause) printer_.print(doc_);
  }

  const sql_tokenizer::DialectRules& rules_;
  Items items_;
  const std::array<WordInfo, sql_tokenizer::keyword_count>& infos_;
  SafeWhitespace after_hash_;
  int dollar_brace_ = 0;  // reads_dollar_brace(): 0 not asked yet, 1 yes, 2 no
  int brace_params_ = 0;  // reads_brace_params(): the same
  SafeWhitespace after_dashes_;
  Printer printer_;
  Doc doc_;
  std::vector<Frame> frames_;
  std::vector<Item> deferred_;
  const Item* cur_ = nullptr;  // the item being placed
  std::size_t index_ = 0;
  std::size_t skip_until_ = 0;
  Last last_;
  int letter_case_ = 0;  // 1 upper, 2 lower, 0 unsupported
  bool unsupported_case_ = false;
  bool block_tag_pending_ = false;
  bool line_next_ = false;        // the next item starts a line where its group breaks
  bool in_meta_command_ = false;  // a client's command (\set) is being placed
  // For each open template block ({% if %}, {% for %}), whether its tag
  // stood in a clause's content.
  std::vector<bool> tag_levels_;
};

}  // namespace

common::Result<std::string_view, TextFailure> width_layout(const settings::Settings& settings,
                                                           std::string_view text,
                                                           std::string& storage) {
  storage.clear();
  try {
    // The text laid out is about as long as the input: one allocation for
    // most texts.
    storage.reserve(expected_size(text.size()));
    Builder builder(settings, text, storage);
    if (!builder.run()) {
      if (builder.unsupported_case()) {
        // The whole text is tokenized before it is laid out: a lexical
        // error further on wins.
        sql_tokenizer::Lexer lexer(text, sql_tokenizer::rules_for(settings.database));
        sql_tokenizer::Token token;
        while (lexer.next(token)) {
        }
        if (const auto* error = lexer.error()) {
          storage.clear();
          return common::unexpected(TextFailure(*error));
        }
        storage.clear();
        return common::unexpected(TextFailure{parts::unsupported_case_text(settings)});
      }
      const auto* error = builder.error();
      storage.clear();
      return common::unexpected(TextFailure(*error));
    }
  } catch (const writing::OutputTooLarge&) {
    storage.clear();
    return common::unexpected(TextFailure{std::string(parts::output_too_large_text)});
  } catch (const std::bad_alloc&) {
    storage.clear();
    return common::unexpected(common::os_error(ENOMEM));
  }
  return std::string_view(storage);
}

}  // namespace quorlin::formater
