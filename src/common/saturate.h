#pragma once
// Arithmetic on numbers that come from addon data: sums and differences
// stop at the type's limits instead of overflowing.
#include <concepts>
#include <limits>
#include <type_traits>

namespace sat {

template <std::integral T>
constexpr T add(T a, T b) {
  T r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  } else {
    return std::numeric_limits<T>::max();
  }
}

template <std::integral T>
constexpr T sub(T a, T b) {
  T r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  } else {
    return T{0};
  }
}

// An unsigned value as a signed one of the given type, stopping at its
// largest value: times and sizes are unsigned here, while JSON integers are
// signed 64-bit.
template <std::signed_integral S, std::unsigned_integral U>
constexpr S to_signed(U v) {
  constexpr auto max = static_cast<std::make_unsigned_t<S>>(std::numeric_limits<S>::max());
  return v > max ? std::numeric_limits<S>::max() : static_cast<S>(v);
}

}  // namespace sat
