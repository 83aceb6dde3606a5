// The game version commands: the version manifest, the installed versions, a version's
// download, its verification and repair.
#pragma once

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::downloader {

// Binds get_version_manifest, get_installed_versions, clear_partial_downloads,
// verify_profile_integrity, repair_profile_integrity and download_version.
void bind(lib::Registry& r);

}  // namespace corvalith::commands::downloader
