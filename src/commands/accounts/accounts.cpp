#include "commands/accounts/accounts.h"


#include <nlohmann/json.hpp>

#include "commands/accounts/token_protection.h"
#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "platform/platform.h"

namespace corvalith::commands::accounts {

namespace stdfs = std::filesystem;

std::string_view to_text(AccountType t) { return t == AccountType::Microsoft ? "MICROSOFT" : "OFFLINE"; }

std::string_view to_text(AuthState s) {
  switch (s) {
    case AuthState::Authenticated: return "authenticated";
    case AuthState::Expired: return "expired";
    case AuthState::Offline: return "offline";
  }
  return "offline";
}

std::string_view display_name(AccountType t) { return t == AccountType::Microsoft ? "Microsoft" : "Offline"; }

namespace {

// Enumerations are exact strings, case included.
template <class E, size_t N>
Result<E> read_enum(const jr::Node& n, const std::pair<std::string_view, E> (&values)[N]) {
  if (n.kind != jr::Node::Kind::String) {
    std::string names;
    for (size_t i = 0; i < N; ++i) names += (i ? " or `" : "`") + std::string(values[i].first) + "`";
    return Error{jr::at(n, "invalid type: " + jr::describe(n) + ", expected one of " + names)};
  }
  for (const auto& [text, value] : values)
    if (n.text == text) return value;
  std::string names;
  for (size_t i = 0; i < N; ++i) names += (i ? (i + 1 == N ? " or `" : ", `") : "`") + std::string(values[i].first) + "`";
  return Error{jr::at(n, "unknown variant `" + n.text + "`, expected " + names)};
}

constexpr std::pair<std::string_view, AccountType> kTypes[] = {{"MICROSOFT", AccountType::Microsoft},
                                                               {"OFFLINE", AccountType::Offline}};
constexpr std::pair<std::string_view, AuthState> kStates[] = {{"authenticated", AuthState::Authenticated},
                                                              {"expired", AuthState::Expired},
                                                              {"offline", AuthState::Offline}};

Result<time::SysTime> read_time(const jr::Node& n) {
  CV_ASSIGN(std::string text, jr::read_string(n));
  auto t = time::parse_rfc3339(text);
  if (!t) return Error{jr::at(n, "invalid value: " + jr::describe(n) + ", expected an RFC 3339 date-time")};
  return *t;
}

template <class T, class F>
std::function<Status(const jr::Node&)> into(T& out, F read) {
  return [&out, read](const jr::Node& n) -> Status {
    auto v = read(n);
    if (!v) return std::move(v).take_error();
    out = std::move(v).value();
    return {};
  };
}

template <class T, class F>
std::function<Status(const jr::Node&)> into_optional(std::optional<T>& out, F read) {
  return [&out, read](const jr::Node& n) -> Status {
    if (n.kind == jr::Node::Kind::Null) {
      out.reset();
      return {};
    }
    auto v = read(n);
    if (!v) return std::move(v).take_error();
    out = std::move(v).value();
    return {};
  };
}

Result<AccountProfile> read_profile(const jr::Node& n) {
  AccountProfile p;
  jr::ObjectReader r(n, "struct AccountProfile");
  r.required("username", p.username);
  r.required("uuid", p.uuid);
  r.optional("skinUrl", p.skin_url);
  r.optional("capeUrl", p.cape_url);
  r.optional("activeSkinUrl", p.active_skin_url);
  CV_TRY(r.finish());
  return p;
}

Result<AccountTokens> read_tokens(const jr::Node& n) {
  AccountTokens t;
  jr::ObjectReader r(n, "struct AccountTokens");
  r.required("refreshToken", t.refresh_token);
  r.required("accessToken", t.access_token);
  r.custom("expiresAt", true, into(t.expires_at, [](const jr::Node& v) {
             return jr::read_signed(v, INT64_MIN, INT64_MAX, "i64");
           }));
  CV_TRY(r.finish());
  return t;
}

Result<Account> read_account(const jr::Node& n) {
  Account a;
  jr::ObjectReader r(n, "struct Account");
  r.required("id", a.id);
  r.custom("type", true, into(a.type, [](const jr::Node& v) { return read_enum(v, kTypes); }));
  r.custom("profile", true, into(a.profile, read_profile));
  r.custom("authState", true, into(a.auth_state, [](const jr::Node& v) { return read_enum(v, kStates); }));
  r.custom("tokens", false, into_optional(a.tokens, read_tokens));
  r.custom("createdAt", true, into(a.created_at, read_time));
  r.custom("lastUsedAt", false, into_optional(a.last_used_at, read_time));
  CV_TRY(r.finish());
  return a;
}

}  // namespace

Result<AccountsData> read_accounts_data(const jr::Node& node) {
  if (node.kind != jr::Node::Kind::Object && node.kind != jr::Node::Kind::Array)
    return Error{jr::at(node, "invalid type: " + jr::describe(node) + ", expected struct AccountsData")};
  AccountsData d;
  jr::ObjectReader r(node, "struct AccountsData");
  r.optional("activeAccountId", d.active_account_id);
  r.custom_defaulted("accounts", into(d.accounts, [](const jr::Node& v) {
                       return jr::read_list<Account>(v, read_account);
                     }));
  CV_TRY(r.finish());
  return d;
}

Result<AccountsData> parse_accounts_data(std::string_view text) {
  auto tree = jr::parse(text);
  if (!tree) return Error{tree.error()};
  return read_accounts_data(**tree);
}

Json to_json(const Account& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["type"] = to_text(a.type);
  Json p = Json::object();
  p["username"] = a.profile.username;
  p["uuid"] = a.profile.uuid;
  if (a.profile.skin_url) p["skinUrl"] = *a.profile.skin_url;
  if (a.profile.cape_url) p["capeUrl"] = *a.profile.cape_url;
  if (a.profile.active_skin_url) p["activeSkinUrl"] = *a.profile.active_skin_url;
  j["profile"] = std::move(p);
  j["authState"] = to_text(a.auth_state);
  if (a.tokens) {
    Json t = Json::object();
    t["refreshToken"] = a.tokens->refresh_token;
    t["accessToken"] = a.tokens->access_token;
    t["expiresAt"] = a.tokens->expires_at;
    j["tokens"] = std::move(t);
  }
  j["createdAt"] = time::to_rfc3339(a.created_at);
  if (a.last_used_at) j["lastUsedAt"] = time::to_rfc3339(*a.last_used_at);
  return j;
}

Json to_json(const AccountsData& d) {
  Json j = Json::object();
  if (d.active_account_id) j["activeAccountId"] = *d.active_account_id;
  Json list = Json::array();
  for (const auto& a : d.accounts) list.push_back(to_json(a));
  j["accounts"] = std::move(list);
  return j;
}

std::string render_accounts_file(const AccountsData& d) {
  // Strict: text that is not UTF-8 fails the save instead of reaching the file mangled.
  return to_json(d).dump(2, ' ', false, Json::error_handler_t::strict);
}

stdfs::path accounts_file_path() {
  auto dir = platform::launcher_data_dir();
  (void)fs::create_dirs(dir);
  return dir / "accounts.json";
}

namespace {

// An older file may hold its tokens in plain text: those are taken as they stand.
void unprotect_all(AccountsData& d, const stdfs::path& dir) {
  for (auto& a : d.accounts) {
    if (!a.tokens) continue;
    if (auto t = unprotect_token(a.tokens->access_token, dir)) a.tokens->access_token = std::move(*t);
    if (auto t = unprotect_token(a.tokens->refresh_token, dir)) a.tokens->refresh_token = std::move(*t);
  }
}

Status protect_all(AccountsData& d, const stdfs::path& dir) {
  for (auto& a : d.accounts) {
    if (!a.tokens) continue;
    CV_ASSIGN(a.tokens->access_token, protect_token(a.tokens->access_token, dir));
    CV_ASSIGN(a.tokens->refresh_token, protect_token(a.tokens->refresh_token, dir));
  }
  return {};
}

// The file holds tokens; an unreadable one is kept aside (privately) before a save, so that
// saving the current (empty) list never destroys the accounts it held.
launcher_file::Spec accounts_file(const stdfs::path& path) {
  return {path, kLogTarget, [](std::string_view text) { return parse_accounts_data(text).ok(); }, true};
}

}  // namespace

AccountsData load_accounts() {
  const auto path = accounts_file_path();
  log::debug(kLogTarget, "Loading accounts from {}", fs::debug_quoted(path));
  const auto file = launcher_file::read(accounts_file(path));
  if (file.found == launcher_file::Found::Missing) {
    log::info(kLogTarget, "No accounts file found, creating default");
    AccountsData d;
    (void)save_accounts_file(d);
    return d;
  }
  if (file.found != launcher_file::Found::Text) return {};
  auto parsed = parse_accounts_data(file.text);
  if (!parsed) return {};
  AccountsData d = std::move(parsed).value();
  unprotect_all(d, path.parent_path());
  return d;
}

Status save_accounts_file(const AccountsData& data) {
  const auto path = accounts_file_path();
  log::debug(kLogTarget, "Saving {} accounts to {}", data.accounts.size(), fs::debug_quoted(path));
  AccountsData d = data;
  std::string text;
  if (auto st = protect_all(d, path.parent_path()); !st) return fail("Failed to serialize accounts: {}", st.error());
  try {
    text = render_accounts_file(d);
  } catch (const std::exception& e) {
    return fail("Failed to serialize accounts: {}", e.what());
  }
  if (auto st = launcher_file::replace(accounts_file(path), text); !st)
    return fail("Failed to write accounts: {}", st.error());
  return {};
}

}  // namespace corvalith::commands::accounts
