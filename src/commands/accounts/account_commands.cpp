/*
 * Carries out the account operations behind the interface's commands. A change to one account
 * loads the whole record, edits that local copy by account id and passes it to save_accounts_file,
 * so two overlapping changes would lose one. An unknown id or a refused argument returns before
 * that save. Offline accounts take their id from a hash of the player name, which turns adding the
 * same name again into an update.
 */
#include "commands/accounts/account_commands.h"

#include <openssl/sha.h>

#include <algorithm>

#include "core/fs.h"
#include "core/log.h"

namespace corvalith::commands::accounts {

std::string offline_player_uuid(std::string_view username) {
  const std::string input = "OfflinePlayer:" + std::string(username);
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
  // The high half of this byte becomes 3 and the low half stays: 0xab turns into 0x3b.
  d[6] = static_cast<unsigned char>((d[6] & 0x0f) | 0x30);
  // The top two bits become 10 and the low six stay: 0xff turns into 0xbf.
  d[8] = static_cast<unsigned char>((d[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

namespace {

// The pointer reaches into d.accounts, so adding or erasing an element there can leave it
// dangling.
Account* find(AccountsData& d, const std::string& id) {
  for (auto& a : d.accounts)
    if (a.id == id) return &a;
  return nullptr;
}

}  // namespace

Result<Account> add_account(AccountType type, const std::optional<std::string>& username) {
  log::info(kLogTarget, "Adding account: type={}, username={}", display_name(type), log::debug_optional(username));
  AccountsData d = load_accounts();
  if (type == AccountType::Microsoft) return fail("Microsoft accounts must be created through login flow");
  if (!username) return fail("Username required for offline account");
  Account a;
  a.profile.username = *username;
  a.profile.uuid = offline_player_uuid(*username);
  a.id = "offline-" + a.profile.uuid;
  a.type = AccountType::Offline;
  a.auth_state = AuthState::Offline;
  a.created_at = time::now();
  a.last_used_at = time::now();
  // An update overwrites the entry where it stands, so the list order and the active account stay
  // as they were.
  if (Account* existing = find(d, a.id)) {
    log::info(kLogTarget, "Updating existing account: {}", a.id);
    *existing = a;
  } else {
    log::info(kLogTarget, "Adding new account: {}", a.id);
    if (d.accounts.empty()) d.active_account_id = a.id;
    d.accounts.push_back(a);
  }
  CV_TRY(save_accounts_file(d));
  return a;
}

AccountsData get_accounts() {
  log::debug(kLogTarget, "get_accounts called");
  return load_accounts();
}

std::optional<Account> get_active_account() {
  AccountsData d = load_accounts();
  // Without a recorded choice the first account counts as active, but a recorded id that matches
  // no account answers none.
  if (!d.active_account_id) {
    if (d.accounts.empty()) return std::nullopt;
    return d.accounts.front();
  }
  if (Account* a = find(d, *d.active_account_id)) return *a;
  return std::nullopt;
}

Status save_accounts(const AccountsData& data) {
  log::info(kLogTarget, "Saving accounts: {} total", data.accounts.size());
  return save_accounts_file(data);
}

Status remove_account(const std::string& id) {
  log::info(kLogTarget, "Removing account: {}", log::cut(id));
  AccountsData d = load_accounts();
  const size_t before = d.accounts.size();
  std::erase_if(d.accounts, [&](const Account& a) { return a.id == id; });
  if (d.accounts.size() == before) return fail("Account {} not found", id);
  // When the active account goes, the first one left takes over: with A, B and C and B active,
  // removing B makes A active.
  if (d.active_account_id == id) {
    if (d.accounts.empty())
      d.active_account_id.reset();
    else
      d.active_account_id = d.accounts.front().id;
  }
  return save_accounts_file(d);
}

Status set_active_account(const std::string& id) {
  AccountsData d = load_accounts();
  if (!find(d, id)) return fail("Account {} not found", id);
  d.active_account_id = id;
  return save_accounts_file(d);
}

Status update_account_active_skin(const std::string& id, const std::optional<std::string>& skin_url) {
  log::info(kLogTarget, "Updating active skin URL for account: {}", log::cut(id));
  AccountsData d = load_accounts();
  Account* a = find(d, id);
  if (!a) return fail("Account {} not found", id);
  a->profile.active_skin_url = skin_url;
  return save_accounts_file(d);
}

}  // namespace corvalith::commands::accounts
