// Arbitrary bytes through the SavedVariables reader: it must return a value
// or an error, never crash, hang or run off the stack. What it returns must
// hold to the value model (valid UTF-8, JSON text that reads back equal).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"
#include "luasv/luasv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto globals = luasv::parse(bytes);
  if (!globals) {
    if (globals.error().text.rfind("SavedVariables parse error at line ", 0) != 0) std::abort();
    return 0;
  }
  std::vector<std::pair<std::string, json::Value>> members(globals->begin(), globals->end());
  json::Value all = json::Value::object(std::move(members));
  auto back = json::parse(json::to_string(all), {.max_depth = luasv::MAX_DEPTH + 1});
  if (!back || !(*back == all)) std::abort();
  return 0;
}
