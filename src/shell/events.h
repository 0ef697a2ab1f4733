#pragma once
// The events the pages listen to, and the one way they are sent. A failed
// send is ignored by every sender: the pages refetch on their own timer.
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class Desktop;
}

namespace shell {

class App;

namespace events {

inline constexpr std::string_view SETTINGS_CHANGED = "settings-changed";
inline constexpr std::string_view ACCOUNT_CHANGED = "account-changed";
inline constexpr std::string_view SIGNIN_CHANGED = "signin-changed";
inline constexpr std::string_view OVERLAY_SHOWN = "overlay-shown";
inline constexpr std::string_view ADDONS_CHANGED = "addons-changed";
inline constexpr std::string_view WOW_DATA_CHANGED = "wow-data-changed";
inline constexpr std::string_view SYNC_STATUS_CHANGED = "sync-status-changed";
inline constexpr std::string_view BATTLENET_CHARACTERS_CHANGED = "battlenet-characters-changed";
inline constexpr std::string_view BATTLENET_RELINK_DUE = "battlenet-relink-due";
inline constexpr std::string_view UPDATE_READY = "update-ready";

inline constexpr std::string_view ALL[] = {
    SETTINGS_CHANGED,     ACCOUNT_CHANGED,  SIGNIN_CHANGED,      OVERLAY_SHOWN,
    ADDONS_CHANGED,       WOW_DATA_CHANGED, SYNC_STATUS_CHANGED, BATTLENET_CHARACTERS_CHANGED,
    BATTLENET_RELINK_DUE, UPDATE_READY,
};

}  // namespace events

// The one way events reach the pages; a module's context holds a copy.
class Events {
 public:
  explicit Events(std::shared_ptr<platform::Desktop> desktop) : desktop_(std::move(desktop)) {}
  // To every page; `payload` is JSON text ("null" when there is none). Never
  // waits: safe from any thread and under any lock.
  void emit(std::string_view event, std::string payload = "null") const;
  // To the page of one window only.
  void emit_to(std::string_view label, std::string_view event, std::string payload = "null") const;

 private:
  std::shared_ptr<platform::Desktop> desktop_;
};

}  // namespace shell
