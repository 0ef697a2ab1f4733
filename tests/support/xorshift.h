#pragma once
// A small, fixed random sequence for tests that try many generated inputs:
// the same inputs on every run, so a failure repeats.
#include <cstdint>

namespace testing_support {

struct Xorshift {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

}  // namespace testing_support
