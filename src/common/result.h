#pragma once
// The error-or-value type every fallible operation returns. The error is the
// short English sentence meant for the user, exactly as it will be shown.
#include <expected>
#include <string>
#include <utility>

template <class T>
using Result = std::expected<T, std::string>;

// Makes the error side of a Result: `return Err("No game folder.");`
inline std::unexpected<std::string> Err(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// Early return for Results (and any std::expected): evaluates to the value,
// or returns the error from the enclosing function.
#define TRY(...)                                                         \
  ({                                                                     \
    auto&& qy_try_result_ = (__VA_ARGS__);                               \
    if (!qy_try_result_) return std::unexpected(std::move(qy_try_result_).error()); \
    std::move(qy_try_result_).value();                                   \
  })
