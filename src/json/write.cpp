// The value writers and the streaming record writer, both on the engine of
// emit.h.
#include <cassert>

#include "json/emit.h"

namespace json {

namespace {

// The sink trims `out` when it goes, before `out` is handed on.
void write_styled(std::string& out, const Value& v, emit::Style style) {
  emit::ToString sink{out};
  emit::Layout<emit::ToString> layout{sink, style};
  emit::value(layout, v);
}

}  // namespace

void write(std::string& out, const Value& v) {
  write_styled(out, v, emit::Style::Compact);
}

std::string to_string(const Value& v) {
  std::string out;
  write_styled(out, v, emit::Style::Compact);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  write_styled(out, v, emit::Style::Pretty);
  return out;
}

size_t compact_size(const Value& v) {
  // The same layout code runs with a sink that counts, so the size follows the compact writer
  // without the text being built.
  emit::Count sink;
  emit::Layout<emit::Count> layout{sink, emit::Style::Compact};
  emit::value(layout, v);
  return sink.n;
}

std::string format_double(double d) {
  char buf[32];
  // The result is copied into a string because buf ends with this call.
  return std::string(emit::format_double(d, buf));
}

// ---- Writer ----

struct Writer::State {
  std::string out;
  emit::Style style;
  struct Level {
    bool object;
    bool empty = true;
  };
  std::vector<Level> levels;
  bool after_key = false;

  // Declaration order matters: sink refers to out, and layout to sink and style, so those must be
  // set up first.
  emit::ToString sink{out};  // finished by take()
  emit::Layout<emit::ToString> layout{sink, style};

  explicit State(emit::Style s) : style(s) {}

  // Separator and indentation before a value: none right after a key.
  void before_value() {
    // The key already wrote the separator for its pair, so its value adds none.
    if (after_key) {
      after_key = false;
      return;
    }
    // Top-level values get no separator.
    if (levels.empty()) return;
    assert(!levels.back().object && "a value inside an object needs a key first");
    layout.item(levels.size(), levels.back().empty);
    levels.back().empty = false;
  }
  void open(bool object) {
    // This must run before the push, as the separator belongs to the enclosing level.
    before_value();
    sink.put(object ? '{' : '[');
    levels.push_back({object});
  }
  void close(bool object) {
    assert(!levels.empty() && levels.back().object == object && !after_key);
    const Level level = levels.back();
    // Popping first makes levels.size() the depth of the bracket itself: closing an array inside
    // one object passes 1.
    levels.pop_back();
    layout.close(levels.size(), level.empty, object ? '}' : ']');
  }
};

Writer::Writer(Style style)
    : state_(std::make_shared<State>(style == Style::Pretty ? emit::Style::Pretty
                                                            : emit::Style::Compact)) {}

Writer& Writer::begin_object() {
  state_->open(true);
  return *this;
}

Writer& Writer::end_object() {
  state_->close(true);
  return *this;
}

Writer& Writer::begin_array() {
  state_->open(false);
  return *this;
}

Writer& Writer::end_array() {
  state_->close(false);
  return *this;
}

Writer& Writer::key(std::string_view k) {
  State& s = *state_;
  assert(!s.levels.empty() && s.levels.back().object && !s.after_key);
  // The key takes the place of an item in its object; after_key then stops before_value from
  // separating again.
  s.layout.item(s.levels.size(), s.levels.back().empty);
  s.levels.back().empty = false;
  // Keys are text like any other: ill-formed bytes are mended the same way.
  s.layout.key(Value(k).as_string().value_or(""));
  s.after_key = true;
  return *this;
}

Writer& Writer::value(const Value& v) {
  State& s = *state_;
  s.before_value();
  // The current depth is passed on so that a nested value is indented from where it stands.
  emit::value(s.layout, v, s.levels.size());
  return *this;
}

Writer& Writer::null() {
  return value(Value());
}

std::string Writer::take() {
  State& s = *state_;
  // The sink has to finish before out is moved away, and restart only once out is empty again.
  // Clearing the levels and after_key as well lets the same writer begin a new text.
  s.sink.finish();
  std::string out = std::move(s.out);
  s.out.clear();
  s.sink.restart();
  s.levels.clear();
  s.after_key = false;
  return out;
}

}  // namespace json
