#pragma once
// Owning handles for the C objects of GLib and its family, defined once:
// a reference to a GObject (or any ref-counted type with its own unref), a
// GError, and a g_malloc'd string.
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace platform::gtk {

// One counted reference. `adopt` takes over a reference the caller owns
// (what a *_new function returned); `ref` adds one of its own.
template <class T, void (*Unref)(T*)>
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* p) { return Ref(p); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) Unref(std::exchange(p_, nullptr));
  }

 private:
  explicit Ref(T* p) : p_(p) {}
  T* p_ = nullptr;
};

template <class T>
inline void unref_object(T* p) {
  g_object_unref(p);
}

template <class T>
using Object = Ref<T, unref_object<T>>;

template <class T>
Object<T> adopt(T* p) {
  return Object<T>::adopt(p);
}

// Takes a reference of our own to an object we were only lent.
template <class T>
Object<T> ref(T* p) {
  return Object<T>::adopt(static_cast<T*>(g_object_ref(p)));
}

// Pass `out(err)` where a function wants GError**.
class Error {
 public:
  GError** out() { return reinterpret_cast<GError**>(&p_); }
  explicit operator bool() const { return p_ != nullptr; }
  std::string message() const { return p_ ? p_->message : std::string(); }
  const GError* get() const { return p_; }
  ~Error() {
    if (p_) g_error_free(p_);
  }

 private:
  GError* p_ = nullptr;
};

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using Chars = std::unique_ptr<char, GFree>;

// A g_malloc'd text as a std::string (empty for null).
inline std::string take_chars(char* p) {
  Chars owned(p);
  return p ? std::string(p) : std::string();
}

}  // namespace platform::gtk
