// Writing, opening and saving the delivery state file, and its key forms.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "common/fd.h"
#include "common/saturate.h"
#include "crypto/crypto.h"
#include "files/held.h"
#include "sightings/state.h"
#include "sightings/values.h"
#include "text/text.h"

namespace sightings {

namespace {

void put(json::Writer& w, uint64_t n) {
  // The number is written as a signed integer because the reader takes it back through `as_int`
  // and refuses negative values.
  w.value(json::Value(sat::to_signed<int64_t>(n)));
}

void put(json::Writer& w, const RowValues& values) {
  w.begin_object();
  for (const auto& [key, v] : values) w.key(key).value(v);
  w.end_object();
}

template <class Values>
void put(json::Writer& w, const Keyed<Values>& slots) {
  // RowValues is itself a Keyed map, but overload resolution prefers the plain function above for
  // it, so the nesting ends there instead of coming back to this template.
  w.begin_object();
  for (const auto& [slot, values] : slots) {
    w.key(slot);
    put(w, values);
  }
  w.end_object();
}

void put(json::Writer& w, const delivery::Batch& b) {
  w.begin_object();
  w.key("body").value(b.body);
  w.key("checkpoints").begin_array();
  // Each checkpoint becomes a two-element array, [row key, value], the exact shape `checkpoint` in
  // the reader insists on. The array keeps the order of the rows, which pairs position i here with
  // fact i of the body.
  for (const auto& c : b.checkpoints) w.begin_array().value(c.key).value(c.value).end_array();
  w.end_array();
  w.key("created");
  put(w, b.created);
  w.end_object();
}

void put(json::Writer& w, const delivery::Delivery& d) {
  // The member names must match those `record` reads. A name changed on one side only would raise
  // no error: the reader ignores unknown keys and leaves the missing field at its default.
  w.begin_object();
  w.key("pending").begin_object();
  for (const auto& [slot, batches] : d.pending) {
    w.key(slot).begin_array();
    for (const auto& b : batches) put(w, b);
    w.end_array();
  }
  w.end_object();
  w.key("rejected");
  put(w, d.rejected);
  w.key("first_drop").value(d.first_drop);
  w.key("off_until");
  put(w, d.off_until);
  w.key("enough_until");
  put(w, d.enough_until);
  w.key("on_until");
  put(w, d.on_until);
  w.key("regular_pause");
  put(w, d.regular_pause);
  w.key("discovery_pause");
  put(w, d.discovery_pause);
  w.key("last_regular").value(d.last_regular);
  w.key("last_discovery").value(d.last_discovery);
  w.key("last_accepted");
  if (d.last_accepted) {
    put(w, *d.last_accepted);
  } else {
    // Null stands for never accepted, so that a stored 0 remains a time of its own;
    // `optional_time` makes the same distinction.
    w.null();
  }
  w.key("status").value(d.status);
  w.end_object();
}

// A new secret: 128 random bits as 32 lowercase hexadecimal digits.
Checked<std::string> new_secret() {
  const std::string bytes = TRY(crypto::random_bytes(16));
  return crypto::hex(bytes);
}

std::string last_error_text() {
  // errno names the cause only until a later call sets it again, so this belongs directly after
  // the failed call.
  return std::strerror(errno);
}

// The `sent` slots as JSON text: they hold every row ever accepted, and
// are written straight from their packed form.
std::string sent_text(const Keyed<Checkpoints>& slots) {
  size_t entries = 0;
  for (const auto& [slot, values] : slots) entries += values.size();
  std::string out;
  // 48 bytes an entry is only an estimate to limit regrowth; the text may turn out longer or
  // shorter. The 2 is for the outer braces.
  out.reserve(entries * 48 + 2);
  out += '{';
  bool first = true;
  for (const auto& [slot, values] : slots) {
    if (!first) out += ',';
    first = false;
    // The slot goes through the JSON printer so that quotes and control characters in it are
    // escaped.
    out += json::to_string(json::Value(slot));
    out += ':';
    values.write_json(out);
  }
  out += '}';
  return out;
}

}  // namespace

// The writer lays out the whole document with an empty `sent` object, and the packed slots are
// spliced into the finished text afterwards. This way the largest map never has to be turned into
// JSON values. The secret must stay the only member ahead of `sent`, since the search for the
// placeholder takes the first match.
std::string write_state(const State& s) {
  json::Writer w;
  w.begin_object();
  w.key("secret").value(s.secret);
  // A place held for the slots, filled in below.
  w.key("sent").begin_object().end_object();
  w.key("synced").begin_object();
  for (const auto& [key, seq] : s.synced) {
    w.key(key);
    put(w, seq);
  }
  w.end_object();
  w.key("wanted").begin_array();
  for (const int64_t id : s.wanted) w.value(id);
  w.end_array();
  w.key("wanted_at");
  put(w, s.wanted_at);
  w.key("known").begin_object();
  for (const auto& [scope, k] : s.known) {
    w.key(scope).begin_array();
    put(w, k.fetched);
    w.begin_array();
    for (const auto& id : k.ids) w.value(id);
    w.end_array();
    w.end_array();
  }
  w.end_object();
  w.key("paused_until");
  put(w, s.paused_until);
  w.key("delivery").begin_object();
  for (const auto& [key, d] : s.delivery) {
    w.key(key);
    put(w, d);
  }
  w.end_object();
  w.end_object();
  std::string text = w.take();
  // The first `"sent":{}` of the compact text is the member's own: the
  // secret before it is a string, whose quotes inside are escaped.
  static constexpr std::string_view kHeld = "\"sent\":{}";
  const size_t at = text.find(kHeld);
  // The placeholder is 9 characters long, so the replacement starts 7 after its beginning and
  // swaps just the two braces.
  text.replace(at + kHeld.size() - 2, 2, sent_text(s.sent));
  return text;
}

bool is_secret(std::string_view secret) {
  return is_lower_hex(secret, 32, 64);
}

Checked<State> open_state(const fs::path& archive) {
  const fs::path file = archive / STATE_FILE;
  State state;
  const auto folder = files::folder_of(archive.parent_path(), file);
  auto bytes = folder ? folder->read(STATE_FILE) : std::unexpected(folder.error());
  if (bytes) {
    state = TRY(parse_state(*bytes));
    // A state with a well-formed secret is returned without writing. With a malformed one,
    // everything else that was read is kept and only the secret is replaced further down.
    if (is_secret(state.secret)) return state;
  } else if (bytes.error() != std::errc::no_such_file_or_directory) {
    // Returning here, before the save below, is what protects an existing file that could not be
    // read from being overwritten by an empty state.
    return Bad(fmt::format("read {}: {}", file.string(), bytes.error().message()));
  }
  state.secret = TRY(new_secret());
  // The new secret must be on disk before anyone uses it: ids derived from an unsaved secret would
  // differ after the next start. A failed save therefore fails the opening too.
  TRY(save(archive, state));
  return state;
}

Checked<void> save(const fs::path& archive, const State& state) {
  const fs::path file = archive / STATE_FILE;
  const auto folder = files::folder_of(archive.parent_path(), file, files::Make::Yes);
  if (!folder) return Bad(fmt::format("open {}: {}", archive.string(), folder.error().message()));
  if (auto written = folder->write(STATE_FILE, write_state(state), files::Access::Private);
      !written) {
    return Bad(fmt::format("write {}: {}", file.string(), written.error().message()));
  }
  // The rename is only durable once the folder is: unlike the write itself,
  // a failure here is reported.
  if (::fsync(folder->fd()) != 0)
    return Bad(fmt::format("sync {}: {}", archive.string(), last_error_text()));
  return {};
}

std::string game_id(const std::optional<fs::path>& game) {
  const std::string path = game ? text::decode_lossy(game->native()) : std::string();
  // 16 digits keep 64 bits of the hash. The id is part of stored keys, so another length or text
  // form would orphan the existing entries.
  return crypto::sha256_hex(path).substr(0, 16);
}

std::string synced_key(std::string_view game_id, std::string_view install) {
  return fmt::format("{}:{}", game_id, install);
}

std::string delivery_key(std::string_view game_id, std::string_view owner) {
  return fmt::format("{}/{}", game_id, owner);
}

std::map<std::string, uint64_t> synced_for(const std::optional<fs::path>& game,
                                           const State& state) {
  // An empty install id gives the bare prefix with its colon, such as "0123456789abcdef:", which
  // every key of this folder starts with.
  const std::string prefix = synced_key(game_id(game), "");
  std::map<std::string, uint64_t> out;
  // The keys of one game folder lie together in the ordered map.
  for (auto it = state.synced.lower_bound(prefix);
       it != state.synced.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view install = std::string_view(it->first).substr(prefix.size());
    // All keys visited share the prefix, so their remainders ascend as well and the end of `out`
    // is the right hint.
    if (is_install_id(install)) out.emplace_hint(out.end(), install, it->second);
  }
  return out;
}

}  // namespace sightings
