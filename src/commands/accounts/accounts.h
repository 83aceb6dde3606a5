// The account records and their file `accounts.json` in the launcher folder. There is no
// copy in memory: every operation loads the file anew and every change writes it whole.
// Tokens are plain text in these records; only the file holds them protected
// (token_protection.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "core/time.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::accounts {

// Binds the account commands (add_account, get_accounts, get_active_account, save_accounts,
// remove_account, set_active_account, update_account_active_skin), with the checks of the
// `AccountsData` and `AccountType` argument types.
void bind(lib::Registry& r);
// The checks of `AccountsData` (read_accounts_data, a repeated key refused) and `AccountType`
// (read_account_type; the handler gets the variant's name as text whichever form it came in).
void bind_arg_checks(lib::Registry& r);

inline constexpr std::string_view kLogTarget = "corvalith_lib::commands::accounts";

enum class AccountType { Offline, Microsoft };
enum class AuthState { Authenticated, Expired, Offline };

std::string_view to_text(AccountType t);       // "OFFLINE", "MICROSOFT"
std::string_view to_text(AuthState s);         // "authenticated", "expired", "offline"
std::string_view display_name(AccountType t);  // "Offline", "Microsoft"
// The `accountType` argument: the variant's name as a string, or as a map of that one name to
// null; answers the name.
Result<std::string> read_account_type(const jr::Node& v);

struct AccountProfile {
  std::string username;
  std::string uuid;
  std::optional<std::string> skin_url;
  std::optional<std::string> cape_url;
  std::optional<std::string> active_skin_url;
  bool operator==(const AccountProfile&) const = default;
};

struct AccountTokens {
  std::string refresh_token;
  std::string access_token;
  int64_t expires_at = 0;  // seconds since the epoch; stored and returned unchanged
  bool operator==(const AccountTokens&) const = default;
};

struct Account {
  std::string id;
  AccountType type = AccountType::Offline;
  AccountProfile profile;
  AuthState auth_state = AuthState::Offline;
  std::optional<AccountTokens> tokens;
  time::DateTime created_at{};
  std::optional<time::DateTime> last_used_at;
  bool operator==(const Account&) const = default;
};

struct AccountsData {
  std::optional<std::string> active_account_id;
  std::vector<Account> accounts;
  bool operator==(const AccountsData&) const = default;
};

// The strict reader, the same for the file and for the `accountsData` argument: a key given
// twice, a missing required key, null or a wrong type for a required key fails the whole
// document; unknown keys are skipped.
Result<AccountsData> read_accounts_data(const jr::Node& node);
Result<AccountsData> parse_accounts_data(std::string_view text);

// Keys in declared order; absent optional values are left out.
Json to_json(const Account& a);
Json to_json(const AccountsData& d);
// The file's exact bytes (two-space indent, no final line break).
std::string render_accounts_file(const AccountsData& d);

// The launcher folder (created, failure ignored) joined with "accounts.json".
std::filesystem::path accounts_file_path();

// Never fails and never blocks: a missing file is created holding the empty default; an
// unreadable one answers the default and is left untouched (anything but a regular file is
// kept aside at once: see core/launcher_file.h). Token fields come back unprotected.
AccountsData load_accounts();

// Protects the token fields and writes the whole record atomically as a private file
// (0600 in a 0700 folder). A file that holds no readable record is kept aside first.
// "Failed to serialize accounts: {}" or "Failed to write accounts: {}".
Status save_accounts_file(const AccountsData& d);

}  // namespace corvalith::commands::accounts
