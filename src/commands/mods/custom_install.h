// `install_custom_mod`: one mod from the Modrinth catalogue into a profile, with its required
// dependencies when asked, following theirs in turn. Progress goes out on
// `mod-install-progress`; every mod the call installed is recorded in the profile's
// `mods.json` (custom_mods.h), dependencies included also when the chosen mod turns out to be
// recorded already or fails, so no file it put in `mods` is left unseen. The files download
// together, each as soon as its mod is found; the records are written once they have all
// ended, in the order the mods were met (dependencies first, the chosen mod last), and a file
// that failed leaves neither file nor record.
//
// Blocking; runs as a task. Shares only the Modrinth cache, the in-flight set of the mod file
// download and the profile's records (each behind its own lock) with other tasks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/mods/custom_mods.h"
#include "core/json.h"
#include "core/result.h"

namespace corvalith::commands::mods {

struct CustomModInstallResult {
  bool success = false;
  std::optional<CustomModInfo> mod_info;  // the record made by this call
  // Names of the dependencies whose files this call fetched, in the order installed. One whose
  // file was found in place, or that another installation running at once fetched while this
  // call waited for it, is recorded by this call too but named only by the one that fetched it.
  std::vector<std::string> dependencies_installed;
  std::optional<std::string> error;  // "Mod is already installed", or the failure
};

Json to_json(const CustomModInstallResult& r);

// Errors (set-up and the final save only): "Failed to create HTTP client: {}", a bad profile
// id, "Failed to create mods directory: {}", the records' save errors. Every other failure is
// an answer with `success` false.
Result<CustomModInstallResult> install_custom_mod(const std::string& profile_id, const std::string& slug,
                                                  const std::string& minecraft_version, bool install_dependencies,
                                                  const std::optional<std::string>& mod_loader);

}  // namespace corvalith::commands::mods
