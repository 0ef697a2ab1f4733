/*
 * Carries calls from the pages' script into the program, and events and channel messages back out.
 * A call is checked for address, shape and grant, then goes to a built-in command or to the
 * `invoke` hook, with a shared one-shot responder that brings the answer back to the main thread.
 * Outgoing JSON is validated on the sender's thread, posted, and handed to a single page function.
 * A generation number per page, raised on each committed load, ties channels to the document that
 * asked for them. It shares `mu_` with the channel table, while the listeners are used on the main
 * thread without a lock.
 */
#include "platform/gtk/bridge.h"

#include <fmt/format.h>

#include <atomic>

#include "common/diag.h"
#include "platform/gtk/pages.h"
#include "platform/gtk/windows.h"
#include "text/text.h"

namespace platform::gtk {

namespace {

// The name the pages post their calls to: window.webkit.messageHandlers.ipc.
constexpr const char* kHandler = "ipc";

// The page function: its argument `message` is the JSON text of one event or
// channel message.
constexpr std::string_view kPageFunction = "window.__quillory.dispatch(message)";

Answer null_answer() {
  return {.ok = true, .json = "null"};
}

// `answer.json` is pasted in as it stands, so it must already be JSON text: the null answer
// becomes {"ok":null}.
std::string envelope(const Answer& answer) {
  return fmt::format("{{\"{}\":{}}}", answer.ok ? "ok" : "err", answer.json);
}

// Payloads are spliced unescaped into a larger object, so they must parse as one complete value;
// `1,"seq":0` would otherwise add a member of its own.
bool is_json(std::string_view text) {
  return text::is_valid_utf8(text) && json::parse(text).has_value();
}

// The event name is encoded as a JSON string, the payload is not: `saved` with payload 3 gives
// {"event":"saved","payload":3}. The caller must have checked the payload first.
std::string event_message(std::string_view event, std::string_view payload) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}", json::to_string(json::Value(event)),
                     payload);
}

// A positive whole number under `key`, as the page's own ids are.
std::optional<int64_t> page_id(const json::Value& v, std::string_view key) {
  auto id = v[key].as_int();
  if (!id || *id <= 0) return std::nullopt;
  return id;
}

// A script message brings no button event to start the drag from, so the pointer's present root
// position and button 1 stand in for one.
void start_dragging(const Page& page) {
  GdkDisplay* display = gtk_widget_get_display(page.window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(page.window), 1, x, y, GDK_CURRENT_TIME);
}

void toggle_maximize(const Page& page) {
  GtkWindow* w = GTK_WINDOW(page.window);
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
}

}  // namespace

// ---- the toolkit's side ----

struct Bridge::Signals {
  // The page is identified by the content manager the message came through, not by anything the
  // message says. `windows` is null after detach().
  static gboolean script_message(WebKitUserContentManager* content, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto& self = *static_cast<Bridge*>(data);
    if (self.setup_.windows == nullptr) return TRUE;
    if (Page* page = self.setup_.windows->find(content)) self.on_call(*page, message, reply);
    return TRUE;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Commit is the moment the new document replaces the old. Acting on an earlier stage would cut
    // off a document that stays in place when the load fails.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& self = *static_cast<Bridge*>(data);
    if (self.setup_.windows == nullptr) return;
    if (Page* page = self.setup_.windows->find(view)) self.committed(*page);
  }

  static void dispatched(GObject* view, GAsyncResult* result, gpointer) {
    Error error;
    // The function's result is adopted only to be released; what matters here is the error, such
    // as an exception thrown in the page.
    const auto value = adopt(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, error.out()));
    if (error) diag::say("ipc: page function: {}", error.message());
  }
};

// ---- answers ----

// The page's pending promise. Answered on the main thread, once; a reply
// dropped unanswered is rejected rather than left hanging.
struct Bridge::Reply {
  // Set until the promise is settled; an empty `reply` tells the destructor that nothing is left
  // to do.
  ReplyRef reply;
  Object<JSCContext> context;
  std::string dropped;  // the rejection's text
  // Claimed by the first responder call, on whatever thread that happens, before the answer itself
  // reaches the main thread.
  std::atomic<bool> answered{false};

  // The handler's arguments are only borrowed for the length of the signal, so both objects get a
  // reference of their own here.
  Reply(WebKitScriptMessageReply* r, JSCContext* c, std::string dropped_text)
      : reply(ReplyRef::adopt(webkit_script_message_reply_ref(r))),
        context(ref(c)),
        dropped(std::move(dropped_text)) {}

  // Main thread only.
  void answer(const Answer& a) {
    if (!reply) return;
    const std::string text = envelope(a);
    // The envelope crosses as a JavaScript string, which the page has to parse. A refused call
    // therefore still resolves the promise, with "err" inside; only a dropped one rejects it.
    auto value = adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
    reply.reset();
    context.reset();
  }

  ~Reply() {
    if (!reply) return;
    // Dropped without an answer (a fault elsewhere), maybe on another
    // thread: the toolkit objects go back to the main thread to be
    // answered and let go of there.
    struct Left {
      ReplyRef reply;
      Object<JSCContext> context;
      std::string text;
    };
    // g_idle_add may be called from any thread and runs the callback on the main loop. `Left`
    // carries the references over, so none is released on this thread.
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Left> left(static_cast<Left*>(data));
          webkit_script_message_reply_return_error_message(left->reply.get(), left->text.c_str());
          return G_SOURCE_REMOVE;
        },
        new Left{std::move(reply), std::move(context), std::move(dropped)});
  }
};

Bridge::Bridge(Setup setup) : setup_(std::move(setup)), main_thread_(std::this_thread::get_id()) {}

Object<WebKitUserContentManager> Bridge::new_content() {
  auto content = adopt(webkit_user_content_manager_new());
  // The null world name registers the handler in the page's own script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandler,
                                                                         nullptr);
  // The signal's detail must equal the registered name. The connection holds a bare `this`, so the
  // bridge must outlive any content manager that can still emit.
  g_signal_connect(content.get(),
                   (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                   G_CALLBACK(Signals::script_message), this);
  return content;
}

// From here the label counts as known, even before a document has loaded; the first commit raises
// its generation from 0 to 1.
void Bridge::attach(Page& page) {
  g_signal_connect(page.view, "load-changed", G_CALLBACK(Signals::load_changed), this);
  std::lock_guard lock(mu_);
  generations_[page.label] = 0;
}

// Both tables change under one lock, so channel() cannot add an entry in between. A channel still
// held elsewhere finds no generation and reports PageGone.
void Bridge::forget(const std::string& label) {
  std::lock_guard lock(mu_);
  generations_.erase(label);
  std::erase_if(channels_, [&](const auto& c) { return std::get<0>(c.first) == label; });
}

// Callbacks and posted work test these pointers when they run, so work already queued is dropped
// too. They are read without `mu_`, hence main thread only.
void Bridge::detach() {
  setup_.windows = nullptr;
  setup_.desktop = nullptr;
}

bool Bridge::known(std::string_view label) const {
  std::lock_guard lock(mu_);
  return generations_.contains(label);
}

Answer Bridge::refused(CallFailure failure, const Page& page, std::string command,
                       std::string detail) const {
  return refuse(*setup_.hooks, {.failure = failure,
                                .command = std::move(command),
                                .window = page.label,
                                .detail = std::move(detail)});
}

void Bridge::on_call(Page& page, JSCValue* message, WebKitScriptMessageReply* reply) {
  // Each copy of the responder shares this slot, and the rejection goes out when the last copy is
  // gone. Its text is made now because the page may no longer exist by then.
  auto slot = std::make_shared<Reply>(
      reply, jsc_value_get_context(message),
      refusal_words(*setup_.hooks, {.failure = CallFailure::Dropped, .window = page.label}));
  Responder respond = [slot, post = setup_.post, main = main_thread_](Answer answer) {
    if (slot->answered.exchange(true)) {
      diag::say("ipc: a call was answered twice");
      return;
    }
    if (std::this_thread::get_id() == main) return slot->answer(answer);
    // The posted work owns the slot as well: if it is destroyed without running, the destructor
    // still rejects the promise.
    post([slot, answer = std::move(answer)] { slot->answer(answer); });
  };

  // Only the app's own pages may call; navigation elsewhere is refused, so
  // this holds unless something slipped past.
  const char* uri = webkit_web_view_get_uri(page.view);
  if (uri == nullptr || !is_app_address(uri)) {
    return respond(refused(CallFailure::ForeignPage, page, ""));
  }

  Chars text(jsc_value_to_json(message, 0));
  // Duplicate keys make the call unreadable, so {"cmd":"a","cmd":"b"} is refused instead of one of
  // the two being picked.
  auto parsed = text ? json::parse(text.get(), {.reject_duplicate_keys = true})
                     : Checked<json::Value>(Bad("not JSON"));
  auto command = parsed ? (*parsed)["cmd"].as_string() : std::nullopt;
  if (!command) return respond(refused(CallFailure::Unreadable, page, ""));
  const json::Value args = (*parsed)["args"];
  if (!args.is_object()) {
    return respond(refused(CallFailure::BadArguments, page, std::string(*command),
                           "they are not a JSON object"));
  }

  try {
    // Built-in names are taken out first, so the hook is not asked about them.
    if (auto builtin = builtin_name(*command)) return call_builtin(page, *builtin, args, respond);
    Call call{
        .command = std::string(*command), .args = args, .window = page.label, .respond = respond};
    const auto& invoke = setup_.hooks->invoke;
    // True from the hook means it has taken on the answer, perhaps for later through its copy of
    // `respond`; false leaves the refusal to this function.
    if (!invoke || !invoke(call)) {
      respond(refused(CallFailure::UnknownCommand, page, std::string(*command)));
    }
  } catch (const std::exception& e) {
    // An exception must not unwind into the toolkit's C code that called us. If the command had
    // already answered, the refusal below is merely logged as a second answer.
    diag::say("ipc: {}: {}", *command, e.what());
    respond(refused(CallFailure::Crashed, page, std::string(*command)));
  }
}

// ---- built-in commands ----

void Bridge::call_builtin(Page& page, const config::BuiltinCommand& builtin,
                          const json::Value& args, const Responder& respond) {
  const std::string name = fmt::format("plugin:{}|{}", builtin.group, builtin.command);
  // The grant is looked up by the calling page's own label and comes before any dispatch, so an
  // ungranted name is refused the same way whether or not it is implemented below.
  if (!granted(*setup_.context, page.label, builtin)) {
    return respond(refused(CallFailure::NotGranted, page, name));
  }
  const auto is = [&](std::string_view group, std::string_view command) {
    return builtin.group == group && builtin.command == command;
  };
  if (is("event", "listen")) return listen(page, name, args, respond, true);
  if (is("event", "unlisten")) return listen(page, name, args, respond, false);
  if (is("dialog", "open")) return open_dialog(page, args, respond);
  if (builtin.group == "window" && setup_.desktop != nullptr) {
    // The page acts on its own window only, whatever label it names.
    using Op = void (*)(Desktop&, const Page&);
    // Dragging and maximizing work on the GTK window directly; the rest go through the desktop by
    // label.
    const std::pair<std::string_view, Op> ops[] = {
        {"start_dragging", [](Desktop&, const Page& p) { start_dragging(p); }},
        {"internal_toggle_maximize", [](Desktop&, const Page& p) { toggle_maximize(p); }},
        {"show", [](Desktop& d, const Page& p) { d.show(p.label); }},
        {"hide", [](Desktop& d, const Page& p) { d.hide(p.label); }},
        {"set_focus", [](Desktop& d, const Page& p) { d.focus(p.label); }},
    };
    for (const auto& [command, op] : ops) {
      if (builtin.command != command) continue;
      op(*setup_.desktop, page);
      return respond(null_answer());
    }
  }
  // Granted, but not something this shell offers.
  respond(refused(CallFailure::UnknownCommand, page, name));
}

// Serves both commands, told apart by `on`. Unlistening an event or handler that was not
// registered changes nothing and still answers null.
void Bridge::listen(Page& page, std::string_view command, const json::Value& args,
                    const Responder& respond, bool on) {
  auto event = args["event"].as_string();
  if (!event || event->empty()) {
    return respond(
        refused(CallFailure::BadArguments, page, std::string(command), "event must be a name"));
  }
  auto handler = page_id(args, "handler");
  if (!handler) {
    return respond(refused(CallFailure::BadArguments, page, std::string(command),
                           "handler must be a whole number above 0"));
  }
  if (on) {
    page.listeners[std::string(*event)].insert(*handler);
  } else if (auto it = page.listeners.find(*event); it != page.listeners.end()) {
    it->second.erase(*handler);
    // emit() only asks whether the event has an entry, so the empty one must go. With handlers 3
    // and 5, removing 3 keeps the event coming and removing 5 ends it.
    if (it->second.empty()) page.listeners.erase(it);
  }
  respond(null_answer());
}

void Bridge::open_dialog(const Page& page, const json::Value& args, const Responder& respond) {
  const std::string name = "plugin:dialog|open";
  const json::Value& options = args["options"];
  if (!options.is_object()) {
    return respond(refused(CallFailure::BadArguments, page, name, "options must be an object"));
  }
  // Choosing a folder is all the pages ask of the dialog.
  if (options["directory"].as_bool() != true || options["multiple"].as_bool() == true) {
    return respond(refused(CallFailure::OneFolderOnly, page, name));
  }
  std::string title;
  // A missing or null title leaves the text empty; any other value that is not a string is
  // refused.
  if (const json::Value* t = options.find("title"); t != nullptr && !t->is_null()) {
    auto s = t->as_string();
    if (!s) {
      return respond(
          refused(CallFailure::BadArguments, page, name, "options.title must be a text"));
    }
    title = std::string(*s);
  }
  if (setup_.desktop == nullptr) return respond(null_answer());
  // The callback captures just the responder, not the page or the bridge, because the user may
  // answer long after either is gone. A cancelled dialog answers null.
  setup_.desktop->pick_folder(std::move(title), [respond](std::optional<std::string> folder) {
    respond(folder ? Answer{.ok = true, .json = json::to_string(json::Value(*folder))}
                   : null_answer());
  });
}

// ---- events ----

void Bridge::committed(Page& page) {
  // A new document: the old one's subscriptions and channels end with it.
  page.listeners.clear();
  std::lock_guard lock(mu_);
  // Erasing the channels is not enough, since a command may still hold one. A channel made under
  // generation 1 stops matching once a reload makes it 2.
  ++generations_[page.label];
  std::erase_if(channels_, [&](const auto& c) { return std::get<0>(c.first) == page.label; });
}

// The copy can be out of date as soon as the lock is released, which is why deliver() compares
// again on the main thread.
std::optional<uint64_t> Bridge::generation(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = generations_.find(label);
  if (it == generations_.end()) return std::nullopt;
  return it->second;
}

void Bridge::emit(std::optional<std::string> label, std::string_view event,
                  std::string_view payload) {
  if (!is_json(payload)) {
    diag::say("events: {}: the payload is not JSON", event);
    return;
  }
  // Posted even when already on the main thread, so listeners are looked up when the work runs,
  // not when the event was emitted. The weak pointer keeps queued events from prolonging the
  // bridge's life.
  setup_.post([weak = weak_from_this(), label = std::move(label), event = std::string(event),
               message = event_message(event, payload)] {
    auto self = weak.lock();
    if (!self || self->setup_.windows == nullptr) return;
    for (const auto& page : self->setup_.windows->all()) {
      if (label && page->label != *label) continue;
      if (page->listeners.contains(event)) self->dispatch(*page, message);
    }
  });
}

void Bridge::deliver(std::string_view label, uint64_t generation, const std::string& message) {
  // Commits are handled on this same thread, so the page cannot change between this check and the
  // dispatch.
  Page* page = setup_.windows ? setup_.windows->find(label) : nullptr;
  if (page == nullptr || this->generation(label) != generation) return;
  dispatch(*page, message);
}

void Bridge::dispatch(Page& page, const std::string& message) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // The key becomes the parameter name that kPageFunction uses, so the two must agree. Passing the
  // text as an argument avoids quoting it into script source; a GVariant string must be valid
  // UTF-8, which is_json() has ensured.
  g_variant_dict_insert(&dict, "message", "s", message.c_str());
  GVariant* args = g_variant_dict_end(&dict);
  const std::string function(kPageFunction);
  webkit_web_view_call_async_javascript_function(
      page.view, function.c_str(), static_cast<gssize>(function.size()), args, nullptr,
      "quillory://localhost/ipc", nullptr, Signals::dispatched, nullptr);
}

// ---- channels ----

class PageChannel : public Channel {
 public:
  // The bridge's table owns its channels, so a strong pointer back would form a cycle that keeps
  // both alive.
  PageChannel(std::weak_ptr<Bridge> bridge, std::string label, uint64_t generation, int64_t id)
      : bridge_(std::move(bridge)), label_(std::move(label)), generation_(generation), id_(id) {}

  std::expected<void, SendFailure> send(std::string json) override {
    if (!is_json(json)) {
      diag::say("ipc: channel {}: the message is not JSON", id_);
      return std::unexpected(SendFailure::NotJson);
    }
    auto bridge = bridge_.lock();
    if (!bridge || bridge->generation(label_) != generation_) {
      return std::unexpected(SendFailure::PageGone);
    }
    // Numbered and queued under one lock: the page puts them back in order
    // by number, and the queue keeps them in that order too.
    std::lock_guard lock(mu_);
    // A number is used up only after the checks above have passed, so a failed send leaves no gap.
    // The first message on channel 7 starts {"channel":7,"seq":0.
    const std::string message =
        fmt::format("{{\"channel\":{},\"seq\":{},\"payload\":{}}}", id_, next_seq_++, json);
    bridge->setup_.post([weak = bridge_, label = label_, generation = generation_, message] {
      if (auto self = weak.lock()) self->deliver(label, generation, message);
    });
    // Success means queued, not received: a reload before the work runs still drops the message.
    return {};
  }

 private:
  std::weak_ptr<Bridge> bridge_;
  std::string label_;
  uint64_t generation_;
  int64_t id_;
  std::mutex mu_;
  int64_t next_seq_ = 0;
};

std::shared_ptr<Channel> Bridge::channel(const json::Value& arg, std::string_view window) {
  // Only an object with the single member `channel` is accepted, such as {"channel":7}; other
  // arguments give null.
  if (!arg.is_object() || arg.size() != 1) return nullptr;
  auto id = page_id(arg, "channel");
  if (!id) return nullptr;
  std::lock_guard lock(mu_);
  auto gen = generations_.find(window);
  if (gen == generations_.end()) return nullptr;
  auto key = std::make_tuple(std::string(window), gen->second, *id);
  // Asking again for the same id in the same document returns the same object, so its numbering
  // goes on. A second object would start again at 0 and repeat numbers.
  auto& slot = channels_[key];
  if (!slot) {
    slot = std::make_shared<PageChannel>(weak_from_this(), std::string(window), gen->second, *id);
  }
  return slot;
}

}  // namespace platform::gtk
