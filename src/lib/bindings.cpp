// Each domain binds its own handlers; a command left unbound answers
// "Command {} is not built yet".
#include "lib/command.h"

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
  commands::mods::bind(r);
  commands::launcher::bind(r);
  commands::logs::bind(r);
  commands::analytics::bind(r);
  commands::process_info::bind(r);
  commands::servers::bind(r);
  commands::discord::bind(r);
}

}  // namespace corvalith::lib
