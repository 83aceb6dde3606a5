/*
 * Connects command names to the profile functions. Each handler turns the named arguments it needs
 * into C++ values, calls one function and converts the outcome to JSON; commands without a result
 * of their own answer null. A failed call leaves the handler early with its error, so the
 * conversions only see successful values. The handlers capture nothing and share no state: what
 * lasts between calls is kept by the functions they call.
 */
#include <nlohmann/json.hpp>

#include "commands/profiles/profile_commands.h"
#include "commands/profiles/profile_folders.h"
#include "commands/profiles/profiles.h"
#include "core/fs.h"
#include "lib/command.h"

namespace corvalith::commands::profiles {

namespace {

// Absence stays distinct from a number: without the key, create_profile falls back to 4096 and
// update_profile leaves the stored memory as it is.
std::optional<uint32_t> opt_u32(const lib::Args& a, std::string_view key) {
  auto v = a.opt_number(key);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

}  // namespace

void bind(lib::Registry& r) {
  r.bind("get_profiles", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    Json list = Json::array();
    for (const auto& p : get_profiles()) list.push_back(profile_to_json(p));
    return list;
  });
  r.bind("get_selected_profile", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    auto p = get_selected_profile();
    // Null covers two cases: there are no profiles, or the stored selection names none of them.
    // With no stored selection the first profile is returned.
    return p ? profile_to_json(*p) : Json(nullptr);
  });
  r.bind("set_selected_profile", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(set_selected_profile(a.text("id")));
    return Json(nullptr);
  });
  r.bind("create_profile", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    NewProfile n;
    n.name = a.text("name");
    n.account_id = a.text("accountId");
    n.version = a.text("version");
    n.java_path = a.opt_text("javaPath");
    n.memory = opt_u32(a, "memory");
    n.mod_loader = a.opt_text("modLoader");
    n.mod_preset = a.opt_text("modPreset");
    // The answer matters to the caller, because the id is the validated name: a request for " Dev
    // " creates the profile with id "Dev".
    CV_ASSIGN(Profile p, create_profile(n, time::now()));
    return profile_to_json(p);
  });
  r.bind("update_profile", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    ProfileChanges c;
    c.name = a.opt_text("name");
    c.account_id = a.opt_text("accountId");
    c.version = a.opt_text("version");
    c.java_path = a.opt_text("javaPath");
    c.memory = opt_u32(a, "memory");
    c.mod_loader = a.opt_text("modLoader");
    c.mod_preset = a.opt_text("modPreset");
    // "id" finds the profile under its current name; after a rename the returned profile carries
    // the new name as its id, and later calls must use that one.
    CV_ASSIGN(Profile p, update_profile(a.text("id"), c));
    return profile_to_json(p);
  });
  r.bind("delete_profile", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // Success means the entry is gone from the profile list; a folder that could not be removed is
    // only logged.
    CV_TRY(delete_profile(a.text("id")));
    return Json(nullptr);
  });
  r.bind("get_profile_game_dir", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto dir, profile_game_dir(a.text("profileId")));
    return Json(fs::display(dir));
  });
  r.bind("get_profile_mods", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto mods, get_profile_mods(a.text("profileId")));
    return to_json(mods);
  });
  r.bind("move_profile_mods", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(move_profile_mods(a.text("fromProfileId"), a.text("toProfileId")));
    return Json(nullptr);
  });
  r.bind("clean_temp_profiles",
         [](const lib::Args&, const lib::CallContext&) -> Result<Json> { return Json(clean_temp_profiles()); });
  r.bind("copy_minecraft_settings", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto result, copy_minecraft_settings(a.text("profileId")));
    return to_json(result);
  });
}

}  // namespace corvalith::commands::profiles
