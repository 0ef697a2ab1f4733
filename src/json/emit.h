#pragma once
// The one formatting engine behind every JSON text this program writes: the
// value writers (compact, pretty, size only) and json::Writer. It is a
// template over where the bytes go, so measuring a text is the same code as
// writing it.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/repr.h"
#include "json/scan.h"
#include "text/text.h"

namespace json::emit {

// Appends to a string. It writes into spare room at the string's end and
// trims the string to what was written when it goes away, so most puts are
// a bounds check and a fixed-size copy.
class ToString {
 public:
  explicit ToString(std::string& out) : out_(out), pos_(out.size()) {}
  ToString(const ToString&) = delete;
  ToString& operator=(const ToString&) = delete;
  ~ToString() { finish(); }

  void put(char c) {
    *room(1) = c;
    ++pos_;
  }
  void put(std::string_view s) {
    char* to = room(s.size());
    if (s.size() <= 16) {
      copy_small(reinterpret_cast<unsigned char*>(to), s.data(), s.size());
    } else {
      std::memcpy(to, s.data(), s.size());
    }
    pos_ += s.size();
  }
  void fill(char c, size_t n) {
    std::memset(room(n), c, n);
    pos_ += n;
  }
  // Trims the spare room; the string is complete after this.
  void finish() { out_.resize(pos_); }
  // Starts again on an emptied string.
  void restart() { pos_ = out_.size(); }

 private:
  char* room(size_t n) {
    if (out_.size() - pos_ < n) grow(n);
    return out_.data() + pos_;
  }
  void grow(size_t n) {
    const size_t want = std::max(out_.size() * 2, pos_ + n + 256);
    out_.resize_and_overwrite(want, [](char*, size_t k) { return k; });
  }

  std::string& out_;
  size_t pos_;
};

// Counts what would have been appended.
struct Count {
  size_t n = 0;
  void put(char) { ++n; }
  void put(std::string_view s) { n += s.size(); }
  void fill(char, size_t k) { n += k; }
};

// For each byte: 0 when it stands for itself, else the letter after the
// backslash ('u' for the \u00XX form).
inline constexpr auto kEscapes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// The position of the next byte of s[from..] that needs an escape, or
// s.size(); eight bytes at a time.
inline size_t next_escape(std::string_view s, size_t from) {
  size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (const uint64_t stops = scan::string_stops(w)) return i + std::countr_zero(stops) / 8;
  }
  for (; i < s.size(); ++i) {
    if (kEscapes[static_cast<unsigned char>(s[i])] != 0) return i;
  }
  return s.size();
}

template <class Out>
void string(Out& out, std::string_view s) {
  out.put('"');
  size_t run = 0;
  for (size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
    out.put(s.substr(run, i - run));
    run = i + 1;
    const char e = kEscapes[static_cast<unsigned char>(s[i])];
    if (e != 'u') {
      const char pair[2] = {'\\', e};
      out.put(std::string_view(pair, 2));
    } else {
      const auto c = static_cast<unsigned char>(s[i]);
      const char seq[6] = {'\\', 'u', '0', '0', text::hex_digit(c >> 4), text::hex_digit(c)};
      out.put(std::string_view(seq, 6));
    }
  }
  out.put(s.substr(run));
  out.put('"');
}

// Shortest text that reads back to the same double, with ".0" added when it
// would otherwise read as an integer. Non-finite values are not in the
// model; they are written as null, the value they become.
inline std::string_view format_double(double d, char (&buf)[32]) {
  if (!std::isfinite(d)) return "null";
  auto r = std::to_chars(buf, buf + sizeof buf - 2, d);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  if (text.find_first_of(".e") == std::string_view::npos) {
    *r.ptr++ = '.';
    *r.ptr++ = '0';
  }
  return {buf, static_cast<size_t>(r.ptr - buf)};
}

template <class Out>
void number(Out& out, int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.put(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

template <class Out>
void number(Out& out, double d) {
  char buf[32];
  out.put(format_double(d, buf));
}

// Separators and indentation. `depth` is the nesting level of the container
// being filled.
enum class Style : uint8_t { Compact, Pretty };

template <class Out>
struct Layout {
  Out& out;
  Style style;

  void item(size_t depth, bool first) {
    if (!first) out.put(',');
    if (style == Style::Pretty) {
      out.put('\n');
      out.fill(' ', 2 * depth);
    }
  }
  void key(std::string_view k) {
    string(out, k);
    out.put(':');
    if (style == Style::Pretty) out.put(' ');
  }
  void close(size_t depth, bool empty, char bracket) {
    if (style == Style::Pretty && !empty) {
      out.put('\n');
      out.fill(' ', 2 * depth);
    }
    out.put(bracket);
  }
};

// Writes a whole value whose first byte goes where the layout stands now;
// `depth` is the nesting level the value sits at. Iterative: nesting costs
// heap, never stack.
template <class Out>
void value(Layout<Out>& layout, const Value& root, size_t depth = 0) {
  struct Frame {
    const Block* block;
    uint32_t next;
    bool object;
  };
  std::vector<Frame> stack;
  const Value* v = &root;
  for (;;) {
    // Write *v; containers open a frame.
    switch (Access::tag(*v)) {
      case tag::kNull:
        layout.out.put("null");
        break;
      case tag::kBool:
        layout.out.put(Access::scalar<uint8_t>(*v) != 0 ? std::string_view("true")
                                                        : std::string_view("false"));
        break;
      case tag::kInt:
        number(layout.out, Access::scalar<int64_t>(*v));
        break;
      case tag::kDouble:
        number(layout.out, Access::scalar<double>(*v));
        break;
      case tag::kArray:
      case tag::kObject: {
        const bool object = Access::tag(*v) == tag::kObject;
        layout.out.put(object ? '{' : '[');
        const Block* b = Access::block(*v);
        if (b == nullptr) {
          layout.out.put(object ? '}' : ']');
        } else {
          stack.push_back({b, 0, object});
        }
        break;
      }
      default:
        string(layout.out, Access::string(*v));
        break;
    }
    // Find the next value to write, closing finished containers.
    for (;;) {
      if (stack.empty()) return;
      Frame& f = stack.back();
      const size_t level = depth + stack.size();
      if (f.next == count_of(f.block)) {
        layout.close(level - 1, false, f.object ? '}' : ']');
        stack.pop_back();
        continue;
      }
      const uint32_t i = f.next++;
      layout.item(level, i == 0);
      if (f.object) {
        const Member& m = members_of(f.block)[i];
        layout.key(m.key());
        v = &m.value();
      } else {
        v = &values_of(f.block)[i];
      }
      break;
    }
  }
}

}  // namespace json::emit
