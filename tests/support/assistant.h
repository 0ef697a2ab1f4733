#pragma once
// A registry with the assistant switch on. The program ships the switch off
// and its entry hands the registry that shipped switch; this is the one
// place that builds a registry with it on, for the tests of what lies
// behind it.
#include <utility>

#include "shell/registry.h"

namespace testing_support {

// `more` installed into a registry whose assistant switch is on.
inline shell::Install assistant_on(shell::Install more = {}) {
  return [more = std::move(more)](shell::Registry& r) {
    r.assistant(true);
    if (more) more(r);
  };
}

}  // namespace testing_support
