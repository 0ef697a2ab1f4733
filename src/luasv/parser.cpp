#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "luasv/number.h"
#include "luasv/parser.h"
#include "text/text.h"

namespace luasv {
namespace {

using text::is_ascii_digit;

bool is_name_start(char c) {
  return text::is_ascii_letter(c) || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || is_ascii_digit(c);
}
// Bytes that continue a number token past its digits: 5abc and 1.#INF are
// read whole.
constexpr auto kInNumber = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    t[c] = text::is_ascii_letter(ch) || is_ascii_digit(ch) || ch == '_' || ch == '.' || ch == '#';
  }
  return t;
}();

bool is_number_start(char c) {
  return is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

bool is_ascii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// The offending byte as the character with the same code point, quoted.
// Control, format and non-space separator characters are written as \u{..}
// so that the message stays readable.
std::string quote_char(unsigned char b) {
  switch (b) {
    case '\t':
      return "'\\t'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\\':
      return "'\\\\'";
    case '\'':
      return "'\\''";
    case 0:
      return "'\\0'";
    default:
      break;
  }
  if (b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD) return fmt::format("'\\u{{{:x}}}'", b);
  std::string out = "'";
  text::append_char(out, b);
  out += '\'';
  return out;
}

}  // namespace

std::string Parser::err(std::string_view detail, size_t at) const {
  at = std::min(at, n_);
  size_t line = 1 + static_cast<size_t>(std::count(p_, p_ + at, '\n'));
  return fmt::format("SavedVariables parse error at line {}: {}", line, detail);
}

void Parser::skip_comments() {
  while (pos_ + 1 < n_ && p_[pos_] == '-' && p_[pos_ + 1] == '-') {
    pos_ += 2;
    if (auto level = long_bracket_level(pos_)) {
      // A long comment; one that never closes runs to the end of the file.
      std::string_view body;
      if (!long_string(*level, body)) pos_ = n_;
    } else {
      const void* lf = std::memchr(p_ + pos_, '\n', n_ - pos_);
      pos_ = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p_) + 1 : n_;
    }
    skip_blanks();
  }
}

bool Parser::name(std::string_view& out) {
  if (at_end()) return fail("unexpected end of file", n_);
  if (!is_name_start(p_[pos_])) {
    return fail(
        fmt::format("unexpected character {}", quote_char(static_cast<unsigned char>(p_[pos_]))),
        pos_);
  }
  size_t start = pos_++;
  while (pos_ < n_ && is_name_char(p_[pos_])) ++pos_;
  out = std::string_view(p_ + start, pos_ - start);
  return true;
}

bool Parser::long_string(size_t level, std::string_view& out) {
  pos_ += level + 2;
  // A line break right after the opener is not part of the text.
  if (pos_ < n_ && p_[pos_] == '\r') {
    ++pos_;
    if (pos_ < n_ && p_[pos_] == '\n') ++pos_;
  } else if (pos_ < n_ && p_[pos_] == '\n') {
    ++pos_;
  }
  size_t body = pos_;
  for (size_t i = body; i < n_;) {
    const void* close = std::memchr(p_ + i, ']', n_ - i);
    if (!close) break;
    i = static_cast<size_t>(static_cast<const char*>(close) - p_);
    size_t j = i + 1;
    while (j < n_ && p_[j] == '=') ++j;
    if (j < n_ && p_[j] == ']' && j - i - 1 == level) {
      pos_ = j + 1;
      out = std::string_view(p_ + body, i - body);
      return true;
    }
    // The "=" run cannot hold a "]", so the next closer starts at j or later.
    i = j;
  }
  pos_ = n_;
  return fail("unterminated long string", n_);
}

std::string_view Parser::key_text(std::string_view raw) {
  const bool in_input = raw.data() != scratch_.data();
  if (is_ascii(raw) || text::is_valid_utf8(raw)) return in_input ? raw : store_.keep(raw);
  lossy_.clear();
  text::append_lossy(lossy_, raw);
  return store_.keep(lossy_);
}

bool Parser::quoted(std::string_view& out) {
  const char quote = p_[pos_++];
  const size_t start = pos_;
  {
    const char* const p = p_;
    const size_t n = n_;
    const size_t i = scan::to_quote_or_backslash(p, start, n, quote);
    pos_ = i;
    if (i < n && p[i] == quote) {
      pos_ = i + 1;
      out = std::string_view(p + start, i - start);
      return true;
    }
  }

  scratch_.assign(p_ + start, pos_ - start);
  while (true) {
    size_t run = pos_;
    pos_ = scan::to_quote_or_backslash(p_, pos_, n_, quote);
    scratch_.append(p_ + run, pos_ - run);
    if (pos_ >= n_) return fail("unterminated string", n_);
    if (p_[pos_++] == quote) {
      out = std::string_view(scratch_);
      return true;
    }
    if (pos_ >= n_) return fail("unterminated string", n_);
    char e = p_[pos_++];
    switch (e) {
      case 'a':
        scratch_ += '\a';
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'v':
        scratch_ += '\v';
        break;
      case '\r':
        // An escaped CR LF pair is one line break.
        scratch_ += '\n';
        if (pos_ < n_ && p_[pos_] == '\n') ++pos_;
        break;
      case 'x': {
        int hi = pos_ + 1 < n_ ? text::hex_value(p_[pos_]) : -1;
        int lo = pos_ + 1 < n_ ? text::hex_value(p_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) return fail("bad \\x escape", pos_);
        scratch_ += static_cast<char>(hi << 4 | lo);
        pos_ += 2;
        break;
      }
      case 'z':
        while (pos_ < n_ && is_blank(p_[pos_])) ++pos_;
        if (pos_ >= n_) return fail("unterminated string", n_);
        break;
      default:
        if (is_ascii_digit(e)) {
          unsigned v = static_cast<unsigned>(e - '0');
          for (int k = 0; k < 2 && pos_ < n_ && is_ascii_digit(p_[pos_]); ++k)
            v = v * 10 + static_cast<unsigned>(p_[pos_++] - '0');
          scratch_ += static_cast<char>(v & 0xFF);
        } else {
          // Line feeds, backslashes, quotes and any byte without a meaning of
          // its own stand for themselves.
          scratch_ += e;
        }
    }
  }
}

bool Parser::number(json::Value& out) {
  // Most numbers are short plain integers: read those at once.
  const char* const p = p_;
  const size_t n = n_;
  const bool negative = p[pos_] == '-';
  size_t i = pos_ + (negative ? 1 : 0);
  const size_t digits = i;
  uint64_t acc = 0;
  i = scan::digits(p, i, n, 18, acc);  // 18 digits always fit
  if (i > digits && (i >= n || !kInNumber[static_cast<unsigned char>(p[i])])) {
    pos_ = i;
    auto v = static_cast<int64_t>(acc);
    std::construct_at(&out, negative ? -v : v);  // `out` is null: nothing to release
    return true;
  }
  NumberToken t = read_number(std::string_view(p_, n_), pos_);
  if (!t.value) {
    return fail(fmt::format("bad number \"{}\"", std::string_view(p_ + pos_, t.end - pos_)), pos_);
  }
  pos_ = t.end;
  out = std::move(*t.value);
  return true;
}

bool Parser::word(json::Value& out) {
  // The words of a settings file, true, false and nil, at once: the whole
  // word, not the start of a longer name.
  const auto at = [&](std::string_view w) {
    const size_t end = pos_ + w.size();
    if (end > n_ || std::memcmp(p_ + pos_, w.data(), w.size()) != 0) return false;
    if (end < n_ && is_name_char(p_[end])) return false;
    pos_ = end;
    return true;
  };
  if (at("true")) {
    out = json::Value(true);
    return true;
  }
  if (at("false")) {
    out = json::Value(false);
    return true;
  }
  if (at("nil")) return true;  // `out` stays null
  std::string_view w;
  if (!name(w)) return false;
  if (w == "nil" || w == "inf" || w == "nan") {
    out = json::Value();
  } else if (w == "true") {
    out = json::Value(true);
  } else if (w == "false") {
    out = json::Value(false);
  } else {
    return fail(fmt::format("unexpected word {}", w), pos_);
  }
  return true;
}

bool Parser::value(json::Value& out) {
  skip();
  if (at_end()) return fail("unexpected end of file", n_);
  if (p_[pos_] == '{') return table(out);
  return plain_value(out);
}

bool Parser::plain_value(json::Value& out) {
  const char c = p_[pos_];
  if (is_number_start(c)) return number(out);
  if (c == '"' || c == '\'') {
    std::string_view raw;
    if (!quoted(raw)) return false;
    out = string_value(raw);
    return true;
  }
  if (c == '[') {
    auto level = long_bracket_level(pos_);
    if (!level) return fail("unexpected [", pos_);
    std::string_view raw;
    if (!long_string(*level, raw)) return false;
    out = string_value(raw);
    return true;
  }
  return word(out);
}

bool Parser::named_key(Key& key) {
  size_t end = pos_ + 1;
  while (end < n_ && is_name_char(p_[end])) ++end;
  std::string_view w(p_ + pos_, end - pos_);
  if (w == "nil" || w == "true" || w == "false") return false;
  // Only blanks may stand between the name and its "="; anything else makes
  // the name a value of its own.
  size_t eq = end;
  while (eq < n_ && is_blank(p_[eq])) ++eq;
  if (eq >= n_ || p_[eq] != '=' || (eq + 1 < n_ && p_[eq + 1] == '=')) return false;
  key = Key::of_text(w);
  pos_ = eq + 1;
  return true;
}

bool Parser::simple_key(Key& key) {
  // ["text"] = or [123] = with nothing else between: what every key the
  // game writes looks like. Anything else goes the general way, which reads
  // these forms the same.
  if (pos_ + 1 >= n_) return false;
  const char first = p_[pos_ + 1];
  const size_t start = pos_ + 2;
  size_t end;  // of the key expression, at its "]"
  if (first == '"') {
    bool beyond_ascii = false;
    const size_t q = scan::to_quote_or_backslash(p_, start, n_, '"', &beyond_ascii);
    if (q >= n_ || p_[q] != '"') return false;
    end = q + 1;
    if (!closes_key(end)) return false;
    const std::string_view raw(p_ + start, q - start);
    key = Key::of_text(beyond_ascii ? key_text(raw) : raw);
  } else if (is_ascii_digit(first)) {
    uint64_t v = 0;
    end = scan::digits(p_, start - 1, n_, 18, v);
    if (!closes_key(end)) return false;
    key = Key::of_integer(static_cast<int64_t>(v));
  } else {
    return false;
  }
  pos_ = end + 3;
  return true;
}

Key Parser::bracket_key() {
  const Key failed{kFailed, 0};
  ++pos_;  // "["
  skip();
  Key key;
  if (!at_end() && (p_[pos_] == '"' || p_[pos_] == '\'')) {
    // The usual case, a string key, goes straight to text.
    std::string_view raw;
    if (!quoted(raw)) return failed;
    key = Key::of_text(key_text(raw));
  } else {
    json::Value k;
    if (!value(k)) return failed;
    switch (k.kind()) {
      case json::Kind::Int:
        key = Key::of_integer(*k.as_int());
        break;
      case json::Kind::Double:
        key = Key::of_text(store_.keep(json::format_double(*k.as_double())));
        break;
      case json::Kind::String:
        key = Key::of_text(store_.keep(*k.as_string()));
        break;
      case json::Kind::Bool:
        key = Key::of_text(*k.as_bool() ? "true" : "false");
        break;
      default:
        key = Key::of_text("null");
        break;
    }
  }
  skip();
  if (at_end() || p_[pos_] != ']') {
    fail("expected ]", pos_);
    return failed;
  }
  ++pos_;
  skip();
  if (at_end() || p_[pos_] != '=') {
    fail("expected =", pos_);
    return failed;
  }
  ++pos_;
  return key;
}

bool Parser::table(json::Value& out) {
  if (++depth_ > MAX_DEPTH) return fail("too deeply nested", pos_);
  ++pos_;  // "{"
  const size_t base = entries_.size();
  const TextStore::Mark texts = store_.mark();
  int64_t next_index = 1;
  bool all_integers = true;  // of the entries kept
  while (true) {
    skip();
    if (at_end()) return fail("unterminated table", n_);
    char c = p_[pos_];
    if (c == '}') {
      ++pos_;
      break;
    }
    Key key;
    if (c == '[' && simple_key(key)) {
      // The game's own form, read at once.
    } else if (c == '[' && !long_bracket_level(pos_)) {
      key = bracket_key();
      if (key.text == kFailed) return false;
    } else if (!is_name_start(c) || !named_key(key)) {
      // Positional entries use up their index even when their value is nil.
      key = Key::of_integer(next_index++);
    }
    skip();
    if (at_end()) return fail("unexpected end of file", n_);
    if (p_[pos_] == '{') {
      // A table adds to entries_ while it is read: into a local first.
      json::Value t;
      if (!table(t)) return false;
      entries_.push_back(Entry{key, std::move(t)});
      all_integers = all_integers && !key.is_text();
    } else {
      // Anything else is read in place.
      Entry& e = entries_.emplace_back();
      e.key = key;
      if (!plain_value(e.value)) return false;
      // Nil entries are dropped.
      if (e.value.is_null()) {
        entries_.pop_back();
      } else {
        all_integers = all_integers && !key.is_text();
      }
    }
    skip();
    if (!at_end() && (p_[pos_] == ',' || p_[pos_] == ';')) ++pos_;
  }
  out = build_table(std::span<Entry>(entries_).subspan(base), all_integers, store_, tables_, tree_);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(base), entries_.end());
  store_.rewind(texts);
  --depth_;
  return true;
}

Checked<Globals> Parser::globals() {
  if (n_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  Globals out;
  while (true) {
    skip();
    if (at_end()) return out;
    std::string_view global;
    if (!name(global)) return Bad(error_);
    skip();
    if (at_end() || p_[pos_] != '=')
      return Bad(err(fmt::format("expected = after {}", global), pos_));
    ++pos_;
    json::Value v;
    if (!value(v)) return Bad(error_);
    out.insert_or_assign(std::string(global), std::move(v));
  }
}

Checked<Globals> parse(std::string_view bytes) {
  return Parser(bytes).globals();
}

}  // namespace luasv
