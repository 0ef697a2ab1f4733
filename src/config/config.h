#pragma once
// Fixed facts about this build of the application.
#include <string_view>

namespace config {

inline constexpr std::string_view VERSION = "0.1.17";
// Reverse-domain identity; the last component of the data folder.
inline constexpr std::string_view IDENTIFIER = "com.talvon.desktop";

}  // namespace config
