/*
 * Connects the account functions to the command registry. An argument check vets the raw JSON, the
 * handler turns the arguments into typed values and calls the matching function, and the result
 * goes back as JSON or as the function's error. Commands that only change something answer null on
 * success.
 */
#include <nlohmann/json.hpp>

#include "commands/accounts/account_commands.h"
#include "commands/accounts/accounts.h"
#include "lib/command.h"

namespace corvalith::commands::accounts {

void bind_arg_checks(lib::Registry& r) {
  r.set_arg_check(lib::ArgType::AccountsData, lib::reader_check(read_accounts_data));
  r.set_arg_check(lib::ArgType::AccountType, [](const jr::NodePtr& given) -> Result<jr::NodePtr> {
    // Repeated keys are merged first because read_account_type counts the map's members and
    // accepts exactly one.
    jr::NodePtr v = jr::merge_repeated_keys(given);
    CV_ASSIGN(std::string name, read_account_type(*v));
    if (v->kind == jr::Node::Kind::String) return v;
    // The map form is swapped for a plain string node: {"MICROSOFT": null} becomes "MICROSOFT", so
    // the handler can read it as text.
    auto text = std::make_shared<jr::Node>();
    text->kind = jr::Node::Kind::String;
    text->text = std::move(name);
    return jr::NodePtr(std::move(text));
  });
}

void bind(lib::Registry& r) {
  bind_arg_checks(r);
  // Tokens are sealed under a key that the Secret Service holds, which may wait on D-Bus or
  // on an unlock prompt: never on the window's thread. One lane keeps the load, change and
  // write of accounts.json one call at a time.
  r.bind_serial("add_account", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // Anything but MICROSOFT means offline here; the AccountType check has already refused names
    // other than the two variants.
    const AccountType type = a.text("accountType") == "MICROSOFT" ? AccountType::Microsoft : AccountType::Offline;
    CV_ASSIGN(Account acc, add_account(type, a.opt_text("username")));
    return to_json(acc);
  });
  r.bind_serial("get_accounts",
                [](const lib::Args&, const lib::CallContext&) -> Result<Json> { return to_json(get_accounts()); });
  r.bind_serial("get_active_account", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    auto acc = get_active_account();
    // Having no active account is an ordinary answer, null, and not an error.
    if (!acc) return Json(nullptr);
    return to_json(*acc);
  });
  r.bind_serial("save_accounts", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // The record sent by the interface replaces the stored one as a whole, without merging.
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
    // With no skinUrl value the stored URL is cleared.
    CV_TRY(update_account_active_skin(a.text("accountId"), a.opt_text("skinUrl")));
    return Json(nullptr);
  });
}

}  // namespace corvalith::commands::accounts
