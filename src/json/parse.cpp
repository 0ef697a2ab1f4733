// The strict JSON reader. One forward pass without recursion: open containers
// live on an explicit stack, their finished elements and members on two
// scratch vectors, and a container's block is built in one piece when it
// closes.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "json/arena.h"
#include "json/scan.h"
#include "text/text.h"

namespace json {

namespace {

using scan::kHigh;
using scan::string_stops;

using text::hex_value;
constexpr auto is_digit = text::is_ascii_digit;

// What each escape letter stands for, apart from \u; 0 for no escape.
constexpr auto kUnescaped = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

// A growable run of Values under construction. Its elements are
// moved into a block bytewise when their container closes (the
// representation holds no pointers into itself); whatever is left when
// reading fails is released normally.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    truncate(0);
    std::free(data_);
  }

  size_t size() const { return size_; }
  T* at(size_t i) { return data_ + i; }
  T& back() { return data_[size_ - 1]; }

  // A new element: null.
  T& push() {
    if (size_ == capacity_) grow();
    T* p = data_ + size_++;
    return *::new (static_cast<void*>(p)) T();
  }

  // Drops elements from `n` on.
  void truncate(size_t n) {
    for (size_t i = n; i < size_; ++i) data_[i].~T();
    size_ = n;
  }
  // Ends the elements from `n` on without releasing them: their owner is
  // now the block they were copied into.
  void forget_from(size_t n) { size_ = n; }

 private:
  void grow() {
    const size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    void* p = std::realloc(static_cast<void*>(data_), capacity * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The keys of the members being read, beside their values: a member's key
// shares bytes with its value, which is only written once read. Keys live
// in the tree's arena from the start and hold no count of their own.
using Keys = std::vector<KeyBits>;

class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), options_(options) {}

  Checked<Value> run();

 private:
  struct Frame {
    bool object;
    size_t start;  // first element or member of this container in scratch
  };

  // ---- errors ----
  std::unexpected<Detail> fail(std::string_view what, const char* at) const;
  std::unexpected<Detail> fail_eof(std::string_view what) const { return fail(what, end_); }

  void skip_ws() {
    const char* p = p_;
    while (p < end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    p_ = p;
  }

  bool skip_plain();
  Checked<std::string_view> string_text();
  Checked<std::string_view> escaped_text(const char* start, bool non_ascii);
  Checked<void> unicode_escape();
  Checked<char32_t> hex4(const char* at) const;
  std::string_view mended(std::string_view raw);
  Checked<Value*> member_key();
  Checked<void> number(Value& out);
  Checked<void> literal(std::string_view word);
  // Where the container now on top of the stack goes once it is complete.
  Value& slot_of_top(Value& root);
  void close_array(size_t start, Value& out);
  Checked<void> close_object(size_t start, Value& out);
  bool repeats_allowed(size_t start) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  const ParseOptions& options_;
  std::vector<Frame> frames_;
  // Declared first, so that it goes last: what the scratch runs below still
  // hold refers into its arena.
  ArenaBuilder tree_;
  Scratch<Value> values_;
  Scratch<Value> member_values_;
  Keys member_keys_;
  // Of the members, kept only for naming a duplicate when those are refused.
  std::vector<size_t> key_offsets_;
  std::string scratch_;
  std::string mended_;
};

std::unexpected<Detail> Parser::fail(std::string_view what, const char* at) const {
  size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < at; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  // Columns count characters; the one at fault is included, so an error at
  // the end of the text names the last character read (0 on an empty line).
  size_t column = at < end_ ? 1 : 0;
  for (const char* q = line_start; q < at; ++q) {
    column += (static_cast<unsigned char>(*q) & 0xC0) != 0x80;
  }
  return Bad(fmt::format("{} at line {} column {}", what, line, column));
}

Checked<Value> Parser::run() {
  Value root;
  Value* target = &root;  // the null slot the next value is read into
  skip_ws();
  for (;;) {
    // Read one value into *target, or open a container and go round for its
    // first element.
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    switch (*p_) {
      case '{':
      case '[': {
        const bool object = *p_ == '{';
        if (frames_.size() >= options_.max_depth) {
          return fail(fmt::format("nesting deeper than {} levels", options_.max_depth), p_);
        }
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          Access::init_block(*target, object ? tag::kObject : tag::kArray, nullptr);
          break;
        }
        frames_.push_back({object, object ? member_values_.size() : values_.size()});
        target = object ? TRY(member_key()) : &values_.push();
        continue;
      }
      case '"': {
        ++p_;
        tree_.string(*target, TRY(string_text()));
        break;
      }
      case 't':
        TRY(literal("true"));
        Access::init_scalar(*target, tag::kBool, uint8_t{1});
        break;
      case 'f':
        TRY(literal("false"));
        Access::init_scalar(*target, tag::kBool, uint8_t{0});
        break;
      case 'n':
        TRY(literal("null"));
        break;
      default:
        if (*p_ != '-' && !is_digit(*p_)) return fail("expected value", p_);
        TRY(number(*target));
        break;
    }

    // A value is complete: go on in the open container, closing containers
    // as their brackets come.
    for (;;) {
      skip_ws();
      if (frames_.empty()) {
        if (p_ != end_) return fail("trailing characters", p_);
        return root;
      }
      const Frame frame = frames_.back();
      const char close = frame.object ? '}' : ']';
      if (p_ == end_) {
        return fail_eof(frame.object ? "EOF while parsing an object" : "EOF while parsing a list");
      }
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == close) return fail("trailing comma", p_);
        target = frame.object ? TRY(member_key()) : &values_.push();
        break;
      }
      if (*p_ != close)
        return fail(frame.object ? "expected `,` or `}`" : "expected `,` or `]`", p_);
      ++p_;
      Value built;
      if (frame.object) {
        TRY(close_object(frame.start, built));
      } else {
        close_array(frame.start, built);
      }
      frames_.pop_back();
      slot_of_top(root) = std::move(built);
    }
  }
}

Value& Parser::slot_of_top(Value& root) {
  if (frames_.empty()) return root;
  return frames_.back().object ? member_values_.back() : values_.back();
}

Checked<void> Parser::literal(std::string_view word) {
  const char* start = p_;
  for (char c : word) {
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (*p_ != c) return fail("expected value", start);
    ++p_;
  }
  return {};
}

// Moves p_ to the next quote, backslash or control character (or the end)
// and tells whether the bytes passed include any beyond ASCII.
bool Parser::skip_plain() {
  const char* p = p_;
  const char* const end = end_;
  uint64_t high = 0;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (const uint64_t stops = string_stops(w)) {
      const int k = std::countr_zero(stops) / 8;
      high |= w & ((uint64_t{1} << (8 * k)) - 1);  // only the bytes before the stop
      p_ = p + k;
      return (high & kHigh) != 0;
    }
    high |= w;
    p += 8;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    high |= c;
  }
  p_ = p;
  return (high & kHigh) != 0;
}

// After the opening quote; leaves p_ after the closing one. The text is a
// view of the input when it needs no change, else of a scratch buffer that
// the next string reuses.
Checked<std::string_view> Parser::string_text() {
  const char* start = p_;
  const bool non_ascii = skip_plain();
  if (p_ == end_) return fail_eof("EOF while parsing a string");
  if (*p_ == '"') {
    const std::string_view raw(start, static_cast<size_t>(p_ - start));
    ++p_;
    return non_ascii ? mended(raw) : raw;
  }
  if (*p_ == '\\') return escaped_text(start, non_ascii);
  return fail("control character in a string", p_);
}

// Ill-formed UTF-8 is kept as U+FFFD rather than refused: saved game text
// is not always clean.
std::string_view Parser::mended(std::string_view raw) {
  if (text::is_valid_utf8(raw)) return raw;
  mended_.clear();
  text::append_lossy(mended_, raw);
  return mended_;
}

// A string with escapes, from its start; p_ is at the first backslash.
Checked<std::string_view> Parser::escaped_text(const char* start, bool non_ascii) {
  scratch_.assign(start, p_);
  for (;;) {
    if (p_ == end_) return fail_eof("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return non_ascii ? mended(scratch_) : std::string_view(scratch_);
    }
    if (c < 0x20) return fail("control character in a string", p_);
    if (c != '\\') {
      const char* run = p_;
      non_ascii |= skip_plain();
      scratch_.append(run, p_);
      continue;
    }
    ++p_;
    if (p_ == end_) return fail_eof("EOF while parsing a string");
    if (*p_ == 'u') {
      TRY(unicode_escape());
    } else if (const char plain = kUnescaped[static_cast<unsigned char>(*p_)]) {
      scratch_.push_back(plain);
    } else {
      return fail("invalid escape", p_);
    }
    ++p_;
  }
}

// p_ is at the "u"; leaves p_ at the last hex digit read.
Checked<void> Parser::unicode_escape() {
  char32_t u = TRY(hex4(p_ + 1));
  p_ += 4;
  if (u >= 0xD800 && u <= 0xDBFF && end_ - p_ >= 7 && p_[1] == '\\' && p_[2] == 'u') {
    // A high surrogate pairs with a low one right after it; anything else
    // is left for the next round, and a lone surrogate is no character.
    const char32_t low = TRY(hex4(p_ + 3));
    if (low >= 0xDC00 && low <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      p_ += 6;
    }
  }
  text::append_char(scratch_, u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
  return {};
}

Checked<char32_t> Parser::hex4(const char* at) const {
  char32_t u = 0;
  for (int i = 0; i < 4; ++i) {
    if (at + i == end_) return fail_eof("EOF while parsing a string");
    const int h = hex_value(at[i]);
    if (h < 0) return fail("invalid escape", at + i);
    u = (u << 4) | static_cast<char32_t>(h);
  }
  return u;
}

Checked<Value*> Parser::member_key() {
  if (p_ == end_) return fail_eof("EOF while parsing an object");
  if (*p_ != '"') return fail("key must be a string", p_);
  const char* at = p_;
  ++p_;
  const std::string_view k = TRY(string_text());
  member_keys_.push_back(tree_.key(k));
  Value& slot = member_values_.push();
  if (options_.reject_duplicate_keys) key_offsets_.push_back(static_cast<size_t>(at - begin_));
  skip_ws();
  if (p_ == end_) return fail_eof("EOF while parsing an object");
  if (*p_ != ':') return fail("expected `:`", p_);
  ++p_;
  skip_ws();
  return &slot;
}

// The hot loops here and in skip_ws and skip_plain work on local copies of
// the position: a char load may alias the member p_, which would otherwise
// be stored back before every byte read.
Checked<void> Parser::number(Value& out) {
  const char* p = p_;
  const char* const end = end_;
  const char* start = p;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return fail_eof("EOF while parsing a value");
  const char* int_start = p;
  uint64_t mantissa = 0;  // wraps past 19 digits; only used below that
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return fail("invalid number", p);
  } else if (is_digit(*p)) {
    for (; p < end && is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
  } else {
    return fail("invalid number", p);
  }
  const size_t int_digits = static_cast<size_t>(p - int_start);
  const char* frac_start = p;
  const char* frac_end = p;
  int64_t exponent = 0;
  bool is_float = false;
  if (p < end && *p == '.') {
    ++p;
    frac_start = p;
    if (p == end) return fail_eof("EOF while parsing a value");
    if (!is_digit(*p)) return fail("invalid number", p);
    for (; p < end && is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    frac_end = p;
    is_float = true;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative_exp = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exp = *p++ == '-';
    if (p == end) return fail_eof("EOF while parsing a value");
    if (!is_digit(*p)) return fail("invalid number", p);
    for (; p < end && is_digit(*p); ++p) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative_exp) exponent = -exponent;
    is_float = true;
  }
  p_ = p;

  if (!is_float && int_digits <= 19) {
    constexpr uint64_t kMaxPositive = INT64_MAX;
    if (!negative && mantissa <= kMaxPositive) {
      Access::init_scalar(out, tag::kInt, static_cast<int64_t>(mantissa));
      return {};
    }
    if (negative && mantissa <= kMaxPositive + 1) {
      // Two's complement: -2^63 fits.
      Access::init_scalar(out, tag::kInt, static_cast<int64_t>(0 - mantissa));
      return {};
    }
  }

  // Few enough digits for an exact integer and a power of ten that is exact
  // as a double: one multiplication or division rounds correctly (most
  // floats in saved data, like map positions, take this path).
  const size_t digits = int_digits + static_cast<size_t>(frac_end - frac_start);
  const int64_t scale = exponent - (frac_end - frac_start);
  if (digits <= 19 && mantissa <= (uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double d = static_cast<double>(mantissa);
    d = scale < 0 ? d / kPow10[-scale] : d * kPow10[scale];
    Access::init_scalar(out, tag::kDouble, negative ? -d : d);
    return {};
  }

  double d = 0;
  const auto r = std::from_chars(start, p, d);
  if (r.ec == std::errc()) {
    Access::init_scalar(out, tag::kDouble, d);
    return {};
  }
  // Out of range either way. The decimal magnitude of the first significant
  // digit tells a too-large number (an error) from one too small to hold
  // (zero, keeping the sign).
  int64_t magnitude = exponent;
  const char* first = int_start;
  while (first < int_start + int_digits && *first == '0') ++first;
  if (first < int_start + int_digits) {
    magnitude += static_cast<int64_t>(int_start + int_digits - first);
  } else {
    const char* f = frac_start;
    while (f < frac_end && *f == '0') ++f;
    magnitude -= static_cast<int64_t>(f - frac_start);
  }
  if (magnitude > 0) return fail("number out of range", start);
  Access::init_scalar(out, tag::kDouble, negative ? -0.0 : 0.0);
  return {};
}

void Parser::close_array(size_t start, Value& out) {
  tree_.array(out, values_.at(start), values_.size() - start);
  values_.forget_from(start);
}

Checked<void> Parser::close_object(size_t start, Value& out) {
  Value* values = member_values_.at(start);
  const KeyBits* keys = member_keys_.data() + start;
  const size_t n = member_values_.size() - start;
  auto key = [&](size_t i) { return Access::key_text(keys[i]); };
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i) sorted = key(i - 1) < key(i);
  if (sorted) {
    Block* b = tree_.allocate(n * sizeof(Member), checked_count(n));
    Member* to = members_of(b);
    for (size_t i = 0; i < n; ++i) tree_.member(&to[i], values[i], keys[i]);
    member_values_.forget_from(start);
    member_keys_.resize(start);
    tree_.object(out, b);
    if (options_.reject_duplicate_keys) key_offsets_.resize(start);
    return {};
  }
  // Sort stably by key; of equal keys the last one in the text stays.
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  auto same_key = [&](size_t i, size_t j) { return key(order[i]) == key(order[j]); };
  if (options_.reject_duplicate_keys && !repeats_allowed(start)) {
    // Name the repeat that comes first in the text.
    const size_t* offsets = key_offsets_.data() + start;
    size_t repeat = n;
    for (size_t i = 1; i < n; ++i) {
      if (same_key(i - 1, i) && (repeat == n || offsets[order[i]] < offsets[repeat])) {
        repeat = order[i];
      }
    }
    if (repeat != n) {
      return fail(fmt::format("duplicate key `{}`", key(repeat)), begin_ + offsets[repeat]);
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && same_key(i, i + 1)) continue;
    order[kept++] = order[i];
  }
  Block* b = tree_.allocate(kept * sizeof(Member), checked_count(kept));
  Member* to = members_of(b);
  for (size_t i = 0; i < kept; ++i) tree_.member(&to[i], values[order[i]], keys[order[i]]);
  member_values_.truncate(start);  // releases the values that lost to a later duplicate
  member_keys_.resize(start);
  if (options_.reject_duplicate_keys) key_offsets_.resize(start);
  tree_.object(out, b);
  return {};
}

// Whether the object being closed, whose members begin at `start`, is the
// one the options exempt: the value of the root object's member of that
// name. Its frame is still open, so the root's is the only one below it, and
// the key just before its own members is that of the root's member.
bool Parser::repeats_allowed(size_t start) const {
  const std::string_view name = options_.later_wins_under;
  if (name.empty() || frames_.size() != 2 || !frames_.front().object || start == 0) return false;
  return Access::key_text(member_keys_[start - 1]) == name;
}

}  // namespace

Checked<Value> parse(std::string_view text, const ParseOptions& options) {
  try {
    return Parser(text, options).run();
  } catch (const std::length_error&) {
    // Only a text of gigabytes holds a string or container past 2^32 - 1.
    return Bad("JSON value too large");
  }
}

}  // namespace json
