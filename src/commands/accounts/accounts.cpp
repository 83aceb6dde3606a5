/*
 * Maps the account records to and from JSON and moves them between memory and accounts.json. The
 * record_of tables name the JSON key of each field, and both the reader and the writer work from
 * them, so a change there alters the file format and the interface's data together. Loading runs
 * read, parse, then unprotect; saving runs protect, render, then replace, on a copy of the
 * caller's record. Sealing and rendering finish before the file is replaced, so a failure in
 * either leaves the stored accounts as they were.
 */
#include "commands/accounts/accounts.h"

#include "commands/accounts/token_protection.h"
#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "core/record.h"
#include "platform/platform.h"

namespace corvalith::commands::accounts {

namespace stdfs = std::filesystem;

std::string_view to_text(AccountType t) { return t == AccountType::Microsoft ? "MICROSOFT" : "OFFLINE"; }

std::string_view to_text(AuthState s) {
  switch (s) {
    case AuthState::Authenticated:
      return "authenticated";
    case AuthState::Expired:
      return "expired";
    case AuthState::Offline:
      return "offline";
  }
  // Reached only by a value outside the three enumerators, which then reads as offline.
  return "offline";
}

std::string_view display_name(AccountType t) { return t == AccountType::Microsoft ? "Microsoft" : "Offline"; }

// Takes "OFFLINE" or {"OFFLINE": null} and answers OFFLINE for both. An empty map, or one with two
// keys, is refused before its name is looked at.
Result<std::string> read_account_type(const jr::Node& v) {
  std::string name;
  if (v.kind == jr::Node::Kind::String) {
    name = v.text;
  } else if (v.kind == jr::Node::Kind::Object) {
    if (v.members.size() != 1) return fail(jr::at(v, "invalid value: map, expected map with a single key"));
    name = v.members[0].key;
  } else {
    return fail(jr::at(v, fmt::format("invalid type: {}, expected string or map", jr::describe(v))));
  }
  // The name is checked ahead of the map's value, so {"OTHER": 5} is reported as an unknown
  // variant and not as a wrong type.
  if (name != to_text(AccountType::Microsoft) && name != to_text(AccountType::Offline))
    return fail("unknown variant `{}`, expected `MICROSOFT` or `OFFLINE`", name);
  // In map form the variant carries no data: {"OFFLINE": null} passes, {"OFFLINE": 1} does not.
  if (v.kind == jr::Node::Kind::Object && v.members[0].value->kind != jr::Node::Kind::Null) {
    const jr::Node& inner = *v.members[0].value;
    return fail(jr::at(inner, fmt::format("invalid type: {}, expected unit variant", jr::describe(inner))));
  }
  return name;
}

namespace {

// These spellings are what the file stores. to_text repeats them, and read_account_type compares
// against to_text, so a renamed or added variant has to change in both places.
const rec::EnumCodec<AccountType> kTypes{{{"MICROSOFT", AccountType::Microsoft}, {"OFFLINE", AccountType::Offline}}};
const rec::EnumCodec<AuthState> kStates{
    {{"authenticated", AuthState::Authenticated}, {"expired", AuthState::Expired}, {"offline", AuthState::Offline}}};
const rec::Rfc3339 kTime{"an RFC 3339 date-time"};

}  // namespace

// The unnamed pointer is never read; its type alone picks the overload. The table is built once,
// on the first call, and the returned reference stays valid until the program ends.
const rec::Record<AccountProfile>& record_of(const AccountProfile*) {
  static const rec::Record<AccountProfile> r("AccountProfile",
                                             {
                                                 rec::required("username", &AccountProfile::username),
                                                 rec::required("uuid", &AccountProfile::uuid),
                                                 rec::omitted("skinUrl", &AccountProfile::skin_url),
                                                 rec::omitted("capeUrl", &AccountProfile::cape_url),
                                                 rec::omitted("activeSkinUrl", &AccountProfile::active_skin_url),
                                             });
  return r;
}

// An account may lack tokens altogether, but a tokens object that is present needs all three keys,
// or the whole document fails to read.
const rec::Record<AccountTokens>& record_of(const AccountTokens*) {
  static const rec::Record<AccountTokens> r("AccountTokens",
                                            {
                                                rec::required("refreshToken", &AccountTokens::refresh_token),
                                                rec::required("accessToken", &AccountTokens::access_token),
                                                rec::required("expiresAt", &AccountTokens::expires_at),
                                            });
  return r;
}

const rec::Record<Account>& record_of(const Account*) {
  static const rec::Record<Account> r("Account", {
                                                     rec::required("id", &Account::id),
                                                     rec::required("type", &Account::type, kTypes),
                                                     rec::required("profile", &Account::profile),
                                                     rec::required("authState", &Account::auth_state, kStates),
                                                     rec::omitted("tokens", &Account::tokens),
                                                     rec::required("createdAt", &Account::created_at, kTime),
                                                     rec::omitted("lastUsedAt", &Account::last_used_at, kTime),
                                                 });
  return r;
}

const rec::Record<AccountsData>& record_of(const AccountsData*) {
  static const rec::Record<AccountsData> r("AccountsData",
                                           {
                                               rec::omitted("activeAccountId", &AccountsData::active_account_id),
                                               rec::defaulted("accounts", &AccountsData::accounts),
                                           });
  return r;
}

Result<AccountsData> read_accounts_data(const jr::Node& node) { return rec::read<AccountsData>(node); }
Result<AccountsData> parse_accounts_data(std::string_view text) { return rec::parse<AccountsData>(text); }
Json to_json(const Account& a) { return rec::write(a); }
Json to_json(const AccountsData& d) { return rec::write(d); }

// Throws when a string is not valid UTF-8; save_accounts_file catches that and turns it into its
// error result.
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
  // The two fields are tried separately, so an account may hold one sealed and one plain token and
  // still load.
  for (auto& a : d.accounts) {
    if (!a.tokens) continue;
    if (auto t = unprotect_token(a.tokens->access_token, dir)) a.tokens->access_token = std::move(*t);
    if (auto t = unprotect_token(a.tokens->refresh_token, dir)) a.tokens->refresh_token = std::move(*t);
  }
}

// Seals in place and stops at the first failure, which can leave some tokens sealed and others
// plain. The record passed in must therefore be a copy that the caller can throw away.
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
  // The check is the same strict parse that load_accounts uses, so a file that loads as accounts
  // also counts as readable when it is about to be replaced.
  return {path, kLogTarget, [](std::string_view text) { return parse_accounts_data(text).ok(); }, true};
}

}  // namespace

// Callers cannot tell an empty account list from a file that could not be read: both come back as
// a record without accounts.
AccountsData load_accounts() {
  const auto path = accounts_file_path();
  log::debug(kLogTarget, "Loading accounts from {}", fs::debug_quoted(path));
  const auto file = launcher_file::read(accounts_file(path));
  // The result of this first save is ignored, so a folder that cannot be written still gives the
  // caller an empty record.
  if (file.found == launcher_file::Found::Missing) {
    log::info(kLogTarget, "No accounts file found, creating default");
    AccountsData d;
    (void)save_accounts_file(d);
    return d;
  }
  // Returns without saving, unlike the missing-file case, so that a load does not write an empty
  // list over content it could not read.
  if (file.found != launcher_file::Found::Text) return {};
  auto parsed = parse_accounts_data(file.text);
  if (!parsed) return {};
  AccountsData d = std::move(parsed).value();
  // The folder of the file is also where the token key is looked up, so loading and saving must
  // pass the same one.
  unprotect_all(d, path.parent_path());
  return d;
}

// Replaces the whole list: an account absent from `data` is gone from the file afterwards.
Status save_accounts_file(const AccountsData& data) {
  const auto path = accounts_file_path();
  log::debug(kLogTarget, "Saving {} accounts to {}", data.accounts.size(), fs::debug_quoted(path));
  // Sealing overwrites the token fields, so it works on a copy and the caller's record keeps its
  // plain tokens.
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
