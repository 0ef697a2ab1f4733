#pragma once
// Owning handles for the C objects of GLib and its family, defined once and
// used everywhere in the desktop backend: a counted reference (a GObject, or
// any type with an unref of its own: GBytes, WebKit's boxed types, libsoup's
// headers), a GError, and a g_malloc'd text.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

namespace platform::gtk {

// One counted reference. `adopt` takes over a reference the caller owns
// (what a *_new function returned); `release` hands it to a function that
// takes it over ("transfer full").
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
  T* release() { return std::exchange(p_, nullptr); }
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

// Takes a new widget (or other floating object) into our own keeping.
template <class T>
Object<T> ref_sink(T* p) {
  return Object<T>::adopt(static_cast<T*>(g_object_ref_sink(p)));
}

using Bytes = Ref<GBytes, g_bytes_unref>;
using ReplyRef = Ref<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using AppInfoRef = Ref<WebKitApplicationInfo, webkit_application_info_unref>;
using Headers = Ref<SoupMessageHeaders, soup_message_headers_unref>;

// Pass `out()` where a function wants GError**.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() {
    if (p_) g_error_free(p_);
  }

  GError** out() { return &p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool matches(GQuark domain, int code) const { return g_error_matches(p_, domain, code); }
  std::string message() const { return p_ ? p_->message : std::string(); }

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
