#pragma once
// The pages' side of the application: calls from a page through the script
// message handler, answered once with an {"ok"} or {"err"} envelope; the
// shell's built-in commands the pages use; events and ordered channel
// messages handed to the page function with their JSON as an argument.
//
// `emit`, `channel`, `known` and channel sends may come from any thread; the
// rest belongs to the main thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "config/config.h"
#include "platform/desktop.h"
#include "platform/gtk/page.h"
#include "platform/gtk/queue.h"

namespace platform::gtk {

class Windows;
class PageChannel;

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  struct Setup {
    const config::Context* context = nullptr;
    const Hooks* hooks = nullptr;
    Windows* windows = nullptr;
    // Built-in commands that act on windows or ask for a folder go through
    // the desktop like any other caller's.
    Desktop* desktop = nullptr;
    Post post;
  };
  explicit Bridge(Setup setup);

  // A content manager that hands the page's calls to this.
  Object<WebKitUserContentManager> new_content();
  // Follows the page's loads: each new document starts without
  // subscriptions or channels.
  void attach(Page& page);
  // The window is gone, and its channels with it.
  void forget(const std::string& label);
  // The windows are going: nothing posted from now on reaches them.
  void detach();

  bool known(std::string_view label) const;
  void emit(std::optional<std::string> label, std::string_view event, std::string_view payload);
  std::shared_ptr<Channel> channel(const json::Value& arg, std::string_view window);

 private:
  struct Signals;
  struct Reply;
  friend class PageChannel;

  void on_call(Page& page, JSCValue* message, WebKitScriptMessageReply* reply);
  void committed(Page& page);
  Answer refused(CallFailure failure, const Page& page, std::string command,
                 std::string detail = {}) const;
  void call_builtin(Page& page, const config::BuiltinCommand& builtin, const json::Value& args,
                    const Responder& respond);
  void listen(Page& page, std::string_view command, const json::Value& args,
              const Responder& respond, bool on);
  void open_dialog(const Page& page, const json::Value& args, const Responder& respond);
  // Hands `message` to the page function of `label`'s page when that page
  // is still the one of `generation`.
  void deliver(std::string_view label, uint64_t generation, const std::string& message);
  void dispatch(Page& page, const std::string& message);
  std::optional<uint64_t> generation(std::string_view label) const;

  Setup setup_;
  std::thread::id main_thread_;

  // Shared with other threads: each page's load count and the channels
  // handed out for it.
  mutable std::mutex mu_;
  std::map<std::string, uint64_t, std::less<>> generations_;
  std::map<std::tuple<std::string, uint64_t, int64_t>, std::shared_ptr<PageChannel>> channels_;
};

}  // namespace platform::gtk
