#include <nlohmann/json.hpp>

#include "commands/accounts/account_commands.h"
#include "lib/command.h"

namespace corvalith::commands::accounts {

void bind(lib::Registry& r) {
  // Tokens are sealed under a key that the Secret Service holds, which may wait on D-Bus or
  // on an unlock prompt: never on the window's thread. One lane keeps the load, change and
  // write of accounts.json one call at a time.
  r.bind_serial("add_account", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    const AccountType type = a.text("accountType") == "MICROSOFT" ? AccountType::Microsoft : AccountType::Offline;
    CV_ASSIGN(Account acc, add_account(type, a.opt_text("username")));
    return to_json(acc);
  });
  r.bind_serial("get_accounts", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    return to_json(get_accounts());
  });
  r.bind_serial("get_active_account", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    auto acc = get_active_account();
    if (!acc) return Json(nullptr);
    return to_json(*acc);
  });
  r.bind_serial("save_accounts", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(AccountsData d, read_accounts_data(a.node("accountsData")));
    CV_TRY(save_accounts(d));
    return Json(nullptr);
  });
  r.bind_serial("remove_account", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(remove_account(a.text("accountId")));
    return Json(nullptr);
  });
  r.bind_serial("set_active_account", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(set_active_account(a.text("accountId")));
    return Json(nullptr);
  });
  r.bind_serial("update_account_active_skin", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(update_account_active_skin(a.text("accountId"), a.opt_text("skinUrl")));
    return Json(nullptr);
  });
}

}  // namespace corvalith::commands::accounts
