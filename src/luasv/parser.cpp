#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "luasv/number.h"
#include "luasv/parser.h"
#include "text/text.h"

namespace luasv {
namespace {

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_name_start(char c) {
  return is_letter(c) || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || is_digit(c);
}
bool is_number_start(char c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.';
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
      if (!long_string(*level)) pos_ = n_;
    } else {
      const void* lf = std::memchr(p_ + pos_, '\n', n_ - pos_);
      pos_ = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p_) + 1 : n_;
    }
    skip_blanks();
  }
}

Checked<std::string_view> Parser::name() {
  if (at_end()) return Bad(err("unexpected end of file", n_));
  if (!is_name_start(p_[pos_])) {
    return Bad(err(
        fmt::format("unexpected character {}", quote_char(static_cast<unsigned char>(p_[pos_]))),
        pos_));
  }
  size_t start = pos_++;
  while (pos_ < n_ && is_name_char(p_[pos_])) ++pos_;
  return std::string_view(p_ + start, pos_ - start);
}

Checked<std::string_view> Parser::long_string(size_t level) {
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
      return std::string_view(p_ + body, i - body);
    }
    // The "=" run cannot hold a "]", so the next closer starts at j or later.
    i = j;
  }
  pos_ = n_;
  return Bad(err("unterminated long string", n_));
}

std::string_view Parser::key_text(std::string_view raw) {
  const bool in_input = raw.data() != scratch_.data();
  if (is_ascii(raw) || text::is_valid_utf8(raw)) return in_input ? raw : store_.keep(raw);
  lossy_.clear();
  text::append_lossy(lossy_, raw);
  return store_.keep(lossy_);
}

// The tree decodes ill-formed UTF-8 itself.
json::Value Parser::string_value(std::string_view raw) {
  return tree_.string(raw);
}

Checked<std::string_view> Parser::quoted() {
  const char quote = p_[pos_++];
  const size_t start = pos_;
  {
    const char* const p = p_;
    const size_t n = n_;
    size_t i = start;
    while (i < n && p[i] != quote && p[i] != '\\') ++i;
    pos_ = i;
    if (i < n && p[i] == quote) {
      pos_ = i + 1;
      return std::string_view(p + start, i - start);
    }
  }

  scratch_.assign(p_ + start, pos_ - start);
  auto unterminated = [&] { return Bad(err("unterminated string", n_)); };
  while (true) {
    size_t run = pos_;
    while (pos_ < n_ && p_[pos_] != quote && p_[pos_] != '\\') ++pos_;
    scratch_.append(p_ + run, pos_ - run);
    if (pos_ >= n_) return unterminated();
    if (p_[pos_++] == quote) return std::string_view(scratch_);
    if (pos_ >= n_) return unterminated();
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
        auto hex = [](char c) {
          return is_digit(c)                              ? c - '0'
                 : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                          : -1;
        };
        int hi = pos_ + 1 < n_ ? hex(p_[pos_]) : -1;
        int lo = pos_ + 1 < n_ ? hex(p_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) return Bad(err("bad \\x escape", pos_));
        scratch_ += static_cast<char>(hi << 4 | lo);
        pos_ += 2;
        break;
      }
      case 'z':
        while (pos_ < n_ && is_blank(p_[pos_])) ++pos_;
        if (pos_ >= n_) return unterminated();
        break;
      default:
        if (is_digit(e)) {
          unsigned v = static_cast<unsigned>(e - '0');
          for (int k = 0; k < 2 && pos_ < n_ && is_digit(p_[pos_]); ++k)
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

Checked<json::Value> Parser::number() {
  // Most numbers are short plain integers: read those at once.
  const char* const p = p_;
  const size_t n = n_;
  const bool negative = p[pos_] == '-';
  size_t i = pos_ + (negative ? 1 : 0);
  const size_t digits = i;
  const size_t stop = std::min(n, digits + 18);  // 18 digits always fit
  uint64_t acc = 0;
  while (i < stop && is_digit(p[i])) acc = acc * 10 + static_cast<uint64_t>(p[i++] - '0');
  if (i > digits && (i >= n || !(is_name_char(p[i]) || p[i] == '.' || p[i] == '#'))) {
    pos_ = i;
    auto v = static_cast<int64_t>(acc);
    return json::Value(negative ? -v : v);
  }
  NumberToken t = read_number(std::string_view(p_, n_), pos_);
  if (!t.value) {
    return Bad(
        err(fmt::format("bad number \"{}\"", std::string_view(p_ + pos_, t.end - pos_)), pos_));
  }
  pos_ = t.end;
  return std::move(*t.value);
}

Checked<json::Value> Parser::word() {
  std::string_view w = TRY(name());
  if (w == "nil" || w == "inf" || w == "nan") return json::Value();
  if (w == "true") return json::Value(true);
  if (w == "false") return json::Value(false);
  return Bad(err(fmt::format("unexpected word {}", w), pos_));
}

Checked<json::Value> Parser::value() {
  skip();
  if (at_end()) return Bad(err("unexpected end of file", n_));
  char c = p_[pos_];
  if (c == '"' || c == '\'') return string_value(TRY(quoted()));
  if (c == '{') return table();
  if (c == '[') {
    auto level = long_bracket_level(pos_);
    if (!level) return Bad(err("unexpected [", pos_));
    return string_value(TRY(long_string(*level)));
  }
  if (is_number_start(c)) return number();
  return word();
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

Checked<Key> Parser::bracket_key() {
  ++pos_;  // "["
  skip();
  Key key;
  if (!at_end() && (p_[pos_] == '"' || p_[pos_] == '\'')) {
    // The usual case, a string key, goes straight to text.
    key = Key::of_text(key_text(TRY(quoted())));
  } else {
    json::Value k = TRY(value());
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
  if (at_end() || p_[pos_] != ']') return Bad(err("expected ]", pos_));
  ++pos_;
  skip();
  if (at_end() || p_[pos_] != '=') return Bad(err("expected =", pos_));
  ++pos_;
  return key;
}

Checked<json::Value> Parser::table() {
  if (++depth_ > MAX_DEPTH) return Bad(err("too deeply nested", pos_));
  ++pos_;  // "{"
  const size_t base = entries_.size();
  const TextStore::Mark texts = store_.mark();
  int64_t next_index = 1;
  while (true) {
    skip();
    if (at_end()) return Bad(err("unterminated table", n_));
    char c = p_[pos_];
    if (c == '}') {
      ++pos_;
      break;
    }
    Key key;
    if (c == '[' && !long_bracket_level(pos_)) {
      key = TRY(bracket_key());
    } else if (!is_name_start(c) || !named_key(key)) {
      // Positional entries use up their index even when their value is nil.
      key = Key::of_integer(next_index++);
    }
    json::Value v = TRY(value());
    if (!v.is_null()) entries_.push_back(Entry{std::move(key), std::move(v)});
    skip();
    if (!at_end() && (p_[pos_] == ',' || p_[pos_] == ';')) ++pos_;
  }
  json::Value t = build_table(std::span<Entry>(entries_).subspan(base), store_, tables_, tree_);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(base), entries_.end());
  store_.rewind(texts);
  --depth_;
  return t;
}

Checked<Globals> Parser::globals() {
  if (n_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  Globals out;
  while (true) {
    skip();
    if (at_end()) return out;
    std::string_view global = TRY(name());
    skip();
    if (at_end() || p_[pos_] != '=')
      return Bad(err(fmt::format("expected = after {}", global), pos_));
    ++pos_;
    json::Value v = TRY(value());
    out.insert_or_assign(std::string(global), std::move(v));
  }
}

Checked<Globals> parse(std::string_view bytes) {
  return Parser(bytes).globals();
}

}  // namespace luasv
