#pragma once
// Internals of the SavedVariables reader: a cursor over the file's bytes with
// one step per Lua construct, and the rules that turn a table's entries into
// an array or an object.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "json/json.h"
#include "luasv/luasv.h"
#include "luasv/scan.h"

namespace luasv {

// Bytes that must outlive the reading of a table's entries (key texts that
// are not plain slices of the input). Addresses stay put as it grows; it is
// rewound like a stack when a table ends.
class TextStore {
 public:
  std::string_view keep(std::string_view bytes);
  struct Mark {
    size_t chunk;
    size_t used;
  };
  Mark mark() const { return {current_, used_}; }
  void rewind(Mark m) {
    current_ = m.chunk;
    used_ = m.used;
  }

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  static constexpr size_t kChunk = 64 * 1024;
  // Chunks past current_ are free for reuse after a rewind.
  std::vector<Chunk> chunks_;
  size_t current_ = 0;  // chunk being filled; chunks_.size() when none
  size_t used_ = 0;     // bytes used in it
};

// The key of one table entry while its table is being read: an integer or a
// text (a slice of the input or of the TextStore). Sixteen bytes, so that an
// entry moves as two words.
struct Key {
  const char* text = nullptr;  // null for an integer key
  uint64_t bits = 0;           // the integer, or the text's length

  static Key of_integer(int64_t i) { return Key{nullptr, static_cast<uint64_t>(i)}; }
  static Key of_text(std::string_view t) { return Key{t.data() ? t.data() : "", t.size()}; }
  bool is_text() const { return text != nullptr; }
  int64_t integer() const { return static_cast<int64_t>(bits); }
  std::string_view view() const { return {text, static_cast<size_t>(bits)}; }
};

struct Entry {
  Key key;
  json::Value value;
};

// Buffers that build_table reuses from one table to the next, so that a
// table allocates only the block it becomes.
struct TableScratch {
  struct Sortable {
    uint64_t prefix;  // the key's first eight bytes, big-endian, zero-padded
    Entry* entry;
  };
  std::vector<json::Value> values;
  std::vector<Entry*> slots;
  std::vector<Sortable> order;
  std::vector<Sortable> sorted;
  std::vector<std::pair<std::string_view, json::Value>> members;
  // The order in which the keys of recent objects sorted, by a signature of
  // their keys' lengths and prefixes: the game writes many tables with the
  // same keys in the same order, so the order found for one is tried on the
  // next of the same signature, and kept when the keys come out strictly
  // increasing (which is checked, never assumed).
  // Orders of up to kMostKnown keys are kept, in place: a file of a few
  // small tables allocates nothing for them.
  static constexpr size_t kMostKnown = 128;
  struct Known {
    uint64_t signature = 0;
    size_t size = 0;
    std::array<uint8_t, kMostKnown> order;  // source positions, in key order
  };
  static constexpr size_t kKnown = 64;  // a power of two
  std::array<Known, kKnown> known;
};

// An empty table is an empty object; integer keys exactly 1..n make an array;
// anything else is an object whose integer keys are written in decimal and
// where a later entry replaces an earlier one with the same key text.
// `store` holds the decimal texts while the object is built; the table is
// built by `tree`, as every container of one file is.
// `all_integers` tells whether every key is an integer.
json::Value build_table(std::span<Entry> entries, bool all_integers, TextStore& store,
                        TableScratch& scratch, json::TreeBuilder& tree);

// Tab, line feed, form feed, carriage return and space; not vertical tab.
inline constexpr auto kBlank = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) t[c] = true;
  return t;
}();

inline bool is_blank(char c) {
  return kBlank[static_cast<unsigned char>(c)];
}

// The steps below report a failure by returning false, with the error text
// kept in the parser: a value or key comes back through an out-parameter, so
// that the hot path moves no error object around.
class Parser {
 public:
  explicit Parser(std::string_view bytes) : p_(bytes.data()), n_(bytes.size()) {}

  // The whole file: assignments of names to values.
  Checked<Globals> globals();

  // Blanks (tab, line feed, form feed, carriage return, space) and comments.
  // Runs before nearly every token, so the common case stays inline.
  void skip() {
    skip_blanks();
    if (pos_ + 1 < n_ && p_[pos_] == '-' && p_[pos_ + 1] == '-') skip_comments();
  }
  // An identifier: an ASCII letter or "_", then letters, digits and "_".
  bool name(std::string_view& out);
  // One value of any kind, blanks and comments before it skipped.
  // `out` is null when called (a fresh slot).
  bool value(json::Value& out);
  // The number of "=" of a long-bracket opener at `at`, or none when no
  // opener starts there.
  std::optional<size_t> long_bracket_level(size_t at) const {
    if (at >= n_ || p_[at] != '[') return std::nullopt;
    size_t i = at + 1;
    while (i < n_ && p_[i] == '=') ++i;
    if (i >= n_ || p_[i] != '[') return std::nullopt;
    return i - at - 1;
  }
  // The raw body of a long bracket whose opener of `level` starts at the
  // cursor; the cursor ends after the closer.
  bool long_string(size_t level, std::string_view& out);
  // The error text for a failure at byte offset `at`.
  std::string err(std::string_view detail, size_t at) const;

 private:
  // Keeps the error text for a failure at `at`; always false.
  bool fail(std::string_view detail, size_t at) {
    error_ = err(detail, at);
    return false;
  }
  bool table(json::Value& out);
  bool number(json::Value& out);
  bool word(json::Value& out);
  // The raw bytes of a quoted string with its escapes applied: a view of the
  // input when there are none, else of scratch_.
  bool quoted(std::string_view& out);
  // Reads a name key ("name =") when one starts at the cursor; otherwise
  // leaves the cursor alone.
  bool named_key(Key& key);
  // Reads a ["text"] = or [123] = key when one in exactly that form starts
  // at the cursor; otherwise leaves the cursor alone.
  bool simple_key(Key& key);
  // Whether "] =" follows at `at`.
  bool closes_key(size_t at) const {
    return at + 2 < n_ && p_[at] == ']' && p_[at + 1] == ' ' && p_[at + 2] == '=';
  }
  // A "[...] =" key. Returned in registers rather than through memory, as
  // every entry passes here: a failure is a key whose text is kFailed.
  Key bracket_key();
  static inline const char kFailed[1] = {};
  // A value that is not a table (strings, numbers, words): these never add
  // to entries_, so `out` may be one of its elements.
  bool plain_value(json::Value& out);
  // A string key's text that stays valid until its table ends: valid UTF-8,
  // in the input itself when possible.
  std::string_view key_text(std::string_view raw);
  json::Value string_value(std::string_view raw) { return tree_.string(raw); }

  bool at_end() const { return pos_ >= n_; }
  // A lone blank (the space between "=" and a value) is stepped over
  // before any wider scan is set up.
  void skip_blanks() {
    if (pos_ < n_ && is_blank(p_[pos_]) && ++pos_ < n_ && is_blank(p_[pos_]))
      pos_ = scan::past_blanks(p_, pos_ + 1, n_, kBlank.data());
  }
  void skip_comments();

  const char* p_;
  size_t n_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  std::string error_;
  // Entries of every open table, innermost last; reused across tables so
  // that reading a table allocates only for what it keeps.
  std::vector<Entry> entries_;
  // The whole file's values live in one tree of their own.
  json::TreeBuilder tree_;
  TextStore store_;
  TableScratch tables_;
  std::string scratch_;
  std::string lossy_;
};

}  // namespace luasv
