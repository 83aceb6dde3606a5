// The mod commands: the Modrinth catalogue, a profile's custom, manual and installed mods,
// the presets, the HUD mod, the skin loader and the Fabric API update.
#pragma once

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::mods {

// Binds the catalogue (search_modrinth_mods, get_mod_compatibility, get_mod_dependencies,
// check_mod_version_support), a profile's mods (get_profile_custom_mods, remove_custom_mod,
// install_custom_mod, install_manual_mod, clear_mods, clear_profile_mods,
// set_aside_profile_mods, get_installed_mods, get_profile_mod_files), the presets and the HUD
// (get_presets, install_mod_preset, get_supported_hud_versions, sync_hud_mods, install_hud_mod),
// the skin loader (set_skins_enabled, clear_skin_loader_cache) and the Fabric API
// (get_fabric_status, update_fabric_components).
void bind(lib::Registry& r);

}  // namespace corvalith::commands::mods
