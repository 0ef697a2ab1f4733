#pragma once
// Typed getters over one object of a document the maker publishes (the
// manifest, a file listing). Each error names the key and what was wrong,
// for the diagnostic of whoever reads the document.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "json/json.h"

namespace addons {

class Fields {
 public:
  Fields(const json::Value& object, std::string_view what) : object_(object), what_(what) {}

  // Absent: none. Present: must be of `kind`.
  Checked<const json::Value*> optional(std::string_view key, json::Kind kind) const {
    const json::Value* v = object_.find(key);
    if (v == nullptr) return nullptr;
    if (v->kind() != kind) return Bad(fmt::format("{} `{}`: wrong type", what_, key));
    return v;
  }
  Checked<const json::Value*> required(std::string_view key, json::Kind kind) const {
    const json::Value* v = TRY(optional(key, kind));
    if (v == nullptr) return Bad(fmt::format("{} `{}`: missing", what_, key));
    return v;
  }
  Checked<std::string> text(std::string_view key) const {
    return std::string(*TRY(required(key, json::Kind::String))->as_string());
  }
  // Integers that json::parse could not hold as int64 arrive as floats and
  // are refused with every other float.
  Checked<uint64_t> size(std::string_view key) const {
    const int64_t n = *TRY(required(key, json::Kind::Int))->as_int();
    if (n < 0) return Bad(fmt::format("{} `{}`: negative", what_, key));
    return static_cast<uint64_t>(n);
  }
  Checked<bool> flag(std::string_view key) const {
    const json::Value* v = TRY(optional(key, json::Kind::Bool));
    return v != nullptr && *v->as_bool();
  }
  Checked<std::vector<std::string>> texts(std::string_view key) const {
    std::vector<std::string> out;
    for (const json::Value& v : TRY(required(key, json::Kind::Array))->as_array()) {
      if (!v.is_string()) return Bad(fmt::format("{} `{}`: wrong type in the list", what_, key));
      out.emplace_back(*v.as_string());
    }
    return out;
  }

 private:
  const json::Value& object_;
  std::string_view what_;
};

}  // namespace addons
