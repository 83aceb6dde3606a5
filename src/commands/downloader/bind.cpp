/*
 * Registers six commands by name, each a lambda without captures that calls one function of this
 * module and turns its result into JSON. Where that function can fail, CV_ASSIGN or CV_TRY returns
 * early, so the caller gets the error in place of the JSON. The game folder and the current
 * profile are looked up anew on each call that needs them.
 */
#include <nlohmann/json.hpp>

#include "commands/downloader/download_version.h"
#include "commands/downloader/downloader.h"
#include "commands/downloader/installed.h"
#include "commands/downloader/manifest.h"
#include "commands/downloader/repair.h"
#include "commands/downloader/verify.h"
#include "lib/command.h"
#include "platform/platform.h"

namespace corvalith::commands::downloader {

using namespace minecraft::version;

void bind(lib::Registry& r) {
  r.bind("get_version_manifest", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto manifest, fetch_version_manifest());
    return version_manifest_to_json(manifest);
  });
  r.bind("get_installed_versions", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    return installed_versions_to_json(get_installed_versions(game_data_dir()));
  });
  r.bind("clear_partial_downloads", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    // While a download runs this gives zero counts, not an error.
    return partial_download_cleanup_to_json(clear_partial_downloads(game_data_dir()));
  });
  r.bind("verify_profile_integrity", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto report, verify_profile_integrity(game_data_dir(), a.text("versionId"), platform::current_profile()));
    return integrity_report_to_json(report);
  });
  r.bind("repair_profile_integrity", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(auto report, repair_version_files(game_data_dir(), a.text("versionId"), platform::current_profile()));
    return integrity_report_to_json(report);
  });
  r.bind("download_version", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(download_version(a.text("versionId")));
    // The call blocks until the download ends and progress travels as events, so success has no
    // data left to return.
    return Json(nullptr);
  });
}

}  // namespace corvalith::commands::downloader
