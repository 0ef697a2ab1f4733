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
// text (a slice of the input or of the TextStore).
struct Key {
  int64_t integer = 0;
  const char* text = nullptr;
  size_t size = 0;
  bool is_text = false;

  static Key of_integer(int64_t i) { return Key{.integer = i}; }
  static Key of_text(std::string_view t) {
    return Key{.text = t.data(), .size = t.size(), .is_text = true};
  }
  std::string_view view() const { return {text, size}; }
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
  std::vector<std::pair<std::string_view, json::Value>> members;
};

// An empty table is an empty object; integer keys exactly 1..n make an array;
// anything else is an object whose integer keys are written in decimal and
// where a later entry replaces an earlier one with the same key text.
// `store` holds the decimal texts while the object is built; the table is
// built by `tree`, as every container of one file is.
json::Value build_table(std::span<Entry> entries, TextStore& store, TableScratch& scratch,
                        json::TreeBuilder& tree);

// Tab, line feed, form feed, carriage return and space; not vertical tab.
inline constexpr auto kBlank = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) t[c] = true;
  return t;
}();

inline bool is_blank(char c) {
  return kBlank[static_cast<unsigned char>(c)];
}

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
  Checked<std::string_view> name();
  // One value of any kind, blanks and comments before it skipped.
  Checked<json::Value> value();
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
  Checked<std::string_view> long_string(size_t level);
  // The error text for a failure at byte offset `at`.
  std::string err(std::string_view detail, size_t at) const;

 private:
  Checked<json::Value> table();
  Checked<json::Value> number();
  Checked<json::Value> word();
  // The raw bytes of a quoted string with its escapes applied: a view of the
  // input when there are none, else of scratch_.
  Checked<std::string_view> quoted();
  // Reads a name key ("name =") when one starts at the cursor; otherwise
  // leaves the cursor alone.
  bool named_key(Key& key);
  Checked<Key> bracket_key();
  // A string key's text that stays valid until its table ends: valid UTF-8,
  // in the input itself when possible.
  std::string_view key_text(std::string_view raw);
  json::Value string_value(std::string_view raw);

  bool at_end() const { return pos_ >= n_; }
  void skip_blanks() {
    size_t i = pos_;
    while (i < n_ && is_blank(p_[i])) ++i;
    pos_ = i;
  }
  void skip_comments();

  const char* p_;
  size_t n_;
  size_t pos_ = 0;
  size_t depth_ = 0;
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
