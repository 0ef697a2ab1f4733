#pragma once
// File work of the addon manager runs on the blocking pool; its caller
// waits for it.
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "rt/rt.h"

namespace addons {

// Runs a job that returns a Checked on the blocking pool and waits for it:
// the job's own result, or the pool's description of a job that threw.
template <class F>
auto on_pool(F&& f) -> std::invoke_result_t<F> {
  auto done = rt::blocking(std::forward<F>(f)).get();
  if (!done) return Bad(std::move(done).error());
  return std::move(*done);
}

}  // namespace addons
