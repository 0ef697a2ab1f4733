#pragma once
// The error-or-value type every fallible operation returns. The error of a
// Result is the short English sentence meant for the user, exactly as it
// will be shown; a Checked carries technical detail instead.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

template <class T>
using Result = std::expected<T, std::string>;

// Makes the error side of a Result: `return Err("No game folder.");`
inline std::unexpected<std::string> Err(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// What a reader or parser found wrong with its input, or why a step failed
// that no user asked for: technical detail for the diagnostic line, never a
// sentence to show. Its callers print it where it matters and answer the user
// with their own sentence.
struct Detail {
  std::string text;
  friend bool operator==(const Detail&, const Detail&) = default;
  friend bool operator==(const Detail& d, std::string_view text) { return d.text == text; }
  // Prints as its text on any output stream.
  template <class Stream>
  requires requires(Stream& out, std::string_view s) { out << s; }
  friend Stream& operator<<(Stream& out, const Detail& d) {
    out << std::string_view(d.text);
    return out;
  }
};

template <class T>
using Checked = std::expected<T, Detail>;

// Makes the error side of a Checked: `return Bad("expected ]");`
inline std::unexpected<Detail> Bad(std::string text) {
  return std::unexpected<Detail>(Detail{std::move(text)});
}

// Early return for Results (and any std::expected): evaluates to the value,
// or returns the error from the enclosing function.
#define TRY(...)                                                                    \
  ({                                                                                \
    auto&& qy_try_result_ = (__VA_ARGS__);                                          \
    if (!qy_try_result_) return std::unexpected(std::move(qy_try_result_).error()); \
    std::move(qy_try_result_).value();                                              \
  })
