// The launcher's own Java runtimes: where each lives in the launcher folder, which file is its
// executable, and whether it is installed. Plain functions of the file system: nothing is kept
// in memory, nothing here takes a lock, and none of them fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/record_fwd.h"
#include "platform/platform.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::java {

// Binds the Java commands: runtime checks, paths and set-ups, detection, lookup and test.
void bind(lib::Registry& r);

inline constexpr std::string_view kLogTarget = "corvalith_lib::commands::java";

enum class Runtime { Java27, Java8, NeoForgeJdk, NeoForgeJdk21 };
inline constexpr Runtime kAllRuntimes[] = {Runtime::Java27, Runtime::Java8, Runtime::NeoForgeJdk,
                                           Runtime::NeoForgeJdk21};

// The fixed facts of one runtime and the texts of its set-up.
struct RuntimeInfo {
  Runtime id;
  std::string_view folder;          // in the launcher folder: "java", "java8", ...
  std::string_view release_folder;  // the archive's single top-level folder
  std::string_view version;         // "27+9-ea"
  uint32_t major_version;
  std::string_view label;  // `javaVersion` of its progress events: "27", "8", ...
  // Release service path up to the archive name, and the name's parts around "<os>" / "<ext>".
  std::string_view release_dir;
  std::string_view name_head, name_tail;

  struct Texts {
    std::string_view downloading, retrying, extracting, verifying, complete;
    std::string_view download_log;  // "{} bytes"
    std::string_view staging_cleanup, backup_cleanup, staging_create;
    // The download given up after retries, and one that was final at its first attempt (a 404,
    // a wrong digest): "{} (downloaded {} bytes)" both.
    std::string_view download_failed, download_failed_once;
    std::string_view missing_executable, move_to_backup, activate;
    std::string_view report_download, report_verify;  // exception report operations
  } texts;
  bool unblocking_event;  // the NeoForge JDKs announce the unblock step
};

const RuntimeInfo& runtime_info(Runtime r);

// The archive of a runtime for a platform: "OpenJDK21U-jdk_x64_linux_hotspot_21.0.11_10.tar.gz"
// on Linux, the ".zip" Windows build on a Windows profile.
std::string archive_file_name(Runtime r, const platform::PlatformProfile& p = platform::current_profile());
// The path of that archive on the release service ("/adoptium/...").
std::string archive_service_path(Runtime r, const platform::PlatformProfile& p = platform::current_profile());

// "Exists" for the runtimes: the file system gives metadata for the path (links followed);
// any error counts as absent, and the kind of entry is not looked at.
bool has_metadata(const std::filesystem::path& p);

// Paths; creating nothing. The launcher folder is worked out afresh on each call.
std::filesystem::path runtime_dir(Runtime r);
// dir / release folder / "bin" / "java" (+ the platform's executable suffix).
std::filesystem::path executable_under(Runtime r, const std::filesystem::path& dir);
std::filesystem::path default_executable(Runtime r);

// The default executable as text when something exists there (links followed), else none.
std::optional<std::string> bundled_path(Runtime r);
std::optional<std::string> get_bundled_java_path();
std::optional<std::string> get_bundled_java_8_path();
std::optional<std::string> get_bundled_neoforge_jdk_path();
std::optional<std::string> get_bundled_neoforge_jdk21_path();

struct BundledJavaStatus {
  bool installed = false;
  std::optional<std::string> path;
  std::string version;
  uint32_t major_version = 0;
};
// {installed, path, version, majorVersion}
const rec::Record<BundledJavaStatus>& record_of(const BundledJavaStatus*);
Json to_json(const BundledJavaStatus& s);

// The status of a runtime. For the Java 27 runtime it first removes the release folder that an
// earlier launcher kept in "java" ("jdk-21.0.9+10-jre").
BundledJavaStatus check_bundled(Runtime r);

}  // namespace corvalith::commands::java
