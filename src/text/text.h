#pragma once
// ASCII, Unicode and UTF-8 helpers. Texts are UTF-8 in std::string;
// characters are Unicode scalar values.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace text {

// ---- ASCII ----
// Formats from the game and from addons (extensions, keys, version parts)
// are ASCII by definition: these tests never take a non-ASCII character for
// a digit or a letter.

constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// "!" to "~": printable ASCII, the space excluded.
inline bool is_ascii_visible(char c) {
  return c > ' ' && c < 0x7f;
}

// 0-9, a-f, A-F; and their value, -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// 0-9 and a-f only: the hexadecimal digests and secrets the program writes.
inline bool is_lower_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
}

// The hexadecimal digit of a value 0-15, lower or upper case.
inline char hex_digit(unsigned v) {
  return "0123456789abcdef"[v & 15];
}
inline char hex_digit_upper(unsigned v) {
  return "0123456789ABCDEF"[v & 15];
}
inline bool is_ascii_alnum(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c);
}
// Every character of the text is an ASCII digit (true for an empty text).
inline bool all_ascii_digits(std::string_view s) {
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
// The text with its ASCII letters lower-cased; every other byte is kept.
std::string ascii_lower(std::string_view s);

// Equal after ASCII lower-casing.
bool ascii_iequals(std::string_view a, std::string_view b);

// Appends the ASCII digits at the start of `chars` to `out`, up to the first
// character that is not one; a start without digits appends nothing.
void leading_digits(std::string& out, std::string_view chars);

// ---- Unicode and UTF-8 ----

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// General category Cc: C0 controls, DEL and C1 controls.
inline bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Removes characters with the Unicode White_Space property at both ends.
std::string_view trim(std::string_view s);

// Unicode Alphabetic property.
bool is_alphabetic(char32_t c);
// General category Number (Nd, Nl, No).
bool is_number(char32_t c);

// Full Unicode lower-casing (root locale, multi-character mappings included).
std::string to_lower(std::string_view s);
// Full Unicode upper-casing, the same way ("ß" gives "SS").
std::string to_upper(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Appends `bytes` to `out` as UTF-8, each ill-formed sequence replaced by
// U+FFFD following the "maximal subpart" practice (C3 28 gives U+FFFD then
// "(").
void append_lossy(std::string& out, std::string_view bytes);
std::string decode_lossy(std::string_view bytes);

// The longest prefix of a valid UTF-8 text holding at most `max_chars`
// characters.
std::string_view truncate_chars(std::string_view s, size_t max_chars);

// Number of characters of a valid UTF-8 text.
size_t char_count(std::string_view s);

// Decodes the character at `pos` of a valid UTF-8 text and moves `pos` past
// it. Ill-formed input yields U+FFFD for its maximal subpart.
char32_t next_char(std::string_view s, size_t& pos);

// Appends the UTF-8 form of `c`.
void append_char(std::string& out, char32_t c);

// ---- quoted texts ----
// How a text from outside (an addon version, a name inside an archive)
// appears in an error message: between double quotes, with a backslash
// before '"' and '\', the control characters escaped ("\n", "\r",
// "\t", "\0", the others as "\u{1b}"), and each byte that is not part of
// a UTF-8 character as "\x{ff}". Nothing in it can end the quotes or the
// line early.
std::string quoted(std::string_view s);
// "[" and the quoted texts joined by ", ", then "]".
std::string quoted_list(std::span<const std::string> items);

}  // namespace text
