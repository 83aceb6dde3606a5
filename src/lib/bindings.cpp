// Each domain binds its own handlers; a command left unbound answers
// "Command {} is not built yet".
#include "commands/accounts/accounts.h"
#include "commands/files/files.h"
#include "commands/settings/settings.h"
#include "lib/command.h"
#include "minecraft/servers_dat.h"

namespace corvalith {
namespace commands::settings { void bind(lib::Registry& r); }
namespace commands::profiles { void bind(lib::Registry& r); }
namespace commands::files { void bind(lib::Registry& r); }
namespace commands::network { void bind(lib::Registry& r); }
namespace commands::exceptions { void bind(lib::Registry& r); }
namespace commands::hardware { void bind(lib::Registry& r); }
namespace commands::downloader { void bind(lib::Registry& r); }
namespace commands::java { void bind(lib::Registry& r); }
namespace commands::accounts { void bind(lib::Registry& r); }
namespace commands::oauth { void bind(lib::Registry& r); }
namespace commands::loaders { void bind(lib::Registry& r); }
namespace commands::mods { void bind(lib::Registry& r); }
namespace commands::launcher { void bind(lib::Registry& r); }
namespace commands::logs { void bind(lib::Registry& r); }
namespace commands::analytics { void bind(lib::Registry& r); }
namespace commands::process_info { void bind(lib::Registry& r); }
namespace commands::servers { void bind(lib::Registry& r); }
namespace commands::discord { void bind(lib::Registry& r); }
}  // namespace corvalith

namespace corvalith::lib {

void bind_builtin(Registry& r);

namespace {

// A check that answers the value as it came once its reader accepts it. The reader refuses
// a record's repeated key.
template <typename Read>
ArgCheck accepting(Read read) {
  return [read](const jr::NodePtr& v) -> Result<jr::NodePtr> {
    CV_TRY(read(*v));
    return v;
  };
}

// The same for a type whose value is read as an already parsed value: a repeated key keeps
// its last value.
template <typename Read>
ArgCheck accepting_merged(Read read) {
  return [read](const jr::NodePtr& v) -> Result<jr::NodePtr> {
    jr::NodePtr merged = jr::merge_repeated_keys(v);
    CV_TRY(read(*merged));
    return merged;
  };
}

}  // namespace

void bind_arg_checks(Registry& r) {
  // save_settings and save_accounts are refused before their handlers with the readers' own
  // messages. Settings, accounts and partners refuse a key given twice in one object; file
  // filters and the account type take its last value.
  r.set_arg_check(ArgType::Settings, accepting(commands::settings::read_settings));
  r.set_arg_check(ArgType::AccountsData, accepting(commands::accounts::read_accounts_data));
  r.set_arg_check(ArgType::FileFilters, accepting_merged(commands::files::read_file_filters));
  r.set_arg_check(ArgType::PartnerServers, accepting(minecraft::read_partner_servers));
  // The handler reads the variant as text whichever form it came in.
  r.set_arg_check(ArgType::AccountType, [](const jr::NodePtr& given) -> Result<jr::NodePtr> {
    jr::NodePtr v = jr::merge_repeated_keys(given);
    CV_ASSIGN(std::string name, commands::accounts::read_account_type(*v));
    if (v->kind == jr::Node::Kind::String) return v;
    auto text = std::make_shared<jr::Node>();
    text->kind = jr::Node::Kind::String;
    text->text = std::move(name);
    return jr::NodePtr(std::move(text));
  });
}

void bind_all(Registry& r) {
  bind_builtin(r);
  commands::settings::bind(r);
  commands::profiles::bind(r);
  commands::files::bind(r);
  commands::network::bind(r);
  commands::exceptions::bind(r);
  commands::hardware::bind(r);
  commands::downloader::bind(r);
  commands::java::bind(r);
  commands::accounts::bind(r);
  commands::oauth::bind(r);
  commands::loaders::bind(r);
  commands::mods::bind(r);
  commands::launcher::bind(r);
  commands::logs::bind(r);
  commands::analytics::bind(r);
  commands::process_info::bind(r);
  commands::servers::bind(r);
  commands::discord::bind(r);
}

}  // namespace corvalith::lib
