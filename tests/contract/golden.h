#pragma once
// Golden files: what a backend writer produces for a fixed value, checked in
// beside the front end's types, which are checked against them in turn.
#include <string>
#include <string_view>

namespace contract_test {

// The JSON text re-indented for reading and review: a line per member and
// element. Only white space is added (never inside a text), so a file still
// shows the writer's exact keys, order and values.
std::string indented(std::string_view json);

// Fails the test unless app/src/shared/golden/<name>.json holds `json`
// (indented). With QY_UPDATE_GOLDEN=1 in the environment it writes the file
// instead.
void expect_golden(std::string_view name, std::string_view json);

}  // namespace contract_test
