// The names the pages may call and listen to. The front end's tests compare
// its own command members and event map with these files, so a name added,
// dropped or misspelt on either side fails one of the two suites.
#include <gtest/gtest.h>

#include "golden.h"
#include "json/json.h"
#include "shell/commands.h"
#include "shell/events.h"

namespace contract_test {
namespace {

TEST(Contract, Commands) {
  json::Writer w;
  w.begin_array();
  for (const auto& row : shell::COMMANDS) {
    w.begin_object();
    w.key("name").value(json::Value(row.name));
    w.key("run").value(json::Value(row.run == shell::Run::Inline ? "inline" : "task"));
    w.end_object();
  }
  w.end_array();
  expect_golden("commands", w.take());
}

TEST(Contract, Events) {
  json::Writer w;
  w.begin_array();
  for (auto name : shell::events::ALL) w.value(json::Value(name));
  w.end_array();
  expect_golden("events", w.take());
}

}  // namespace
}  // namespace contract_test
