// The records of the account side and their JSON forms.
#include <fmt/format.h>

#include "account/account.h"
#include "config/config.h"
#include "json/fields.h"
#include "text/text.h"

namespace account {

using json::optional_text;
using json::required_text;
using json::text_or_null;

namespace {

// A repeated key fails the parse, so a record with two "token" members is refused rather than one
// of them being picked.
Checked<json::Value> parse_strict(std::string_view bytes) {
  return json::parse(bytes, {.reject_duplicate_keys = true});
}

}  // namespace

std::string unreachable() {
  return fmt::format("Quillory can't reach {}. Check your connection.", config::MAKER_DOMAIN);
}

// read_saved reads these same keys back, so a key renamed here must be renamed there too. A
// missing battletag is written as null.
std::string to_json(const Saved& saved) {
  json::Writer w(json::Writer::Style::Pretty);
  w.begin_object();
  w.key("token").value(json::Value(saved.token));
  w.key("email").value(json::Value(saved.email));
  w.key("battletag").value(text_or_null(saved.battletag));
  w.key("savedAt").value(json::Value(static_cast<int64_t>(saved.saved_at)));
  w.key("site").value(json::Value(saved.site));
  w.end_object();
  return w.take();
}

Checked<Saved> read_saved(std::string_view bytes) {
  // The file is the program's own writing: bytes that are not UTF-8 are
  // damage, and a token read with them replaced would be another token.
  if (!text::is_valid_utf8(bytes)) return Bad("not UTF-8");
  const json::Value v = TRY(parse_strict(bytes));
  if (!v.is_object()) return Bad("not an object");
  Saved saved;
  saved.token = TRY(required_text(v, "token"));
  saved.email = TRY(required_text(v, "email"));
  saved.battletag = TRY(optional_text(v, "battletag"));
  saved.saved_at = TRY(json::required_seconds(v, "savedAt"));
  // The site may be absent, and the record then keeps the default of Saved; a site that is present
  // but is, say, a number refuses the whole record.
  if (const json::Value* site = v.find("site")) {
    auto s = site->as_string();
    if (!s) return Bad("`site` is not a text");
    saved.site = std::string(*s);
  }
  return saved;
}

// The token stays out of this form, which is what the account commands answer to the pages.
std::string to_json(const AccountStatus& status) {
  json::Writer w;
  w.begin_object();
  w.key("signedIn").value(json::Value(status.signed_in));
  w.key("email").value(text_or_null(status.email));
  w.key("battletag").value(text_or_null(status.battletag));
  w.end_object();
  return w.take();
}

// Empty texts are left to the callers: a sign-in refuses an empty email, while the account check
// keeps the saved one.
Checked<AccountInfo> read_account_info(const json::Value& v) {
  if (!v.is_object()) return Bad("the account is not an object");
  AccountInfo info;
  info.email = TRY(required_text(v, "email"));
  info.battletag = TRY(optional_text(v, "battletag"));
  return info;
}

Checked<AccountInfo> read_account_info(std::string_view bytes) {
  return read_account_info(TRY(parse_strict(bytes)));
}

// Token and account come from one answer, and either being unreadable fails the whole, so no token
// is returned without its account.
Checked<Issued> read_issued(std::string_view bytes) {
  auto redeemed = TRY(handoff::read_redeemed(bytes, "account"));
  return Issued{.token = std::move(redeemed.token),
                .account = TRY(read_account_info(redeemed.member))};
}

// Gives "invalid_code" for {"error":{"code":"invalid_code"}}. A body that does not parse, or whose
// code is not a text, gives an empty string, which redeem reports with the status as a general
// failure.
std::string error_code(std::string_view body) {
  const auto v = json::parse(body);
  if (!v) return {};
  if (auto code = (*v)["error"]["code"].as_string()) return std::string(*code);
  return {};
}

}  // namespace account
