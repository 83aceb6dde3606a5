// The seven account commands. Each is a whole load, change and save of accounts.json; they
// run one at a time on the thread that delivers the interface's calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/accounts/accounts.h"
#include "core/result.h"

namespace corvalith::commands::accounts {

// SHA-1 of "OfflinePlayer:" + name, cut to 16 bytes, version 3 and the RFC 4122 variant,
// as lower-case hex in 8-4-4-4-12 groups.
std::string offline_player_uuid(std::string_view username);

Result<Account> add_account(AccountType type, const std::optional<std::string>& username);
AccountsData get_accounts();
std::optional<Account> get_active_account();
Status save_accounts(const AccountsData& data);
Status remove_account(const std::string& id);
Status set_active_account(const std::string& id);
Status update_account_active_skin(const std::string& id, const std::optional<std::string>& skin_url);

}  // namespace corvalith::commands::accounts
