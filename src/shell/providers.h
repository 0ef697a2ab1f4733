#pragma once
// The AI providers the assistant can use, by their exact ids.
#include <string>
#include <string_view>

#include "common/result.h"

namespace shell {

// The provider id itself; anything but the five ids is "Quillory doesn't
// know that AI.".
Result<std::string> provider_arg(std::string_view id);
// The provider's display name ("Claude" for "anthropic").
std::string_view provider_name(std::string_view id);

}  // namespace shell
