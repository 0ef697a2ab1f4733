#include "platform/desktop.h"

#include <fmt/format.h>

namespace platform {

namespace {

Answer error(std::string text) {
  return {.ok = false, .json = json::to_string(json::Value(std::move(text)))};
}

}  // namespace

Answer unknown_command(std::string_view command) {
  return error(fmt::format("Quillory has no command {}.", command));
}

std::string bad_arguments_text(std::string_view command, std::string_view detail) {
  return fmt::format("The arguments of {} are not valid: {}.", command, detail);
}

Answer bad_arguments(std::string_view command, std::string_view detail) {
  return error(bad_arguments_text(command, detail));
}

}  // namespace platform
