#pragma once
// What the service accepted under one checkpoint slot: row key ->
// checkpoint value. A slot may keep hundreds of thousands of rows for the
// life of the program, so the usual value, a digest of 16 hexadecimal
// digits, is kept as its 8 bytes beside its key in one block of text, in
// key order: less memory than the state file spends on it. Rows accepted
// later, and any other value, wait in a small map beside it until they are
// many, and are then folded in.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace sightings {

class Checkpoints {
 public:
  Checkpoints() = default;
  Checkpoints(std::initializer_list<std::pair<std::string, json::Value>> entries);

  // Whether `key` is kept with exactly this value (JSON equality).
  bool holds(std::string_view key, const json::Value& value) const;
  bool contains(std::string_view key) const;
  // The value kept under `key`, if any.
  std::optional<json::Value> get(std::string_view key) const;
  void insert_or_assign(std::string_view key, const json::Value& value);

  size_t size() const;
  bool empty() const { return size() == 0; }
  // Every entry in byte order of the keys.
  void for_each(const std::function<void(std::string_view, const json::Value&)>& visit) const;
  // Appends the compact JSON object of the entries, keys in byte order, as
  // json::Writer would write it, without making a value per entry.
  void write_json(std::string& out) const;

  // The assignment `checkpoints[key] = value`.
  class Entry {
   public:
    Entry& operator=(const json::Value& value) {
      owner_.insert_or_assign(key_, value);
      return *this;
    }

   private:
    friend class Checkpoints;
    Entry(Checkpoints& owner, std::string_view key) : owner_(owner), key_(key) {}
    Checkpoints& owner_;
    std::string key_;
  };
  Entry operator[](std::string_view key) { return Entry(*this, key); }

  friend bool operator==(const Checkpoints& a, const Checkpoints& b);

  // Entries added in byte order of their keys, each key once, as a reader
  // of the state file meets them.
  void append_sorted(std::string_view key, const json::Value& value);
  // Room for that many entries with keys of that many bytes in all.
  void reserve(size_t entries, size_t key_bytes);

 private:
  // The packed entries are parallel arrays, 12 bytes beside each key: a
  // key ends where the next one starts.
  std::string_view key_of(size_t i) const {
    const size_t end = i + 1 < at_.size() ? at_[i + 1] : keys_.size();
    return {keys_.data() + at_[i], end - at_[i]};
  }
  // The place of `key` among the packed entries, if it is one of them.
  std::optional<size_t> packed(std::string_view key) const;
  // Appends a packed entry after the last; false when it does not fit.
  bool pack(std::string_view key, const json::Value& value);
  void fold();

  std::string keys_;               // the packed keys, one after another, ascending
  std::vector<uint32_t> at_;       // where each packed key starts in keys_
  std::vector<uint64_t> digests_;  // the value of each packed key, its 16 digits
  std::map<std::string, json::Value, std::less<>> more_;  // wins over a packed entry of its key
  size_t shadowed_ = 0;  // packed entries that more_ holds a newer value for
};

}  // namespace sightings
