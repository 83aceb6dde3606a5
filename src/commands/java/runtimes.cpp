/*
 * Keeps one table row of fixed facts and message texts per launcher-owned Java runtime and derives
 * from it the archive names, service paths, folders and installed state. Table lookups go through
 * runtime_info; the path functions build on one another, from the runtime's folder to its
 * executable, and has_metadata then asks the file system whether that executable is there. The
 * set-up applies executable_under to its staging folder as well, so the layout it checks is the
 * layout looked up later.
 */
#include "commands/java/runtimes.h"

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"

namespace corvalith::commands::java {

namespace stdfs = std::filesystem;

namespace {

// The NeoForge JDK 21 shares the NeoForge JDK's folder texts.
constexpr std::string_view kJdkStagingCleanup = "Failed to clean up JDK staging directory: {}";
constexpr std::string_view kJdkBackupCleanup = "Failed to clean up JDK backup directory: {}";
constexpr std::string_view kJdkStagingCreate = "Failed to create JDK staging directory: {}";

// Rows stand in the order of the Runtime enumerators, because runtime_info uses the enumerator's
// value as the index: Java27 is 0, NeoForgeJdk21 is 3. A new runtime needs its row at the matching
// place. The texts are filled by position, so their order must follow RuntimeInfo::Texts, and
// those with {} are format templates: the two download failures take the cause first and the byte
// count second.
const RuntimeInfo kRuntimes[] = {
    {Runtime::Java27,
     "java",
     "jdk-27+9-jre",
     "27+9-ea",
     27,
     "27",
     "/adoptium/temurin27-binaries/releases/download/jdk-27%2B9-ea-beta/",
     "OpenJDK-jre_x64_",
     "_hotspot_27_9-ea",
     {"Downloading Java 27...", "Retrying Java 27 download...", "Extracting Java 27...",
      "Verifying Java installation...", "Java 27 ready!", "Java download complete: {} bytes",
      "Failed to clean up Java staging directory: {}", "Failed to clean up Java backup directory: {}",
      "Failed to create Java staging directory: {}",
      "Failed to download Java after multiple retries: {} (downloaded {} bytes)",
      "Failed to download Java: {} (downloaded {} bytes)", "Java installation failed: executable not found at {}",
      "Failed to move current Java to backup: {}", "Failed to activate new Java installation: {}", "downloadJava",
      "verifyJavaInstallation"},
     false},
    {Runtime::Java8,
     "java8",
     "jdk8u492-b09-jre",
     "8u492-b09",
     8,
     "8",
     "/adoptium/temurin8-binaries/releases/download/jdk8u492-b09/",
     "OpenJDK8U-jre_x64_",
     "_hotspot_8u492b09",
     {"Downloading Java 8...", "Retrying Java 8 download...", "Extracting Java 8...",
      "Verifying Java 8 installation...", "Java 8 ready!", "Java 8 download complete: {} bytes",
      "Failed to clean up Java 8 staging directory: {}", "Failed to clean up Java 8 backup directory: {}",
      "Failed to create Java 8 staging directory: {}",
      "Failed to download Java 8 after multiple retries: {} (downloaded {} bytes)",
      "Failed to download Java 8: {} (downloaded {} bytes)", "Java 8 installation failed: executable not found at {}",
      "Failed to move current Java 8 to backup: {}", "Failed to activate new Java 8 installation: {}", "downloadJava8",
      "verifyJava8Installation"},
     false},
    {Runtime::NeoForgeJdk,
     "java_jdk",
     "jdk-25.0.3+9",
     "25.0.3+9",
     25,
     "neoforge_jdk",
     "/adoptium/temurin25-binaries/releases/download/jdk-25.0.3%2B9/",
     "OpenJDK25U-jdk_x64_",
     "_hotspot_25.0.3_9",
     {"Downloading JDK for NeoForge...", "Retrying JDK download...", "Extracting JDK for NeoForge...",
      "Verifying JDK installation...", "JDK ready for NeoForge!", "NeoForge JDK download complete: {} bytes",
      kJdkStagingCleanup, kJdkBackupCleanup, kJdkStagingCreate,
      "Failed to download NeoForge JDK after multiple retries: {} (downloaded {} bytes)",
      "Failed to download NeoForge JDK: {} (downloaded {} bytes)",
      "JDK installation failed: executable not found at {}", "Failed to move current JDK to backup: {}",
      "Failed to activate new JDK installation: {}", "downloadNeoForgeJdk", "verifyNeoForgeJdkInstallation"},
     true},
    {Runtime::NeoForgeJdk21,
     "java_jdk21",
     "jdk-21.0.11+10",
     "21.0.11+10",
     21,
     "neoforge_jdk21",
     "/adoptium/temurin21-binaries/releases/download/jdk-21.0.11%2B10/",
     "OpenJDK21U-jdk_x64_",
     "_hotspot_21.0.11_10",
     {"Downloading JDK 21 for NeoForge...", "Retrying JDK 21 download...", "Extracting JDK 21 for NeoForge...",
      "Verifying JDK 21 installation...", "JDK 21 ready for NeoForge!", "NeoForge JDK 21 download complete: {} bytes",
      kJdkStagingCleanup, kJdkBackupCleanup, kJdkStagingCreate,
      "Failed to download NeoForge JDK 21 after multiple retries: {} (downloaded {} bytes)",
      "Failed to download NeoForge JDK 21: {} (downloaded {} bytes)",
      "JDK 21 installation failed: executable not found at {}", "Failed to move current JDK 21 to backup: {}",
      "Failed to activate new JDK 21 installation: {}", "downloadNeoForgeJdk21", "verifyNeoForgeJdk21Installation"},
     true},
};

// Where an earlier launcher kept a Java 21 runtime inside "java".
constexpr std::string_view kOldJava21Folder = "jdk-21.0.9+10-jre";

}  // namespace

// The kind that status returns is dropped; the answer rests on ec alone, which is also set when
// the path does not exist. The overload with ec keeps an unreadable path from throwing.
bool has_metadata(const stdfs::path& p) {
  std::error_code ec;
  (void)stdfs::status(p, ec);
  return !ec;
}

// The index is not checked, so r must be an enumerator that has a row. The reference stays valid
// while the program runs, which lets a set-up run hold it.
const RuntimeInfo& runtime_info(Runtime r) { return kRuntimes[static_cast<int>(r)]; }

// Only os_name comes from the profile; x64 is fixed text in name_head. Java8 with os_name
// "windows" gives OpenJDK8U-jre_x64_windows_hotspot_8u492b09.zip, and any other system gets
// tar.gz.
std::string archive_file_name(Runtime r, const platform::PlatformProfile& p) {
  const auto& info = runtime_info(r);
  const bool windows = p.os_name == "windows";
  return fmt::format("{}{}{}.{}", info.name_head, p.os_name, info.name_tail, windows ? "zip" : "tar.gz");
}

// release_dir ends with a slash and already carries any plus sign as %2B, so the two parts are
// joined as they are.
std::string archive_service_path(Runtime r, const platform::PlatformProfile& p) {
  return std::string(runtime_info(r).release_dir) + archive_file_name(r, p);
}

stdfs::path runtime_dir(Runtime r) { return platform::launcher_data_dir() / runtime_info(r).folder; }

// The folder is a parameter so that a staged copy can be checked before it is in place: without a
// suffix, Java8 gives java8.installing/jdk8u492-b09-jre/bin/java in staging and
// java8/jdk8u492-b09-jre/bin/java once installed.
stdfs::path executable_under(Runtime r, const stdfs::path& dir) {
  return dir / runtime_info(r).release_folder / "bin" / ("java" + platform::current_profile().exe_suffix);
}

stdfs::path default_executable(Runtime r) { return executable_under(r, runtime_dir(r)); }

// Looks for the executable itself, so a runtime folder that is empty or holds only another release
// counts as not installed.
std::optional<std::string> bundled_path(Runtime r) {
  auto exe = default_executable(r);
  if (!has_metadata(exe)) return std::nullopt;
  return fs::display(exe);
}

std::optional<std::string> get_bundled_java_path() { return bundled_path(Runtime::Java27); }
std::optional<std::string> get_bundled_java_8_path() { return bundled_path(Runtime::Java8); }
std::optional<std::string> get_bundled_neoforge_jdk_path() { return bundled_path(Runtime::NeoForgeJdk); }
std::optional<std::string> get_bundled_neoforge_jdk21_path() { return bundled_path(Runtime::NeoForgeJdk21); }

// The unnamed pointer is not read; its type alone selects this overload. The record is built on
// the first call and shared by later ones.
const rec::Record<BundledJavaStatus>& record_of(const BundledJavaStatus*) {
  static const rec::Record<BundledJavaStatus> r("BundledJavaStatus",
                                                {
                                                    rec::required("installed", &BundledJavaStatus::installed),
                                                    rec::optional("path", &BundledJavaStatus::path),
                                                    rec::required("version", &BundledJavaStatus::version),
                                                    rec::required("majorVersion", &BundledJavaStatus::major_version),
                                                });
  return r;
}

Json to_json(const BundledJavaStatus& s) { return rec::write(s); }

BundledJavaStatus check_bundled(Runtime r) {
  // The old folder sits inside the folder of the Java 27 runtime, hence the check for that runtime
  // alone. Whether the removal works does not alter the answer below, which looks only under
  // jdk-27+9-jre.
  if (r == Runtime::Java27) {
    const auto old = runtime_dir(r) / kOldJava21Folder;
    if (has_metadata(old)) {
      log::info(kLogTarget, "Migrating from Java 21 to 27: removing old bundled Java");
      // A failed removal is tried again by the next check.
      (void)fs::remove_all_no_follow(old);
    }
  }
  const auto& info = runtime_info(r);
  BundledJavaStatus s;
  s.path = bundled_path(r);
  s.installed = s.path.has_value();
  // Version and major version come from the table, not from the executable, and are filled in even
  // when nothing is installed.
  s.version = std::string(info.version);
  s.major_version = info.major_version;
  return s;
}

}  // namespace corvalith::commands::java
