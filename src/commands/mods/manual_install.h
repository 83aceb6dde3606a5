// `install_manual_mod`: a JAR the player picked on disk, copied into a profile's mods folder
// and recorded in its `mods.json` with a slug and name derived from the file name.
//
// The source path is the player's own choice and may lead anywhere (links followed); what is
// copied must be a regular file whose name ends in ".jar" and that opens as a ZIP archive.
// The copy goes through a new temporary file beside the target and is renamed into place, so
// no link at the target is followed and an interrupted copy never passes for the mod.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "commands/mods/custom_mods.h"
#include "core/result.h"

namespace corvalith::commands::mods {

// Errors: "Refused source path: it holds a NUL character", "Source file does not exist",
// "Only .jar files are supported", "Failed to create mods directory: {}", "Failed to copy mod
// file: {}" (also for anything but a regular file), "Not a JAR file: {}", a bad profile id or
// mod file name, the records' save errors (the copy then stays, unrecorded).
Result<CustomModInfo> install_manual_mod(const std::string& profile_id, const std::string& source_path);

// The slug and name derived from a JAR's file name ("sodium-fabric-0.5.8+mc1.20.1.jar" gives
// "sodium-fabric" twice; "Iris 1.7.jar" gives an empty slug and the whole name).
std::pair<std::string, std::string> manual_slug_and_name(std::string_view file_name);

}  // namespace corvalith::commands::mods
