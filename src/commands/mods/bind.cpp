#include <nlohmann/json.hpp>

#include "commands/mods/fabric.h"
#include "commands/mods/fabric_update.h"
#include "commands/mods/forge.h"
#include "commands/mods/loader_state.h"
#include "commands/mods/loaders.h"
#include "commands/mods/neoforge.h"
#include "lib/command.h"

namespace corvalith::commands::mods {

void bind(lib::Registry& r) {
  r.bind("install_fabric", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string id, install_fabric_loader(a.text("minecraftVersion"), Progress::Emit));
    return Json(id);
  });
  r.bind("get_fabric_loader_version", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string version, fetch_latest_fabric_loader(a.text("minecraftVersion")));
    return Json(version);
  });
  r.bind("is_fabric_installed", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return Json(is_fabric_installed(a.text("minecraftVersion")));
  });
  r.bind("get_fabric_status", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(FabricStatus status, compute_fabric_status(a.text("profileId")));
    return to_json(status);
  });
  r.bind("update_fabric_components", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(FabricStatus status, update_fabric_loader_and_api(a.text("profileId")));
    return to_json(status);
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
    CV_ASSIGN(bool installed, is_neoforge_installed(a.text("minecraftVersion")));
    return Json(installed);
  });
}

}  // namespace corvalith::commands::mods
