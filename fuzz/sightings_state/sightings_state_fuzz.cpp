// Arbitrary bytes through the delivery state reader. Whatever it accepts
// must write back in the one canonical form, read back as the same state,
// and every stored batch in it must halve without reading past its facts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sightings/delivery/batch.h"
#include "sightings/state.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_halves(const sightings::delivery::Batch& batch) {
  const size_t n = batch.size();
  auto halves = sightings::delivery::halve(batch, 1);
  if (n < 2) {
    check(!halves);
    return;
  }
  check(halves.has_value());
  check(halves->first.size() == n / 2 && halves->second.size() == n - n / 2);
  check(halves->first.body["facts"].size() == halves->first.size());
  check(halves->second.body["facts"].size() == halves->second.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto state = sightings::parse_state(text);
  if (!state) {
    check(!state.error().text.empty());
    return 0;
  }
  const std::string written = sightings::write_state(*state);
  const auto again = sightings::parse_state(written);
  check(again && *again == *state);
  check(sightings::write_state(*again) == written);

  for (const auto& [key, record] : state->delivery) {
    for (const auto& [slot, batches] : record.pending) {
      for (const auto& batch : batches) check_halves(batch);
    }
  }
  sightings::synced_for(std::nullopt, *state);
  return 0;
}
