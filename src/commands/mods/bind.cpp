/*
 * Connects the mod commands, from catalogue searches to presets and the HUD, to the functions that
 * carry them out. bind registers the two Fabric commands itself and hands the registry to three
 * helpers for the rest. A handler reads its arguments by name, makes one call and turns the
 * outcome into JSON, with null where there is nothing to report. Where the call can fail, CV_TRY
 * or CV_ASSIGN returns the error before any JSON is built. The handlers capture nothing, so they
 * hold no state between calls.
 */
#include <nlohmann/json.hpp>

#include "commands/mods/custom_install.h"
#include "commands/mods/custom_mods.h"
#include "commands/mods/fabric_update.h"
#include "commands/mods/hud.h"
#include "commands/mods/hud_install.h"
#include "commands/mods/manual_install.h"
#include "commands/mods/mod_compat.h"
#include "commands/mods/mod_folders.h"
#include "commands/mods/mod_search.h"
#include "commands/mods/mods.h"
#include "commands/mods/preset_install.h"
#include "commands/mods/presets.h"
#include "commands/mods/skin_loader.h"
#include "lib/command.h"

namespace corvalith::commands::mods {
namespace {

Json string_list(const std::vector<std::string>& names) {
  // Starts from an explicit array because a default Json is null: with no names the answer is
  // still [], not null.
  Json a = Json::array();
  for (const auto& n : names) a.push_back(n);
  return a;
}

// Modrinth: search, look-ups, compatibility.
void bind_catalogue(lib::Registry& r) {
  r.bind("search_modrinth_mods", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // An omitted loader, limit or offset is passed on as an empty optional, so any default is
    // chosen by the search, not here.
    CV_ASSIGN(auto results, search_modrinth_mods(a.text("query"), a.text("minecraftVersion"), a.opt_text("loader"),
                                                 a.opt_number("limit"), a.opt_number("offset")));
    return to_json(results);
  });
  r.bind("get_mod_compatibility", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto summaries, get_mod_compatibility());
    return to_json(summaries);
  });
  r.bind("get_mod_dependencies", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto deps, get_mod_dependencies(a.text("slug"), a.text("minecraftVersion"), a.text("profileId"),
                                              a.opt_text("modLoader")));
    return to_json(deps);
  });
  r.bind("check_mod_version_support", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(bool supported, check_mod_version_support(a.text("slug"), a.text("minecraftVersion")));
    // false is a successful answer, kept apart from a look-up that failed, which comes back as an
    // error.
    return Json(supported);
  });
}

// A profile's own mods, and the mod folders.
void bind_profile_mods(lib::Registry& r) {
  r.bind("get_profile_custom_mods", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return to_json(get_listed_custom_mods(a.text("profileId")));
  });
  r.bind("remove_custom_mod", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(remove_custom_mod(a.text("profileId"), a.text("slug")));
    return Json(nullptr);
  });
  r.bind("install_custom_mod", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // A mod that could not be installed is still a successful answer here, with success false and
    // the reason in error; the command itself fails when, for example, the mods folder cannot be
    // opened. A mod already in place gives success true and also fills error, so callers must test
    // success. dependencies_installed names only files this call wrote: of two required
    // dependencies with one already present, it lists one.
    CV_ASSIGN(auto result, install_custom_mod(a.text("profileId"), a.text("slug"), a.text("minecraftVersion"),
                                              a.flag("installDependencies"), a.opt_text("modLoader")));
    return to_json(result);
  });
  r.bind("install_manual_mod", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto info, install_manual_mod(a.text("profileId"), a.text("sourcePath")));
    return to_json(info);
  });
  r.bind("clear_mods", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    clear_mods();
    return Json(nullptr);
  });
  r.bind("clear_profile_mods", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    clear_profile_mods(a.text("profileId"));
    return Json(nullptr);
  });
  r.bind("set_aside_profile_mods", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto aside, set_aside_profile_mods(a.text("profileId")));
    // An empty optional is not a failure: it becomes null, while a real error has already left
    // through CV_ASSIGN.
    return aside ? Json(*aside) : Json(nullptr);
  });
  r.bind("get_installed_mods",
         [](const lib::Args&, const lib::CallContext&) -> Result<Json> { return string_list(get_installed_mods()); });
  r.bind("get_profile_mod_files", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return string_list(get_profile_mod_files(a.text("profileId")));
  });
}

// Presets, the HUD mod and the skin-loader configuration.
void bind_presets_and_hud(lib::Registry& r) {
  r.bind("get_presets",
         [](const lib::Args&, const lib::CallContext&) -> Result<Json> { return to_json(mod_presets()); });
  r.bind("install_mod_preset", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // modLoader is read as required text here, whereas install_custom_mod and install_hud_mod take
    // it as optional.
    CV_ASSIGN(auto result, install_mod_preset(a.text("profileId"), a.text("presetId"), a.text("minecraftVersion"),
                                              a.text("modLoader")));
    return to_json(result);
  });
  r.bind("get_supported_hud_versions", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    return string_list(supported_hud_versions());
  });
  r.bind("sync_hud_mods", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto result, sync_hud_mods());
    return to_json(result);
  });
  r.bind("install_hud_mod", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(install_hud_mod(a.text("profileId"), a.text("minecraftVersion"), a.opt_text("modLoader")));
    return Json(nullptr);
  });
  // Off the window's thread: they may wait for the start-up refresh to finish its profiles.
  r.bind_serial("set_skins_enabled", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(set_skins_enabled(a.flag("enabled")));
    return Json(nullptr);
  });
  r.bind_serial("clear_skin_loader_cache", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    // The count is sent as a number, so clearing nothing can answer 0 where set_skins_enabled
    // answers null.
    CV_ASSIGN(uint32_t count, clear_skin_loader_cache());
    return Json(count);
  });
}

}  // namespace

void bind(lib::Registry& r) {
  r.bind("get_fabric_status", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(FabricStatus status, compute_fabric_status(a.text("profileId")));
    return to_json(status);
  });
  r.bind("update_fabric_components", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // Answers with the same FabricStatus form as get_fabric_status, so one reader of the JSON
    // serves both commands.
    CV_ASSIGN(FabricStatus status, update_fabric_loader_and_api(a.text("profileId")));
    return to_json(status);
  });

  // No command name occurs twice among these groups and the two bindings above, so none of them
  // replaces another.
  bind_catalogue(r);
  bind_profile_mods(r);
  bind_presets_and_hud(r);
}

}  // namespace corvalith::commands::mods
