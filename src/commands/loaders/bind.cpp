/*
 * Connects command names to the Fabric, Forge and NeoForge functions: each loader gets an install
 * command, a version lookup and an installed check. A handler reads the one text argument
 * `minecraftVersion`, calls its function and wraps the answer as JSON, while CV_ASSIGN hands a
 * failed Result back to the caller. The handlers capture nothing and ignore the call context, so
 * they share no state.
 */
#include <nlohmann/json.hpp>

#include "commands/loaders/fabric.h"
#include "commands/loaders/forge.h"
#include "commands/loaders/loader_state.h"
#include "commands/loaders/loaders.h"
#include "commands/loaders/neoforge.h"
#include "lib/command.h"

namespace corvalith::commands::loaders {

void bind(lib::Registry& r) {
  r.bind("install_fabric", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // Answers the id of the version folder, which is what a later launch needs to find it;
    // Progress::Emit has the steps reported meanwhile.
    CV_ASSIGN(std::string id, install_fabric_loader(a.text("minecraftVersion"), Progress::Emit));
    return Json(id);
  });
  r.bind("get_fabric_loader_version", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // An error can take a while to arrive, since the retries, the probe and the report come first.
    CV_ASSIGN(std::string version, fetch_latest_fabric_loader(a.text("minecraftVersion")));
    return Json(version);
  });
  r.bind("is_fabric_installed", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return Json(is_fabric_installed(a.text("minecraftVersion")));
  });

  r.bind("install_forge", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string id, install_forge_loader(a.text("minecraftVersion"), Progress::Emit));
    return Json(id);
  });
  r.bind("get_forge_version", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string id, get_forge_version(a.text("minecraftVersion")));
    return Json(id);
  });
  r.bind("is_forge_installed", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return Json(is_forge_installed(a.text("minecraftVersion")));
  });

  r.bind("install_neoforge", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string id, install_neoforge_loader(a.text("minecraftVersion"), Progress::Emit));
    return Json(id);
  });
  r.bind("get_neoforge_version", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string id, get_neoforge_version(a.text("minecraftVersion")));
    return Json(id);
  });
  r.bind("is_neoforge_installed", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // Unlike the Fabric and Forge checks this one can fail, and the failure reaches the caller as
    // an error, not as false.
    CV_ASSIGN(bool installed, is_neoforge_installed(a.text("minecraftVersion")));
    return Json(installed);
  });
}

}  // namespace corvalith::commands::loaders
