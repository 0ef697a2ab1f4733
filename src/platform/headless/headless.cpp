/*
 * Implements the platform in memory: calls on it change plain records or queue work, and driving
 * methods feed events into the application's hooks. One mutex guards the shared state and is not
 * recursive, so hooks, handlers and posted work are copied or moved out under the lock and run
 * after it is released; they can then call back in. Configured failures are looked up before an
 * operation takes effect. Posted work waits in a queue until run_pending or pump_until runs it on
 * the calling thread. Build comes before run_loop, which creates the configured windows and runs
 * setup.
 */
#include "platform/headless/headless.h"

#include <fmt/format.h>

#include <algorithm>

namespace platform::headless {

// Each call has its own mutex, as the answer may be given on a different thread from the one that
// polls here.
bool PendingCall::answered() const {
  std::lock_guard lock(mu_);
  return answer_.has_value();
}

std::optional<Answer> PendingCall::answer() const {
  std::lock_guard lock(mu_);
  return answer_;
}

// Holds a reference to the platform, so it must not outlive it. Messages are stored in the
// platform's channel table under the id, and two channel objects with the same id append to the
// same list.
class Headless::HeadlessChannel : public Channel {
 public:
  HeadlessChannel(Headless& owner, int64_t id) : owner_(owner), id_(id) {}
  std::expected<void, SendFailure> send(std::string json) override {
    std::lock_guard lock(owner_.mu_);
    // A failing send records nothing, so channel_messages shows only what was accepted.
    if (auto code = owner_.failing<SendFailure>(Op::ChannelSend)) return std::unexpected(*code);
    owner_.channels_[id_].second.push_back(std::move(json));
    return {};
  }

 private:
  Headless& owner_;
  int64_t id_;
};

Headless::Headless() : main_thread_(std::this_thread::get_id()) {}

Headless::~Headless() = default;

// ---- Platform ----

std::expected<void, StartFailure> Headless::build(const config::Context& context, Hooks hooks) {
  std::lock_guard lock(mu_);
  // On failure the context and hooks of an earlier build stay as they were.
  if (auto code = failing<StartFailure>(Op::Build)) return std::unexpected(*code);
  context_ = context;
  hooks_ = std::move(hooks);
  return {};
}

void Headless::run_loop() {
  // Copied out first because create_window takes the lock itself, and calling it with the lock
  // held would deadlock.
  std::vector<config::WindowConfig> to_build;
  {
    std::lock_guard lock(mu_);
    if (context_) {
      for (const auto& w : context_->windows) {
        if (w.create) to_build.push_back(w);
      }
    }
  }
  for (const auto& w : to_build) create_window(w.label, {.visible = w.visible});
  // Returns once setup has run instead of blocking. Work that setup posts stays queued until the
  // caller pumps it.
  if (auto setup = hooks().setup) setup();
}

void Headless::post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_all();
}

bool Headless::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// ---- windows ----

void Headless::window_op(Op op, std::string_view verb, std::string_view label,
                         const std::function<void(WindowState&)>& change) {
  // The change runs with the lock held, so it must touch the state directly and not call locking
  // methods. An unknown label or a failing operation is ignored silently, and the log gets a line
  // only when the change was applied.
  std::lock_guard lock(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.first == label; });
  if (it == windows_.end() || failures_.contains(op)) return;
  change(it->second);
  window_log_.push_back(fmt::format("{} {}", verb, label));
}

std::optional<bool> Headless::window_query(Op op, std::string_view label,
                                           const std::function<bool(const WindowState&)>& read) {
  std::lock_guard lock(mu_);
  // Unknown windows and failing queries give the same empty result, which differs from a real
  // false.
  if (failures_.contains(op)) return std::nullopt;
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.first == label; });
  if (it == windows_.end()) return std::nullopt;
  return read(it->second);
}

bool Headless::has_window(std::string_view label) {
  return window(label).has_value();
}

void Headless::show(std::string_view label) {
  window_op(Op::Show, "show", label, [](WindowState& w) { w.visible = true; });
}

void Headless::hide(std::string_view label) {
  window_op(Op::Hide, "hide", label, [](WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

void Headless::unminimize(std::string_view label) {
  window_op(Op::Unminimize, "unminimize", label, [](WindowState& w) { w.minimized = false; });
}

void Headless::focus(std::string_view label) {
  window_op(Op::Focus, "focus", label, [&](WindowState& w) {
    // One window has the focus at a time; the lock is held here.
    for (auto& [l, other] : windows_) other.focused = false;
    w.focused = true;
  });
}

std::optional<bool> Headless::is_visible(std::string_view label) {
  return window_query(Op::IsVisible, label, [](const WindowState& w) { return w.visible; });
}

std::optional<bool> Headless::is_minimized(std::string_view label) {
  return window_query(Op::IsMinimized, label, [](const WindowState& w) { return w.minimized; });
}

std::optional<bool> Headless::is_focused(std::string_view label) {
  return window_query(Op::IsFocused, label, [](const WindowState& w) { return w.focused; });
}

// Windows lose the focus but keep their visible flag; hiding the application is recorded in the
// counter and the log.
void Headless::hide_app() {
  std::lock_guard lock(mu_);
  if (failures_.contains(Op::HideApp)) return;
  ++app_hidden_;
  for (auto& [l, w] : windows_) w.focused = false;
  window_log_.push_back("hide app");
}

// ---- events and channels ----

void Headless::emit_all(std::string_view event, std::string payload) {
  std::lock_guard lock(mu_);
  if (failures_.contains(Op::Emit)) return;
  events_.push_back({.target = "", .name = std::string(event), .payload = std::move(payload)});
}

// The label is not checked against the windows, so an event for one that does not exist is still
// recorded.
void Headless::emit_to(std::string_view label, std::string_view event, std::string payload) {
  std::lock_guard lock(mu_);
  if (failures_.contains(Op::Emit)) return;
  events_.push_back(
      {.target = std::string(label), .name = std::string(event), .payload = std::move(payload)});
}

json::Value Headless::open_channel(std::string_view window) {
  std::lock_guard lock(mu_);
  // Ids count up from 1 and are not reused, so the first channel is passed as {"channel": 1}.
  const int64_t id = next_channel_++;
  channels_[id] = {std::string(window), {}};
  return json::Value::object({{"channel", json::Value(id)}});
}

std::shared_ptr<Channel> Headless::channel(const json::Value& arg, std::string_view window) {
  auto id = arg["channel"].as_int();
  // The argument must be an object with exactly this one integer member; an extra key makes it no
  // channel.
  if (!arg.is_object() || arg.size() != 1 || !id) return nullptr;
  std::lock_guard lock(mu_);
  auto it = channels_.find(*id);
  // A channel belongs to the window it was opened for: id 1 opened for "main" gives null when
  // "settings" asks for it.
  if (it == channels_.end() || it->second.first != window) return nullptr;
  return std::make_shared<HeadlessChannel>(*this, *id);
}

std::vector<std::string> Headless::channel_messages(const json::Value& channel) const {
  std::lock_guard lock(mu_);
  auto id = channel["channel"].as_int();
  if (!id) return {};
  auto it = channels_.find(*id);
  return it == channels_.end() ? std::vector<std::string>{} : it->second.second;
}

// ---- tray, hotkeys, dialog, opener, exit ----

std::expected<void, TrayFailure> Headless::set_tray(Tray tray) {
  std::lock_guard lock(mu_);
  if (auto code = failing<TrayFailure>(Op::Tray)) return std::unexpected(*code);
  tray_ = std::move(tray);
  return {};
}

std::expected<void, HotkeyFailure> Headless::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(mu_);
  // The configured failure comes before the duplicate check, so it is also what a repeated hotkey
  // reports.
  if (auto code = failing<HotkeyFailure>(Op::RegisterHotkey)) return std::unexpected(*code);
  if (std::find(hotkeys_.begin(), hotkeys_.end(), hotkey) != hotkeys_.end()) {
    return std::unexpected(HotkeyFailure::AlreadyRegistered);
  }
  hotkeys_.push_back(hotkey);
  return {};
}

void Headless::unregister_hotkeys() {
  std::lock_guard lock(mu_);
  hotkeys_.clear();
}

void Headless::pick_folder(std::string, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> choice;
  {
    std::lock_guard lock(mu_);
    // The choice is fixed when the dialog is asked for; changing it before the callback runs has
    // no effect on this request. The callback is posted, so it does not run inside this call.
    choice = folder_choice_;
  }
  post([done = std::move(done), choice] { done(choice); });
}

std::expected<void, OpenFailure> Headless::open_url(std::string_view url) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mu_);
    if (auto code = failing<OpenFailure>(Op::OpenUrl)) return std::unexpected(*code);
    // Recorded only when the open succeeds, and before the handler runs, so the handler already
    // finds the address in opened_urls().
    opened_.emplace_back(url);
    handler = url_handler_;
  }
  // Outside the lock: the handler may call back into the platform.
  if (handler) handler(std::string(url));
  return {};
}

void Headless::on_open_url(std::function<void(const std::string& url)> handler) {
  std::lock_guard lock(mu_);
  url_handler_ = std::move(handler);
}

void Headless::exit(int code) {
  std::lock_guard lock(mu_);
  // The first exit code stands: exit(0) followed by exit(3) leaves 0.
  if (!exit_code_) exit_code_ = code;
}

void Headless::restart() {
  std::lock_guard lock(mu_);
  // Off the main thread it is the caller's fault, and is not counted.
  if (std::this_thread::get_id() == main_thread_) ++restarts_;
}

// ---- failures ----

void Headless::set_failure(Op op, int code) {
  std::lock_guard lock(mu_);
  failures_[op] = code;
}

void Headless::fail(Op op) {
  set_failure(op, 0);
}
void Headless::fail(StartFailure code) {
  set_failure(Op::Build, static_cast<int>(code));
}
void Headless::fail(TrayFailure code) {
  set_failure(Op::Tray, static_cast<int>(code));
}
void Headless::fail(HotkeyFailure code) {
  set_failure(Op::RegisterHotkey, static_cast<int>(code));
}
void Headless::fail(OpenFailure code) {
  set_failure(Op::OpenUrl, static_cast<int>(code));
}
void Headless::fail(SendFailure code) {
  set_failure(Op::ChannelSend, static_cast<int>(code));
}

void Headless::heal(Op op) {
  std::lock_guard lock(mu_);
  failures_.erase(op);
}

// ---- the loop ----

size_t Headless::run_pending() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

bool Headless::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so a condition that already holds succeeds even with a zero
    // timeout. It is called without the lock and may use the public accessors.
    if (done()) return true;
    // The deadline is looked at between items only; an item that runs long is not interrupted.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::function<void()> work;
    {
      std::unique_lock lock(mu_);
      // Short waits: `done` may turn true without anything being posted.
      cv_.wait_for(lock, 5ms, [&] { return !queue_.empty(); });
      if (!queue_.empty()) {
        work = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    // One item per round, so the condition is tested after each and the rest stays queued once it
    // holds. The function is empty when the wait ended without work.
    if (work) work();
  }
}

// ---- driving ----

Hooks Headless::hooks() const {
  std::lock_guard lock(mu_);
  return hooks_;
}

std::shared_ptr<PendingCall> Headless::invoke(std::string_view command, std::string_view args_json,
                                              std::string_view window) {
  auto pending = std::make_shared<PendingCall>();
  {
    std::lock_guard lock(mu_);
    // Kept even after the answer arrives, so double_answers() can look at every call made so far.
    calls_.push_back(pending);
  }
  // Shares ownership of the call, so an answer that comes after the waiting side gave up still has
  // a place to go. It also uses the platform, which must outlive it.
  Responder respond = [pending, this](Answer answer) {
    {
      std::lock_guard lock(pending->mu_);
      // Only the first answer is stored; later ones just raise the count.
      if (++pending->answers_ == 1) pending->answer_ = std::move(answer);
    }
    cv_.notify_all();
  };
  const Hooks hooks = this->hooks();
  // Captures locals by reference, so it is for use within this function only, unlike the
  // responder, which is copied into the call.
  const auto refuse_with = [&](CallFailure failure, std::string detail) {
    respond(refuse(hooks, {.failure = failure,
                           .command = std::string(command),
                           .window = std::string(window),
                           .detail = std::move(detail)}));
  };
  // A repeated key such as {"a":1,"a":2} is refused as bad arguments and does not reach the
  // command handler.
  auto args = json::parse(args_json, {.reject_duplicate_keys = true});
  if (!args) {
    refuse_with(CallFailure::BadArguments, args.error().text);
    return pending;
  }
  if (!args->is_object()) {
    refuse_with(CallFailure::BadArguments, "they are not a JSON object");
    return pending;
  }
  Call call{.command = std::string(command),
            .args = std::move(*args),
            .window = std::string(window),
            .respond = respond};
  // A false result means the handler did not take the command. A handler that answers and still
  // returns false would produce a second answer.
  if (!hooks.invoke || !hooks.invoke(call)) refuse_with(CallFailure::UnknownCommand, "");
  return pending;
}

std::optional<Answer> Headless::wait(const std::shared_ptr<PendingCall>& call,
                                     std::chrono::milliseconds timeout) {
  // Running out of time leaves the call pending; it can be answered later and waited for again.
  if (!pump_until([&] { return call->answered(); }, timeout)) return std::nullopt;
  return call->answer();
}

std::optional<Answer> Headless::call(std::string_view command, std::string_view args_json,
                                     std::string_view window, std::chrono::milliseconds timeout) {
  return wait(invoke(command, args_json, window), timeout);
}

bool Headless::request_close(std::string_view label) {
  if (!has_window(label)) return false;
  WindowEvent event{.kind = WindowEvent::Kind::CloseRequested};
  // Runs unlocked, so the handler may hide or query the window while it decides. It keeps the
  // window by setting prevent_close on the event.
  if (auto handler = hooks().on_window_event) handler(label, event);
  if (event.prevent_close) return true;
  std::lock_guard lock(mu_);
  std::erase_if(windows_, [&](const auto& w) { return w.first == label; });
  window_log_.push_back(fmt::format("destroy {}", label));
  return false;
}

void Headless::second_launch(std::vector<std::string> args, std::string cwd) {
  if (auto handler = hooks().on_second_instance) handler(args, cwd);
}

void Headless::reopen() {
  if (auto handler = hooks().on_run_event) handler(RunEvent::Reopen);
}

bool Headless::select_tray_item(std::string_view id) {
  std::function<void(std::string_view)> on_item;
  {
    std::lock_guard lock(mu_);
    if (!tray_) return false;
    // Copied so that the handler runs unlocked and may replace the tray. The id is passed on
    // without a check against the menu, and true means only that a tray exists.
    on_item = tray_->on_item;
  }
  if (on_item) on_item(id);
  return true;
}

bool Headless::press_hotkey(const Hotkey& hotkey, KeyState state) {
  {
    std::lock_guard lock(mu_);
    // An unregistered hotkey gives false and calls nothing. A registered one gives true even when
    // no hook is set.
    if (std::find(hotkeys_.begin(), hotkeys_.end(), hotkey) == hotkeys_.end()) return false;
  }
  if (auto handler = hooks().on_hotkey) handler(hotkey, state);
  return true;
}

void Headless::set_folder_choice(std::optional<std::string> choice) {
  std::lock_guard lock(mu_);
  folder_choice_ = std::move(choice);
}

// ---- window state controls ----

void Headless::create_window(std::string_view label, WindowState state) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.first == label; });
  // An existing window gets the new state in place: no second entry, no change of order and no log
  // line.
  if (it != windows_.end()) {
    it->second = state;
    return;
  }
  windows_.emplace_back(std::string(label), state);
  window_log_.push_back(fmt::format("create {}", label));
}

// Overwrites the whole state without a log line and ignores an unknown label. Focus is not made
// exclusive here, so two windows can be set as focused.
void Headless::set_window(std::string_view label, WindowState state) {
  std::lock_guard lock(mu_);
  for (auto& [l, w] : windows_) {
    if (l == label) w = state;
  }
}

// Drops the window with no close event and no log line, unlike request_close().
void Headless::remove_window(std::string_view label) {
  std::lock_guard lock(mu_);
  std::erase_if(windows_, [&](const auto& w) { return w.first == label; });
}

std::optional<WindowState> Headless::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  for (const auto& [l, w] : windows_) {
    if (l == label) return w;
  }
  return std::nullopt;
}

std::vector<std::string> Headless::window_labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [l, w] : windows_) out.push_back(l);
  return out;
}

// ---- records ----

std::optional<config::Context> Headless::context() const {
  std::lock_guard lock(mu_);
  return context_;
}

// Returns a snapshot; events emitted afterwards do not show up in it.
std::vector<Event> Headless::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Event> Headless::events_named(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void Headless::clear_events() {
  std::lock_guard lock(mu_);
  events_.clear();
}

std::vector<std::string> Headless::window_log() const {
  std::lock_guard lock(mu_);
  return window_log_;
}

void Headless::clear_window_log() {
  std::lock_guard lock(mu_);
  window_log_.clear();
}

std::optional<Tray> Headless::tray() const {
  std::lock_guard lock(mu_);
  return tray_;
}

std::vector<Hotkey> Headless::hotkeys() const {
  std::lock_guard lock(mu_);
  return hotkeys_;
}

std::vector<std::string> Headless::opened_urls() const {
  std::lock_guard lock(mu_);
  return opened_;
}

int Headless::app_hidden() const {
  std::lock_guard lock(mu_);
  return app_hidden_;
}

std::optional<int> Headless::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

int Headless::restarts() const {
  std::lock_guard lock(mu_);
  return restarts_;
}

int Headless::double_answers() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& c : calls_) {
    // Taken inside the platform's lock. The responder releases the call's mutex without taking the
    // platform's, so the two cannot deadlock.
    std::lock_guard call_lock(c->mu_);
    // Counts calls, not surplus answers: one call answered three times adds 1.
    if (c->answers_ > 1) ++n;
  }
  return n;
}

}  // namespace platform::headless
