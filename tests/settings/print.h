#pragma once
// Readable failure messages for settings records: their compact form.
#include <ostream>

#include "settings/settings.h"

namespace settings {

inline void PrintTo(const Settings& s, std::ostream* os) {
  *os << to_compact(s);
  if (s.ai_mode) *os << " aiMode=" << *s.ai_mode;
}

}  // namespace settings
