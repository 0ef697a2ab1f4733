#pragma once
// The model picker's list and the check of a key the user typed, both one
// authenticated GET of the provider.
#include <string>
#include <string_view>
#include <vector>

#include "ai/errors.h"
#include "ai/provider.h"
#include "auth/auth.h"
#include "common/result.h"
#include "json/json.h"

namespace ai {

struct Model {
  std::string slug;
  std::string name;
  friend bool operator==(const Model&, const Model&) = default;
};
// [{"slug","name"}, ...]
std::string to_json(const std::vector<Model>& models);

// GET with the provider's credential: the answer's JSON value, or its
// failure as a record. The whole exchange has the read time-out; no head
// by then is a provider not reached. A body is read up to a cap (an
// error's smaller than a list's); one that fails counts as empty. No
// redirect is followed: the credential goes to the address asked and
// nowhere else.
Outcome<json::Value> get_json(const std::string& url, Provider p, std::string_view credential,
                              const Context& context);

// The models the assistant can use from a provider's list answer; an answer
// of another shape gives none.
std::vector<Model> read_models(Provider p, const json::Value& answer);

Outcome<std::vector<Model>> models(const auth::Auth& auth, Provider p, const Context& context);

// Whether the typed key looks like the provider's and the provider takes
// it; the error is the user's sentence.
Result<void> check_key(Provider p, std::string_view key, const Context& context);

}  // namespace ai
