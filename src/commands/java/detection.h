// The Java installations already on the machine, the Java a game version needs, and the Java
// the launcher picks when a profile names none, with its test launch.
//
// Every `-version` run has a time limit: a Java that hangs is killed and counts as not
// answering. The runs block the calling thread; the detection commands are bound to run on
// the runtime's blocking pool, the lookup and the test inside their tasks. The search keeps each
// Java's answer for the program's run (see find_java_installations); nothing else is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/record_fwd.h"
#include "core/result.h"

namespace corvalith::commands::java {

inline constexpr std::string_view kLauncherLogTarget = "corvalith_lib::commands::launcher";
inline constexpr std::chrono::milliseconds kVersionRunLimit{15'000};

struct JavaInstallation {
  std::string path;  // "java" for the one found through PATH, else the executable's full path
  std::string version;
  uint32_t major_version = 0;
  std::string vendor;
  std::string display_name;
};
// {path, version, majorVersion, vendor, displayName}
const rec::Record<JavaInstallation>& record_of(const JavaInstallation*);
Json to_json(const JavaInstallation& j);

// What a `-version` answer on the error output says; none without "version" or a quoted
// version in its first line. The JVM's "Picked up ..." notes of option variables are skipped.
std::optional<JavaInstallation> parse_version_answer(const std::string& path, std::string_view err_output);
// 1.8.0_301 → 8, 17.0.8 → 17, 25-ea → 0.
uint32_t major_of(std::string_view version);
// The vendor named by the (second) answer line: "OpenJDK", "Oracle", ..., else "Java".
std::string vendor_of(std::string_view line);

// Runs `path -version` (a bare "java" through PATH) without the Java option variables
// (_JAVA_OPTIONS, JAVA_TOOL_OPTIONS, JDK_JAVA_OPTIONS) and reads the answer; none when it
// cannot be started, does not answer in time, or gives no version. Asks every time.
std::optional<JavaInstallation> describe_java_binary(const std::string& path,
                                                     std::chrono::milliseconds limit = kVersionRunLimit);

// The folders whose sub-folders may hold a Java (<folder>/<entry>/bin/java).
std::vector<std::filesystem::path> default_java_folders();  // /usr/lib/jvm, /usr/java, /opt

// The `java` of PATH, then every <folder>/<entry>/bin/java, each installation once (the same
// executable reached through links counts once), highest major version first (stable).
// Each executable is asked once per program run while its size and modification time stay the
// same; a changed file is asked again.
std::vector<JavaInstallation> find_java_installations(
    const std::vector<std::filesystem::path>& folders = default_java_folders(),
    std::chrono::milliseconds limit = kVersionRunLimit);

// The Java major version a Minecraft version needs: 8, 16, 17, 21 or 25.
uint32_t get_required_java_version(std::string_view minecraft_version);

// The launcher's Java 27 runtime, else an answering `java` on PATH ("java"), else
// $JAVA_HOME/bin/java when it exists; or "Java not found. Please install Java 17 or later and
// ensure it's in your PATH."
Result<std::string> resolve_java_path(std::chrono::milliseconds limit = kVersionRunLimit);

struct JavaTestResult {
  std::string java_path;
  bool success = false;
  std::optional<int32_t> exit_code;
  std::string out;  // stdout
  std::string err;  // stderr
  std::optional<std::string> spawn_error;
  bool used_create_no_window = true;
};
// {javaPath, success, exitCode, stdout, stderr, spawnError, usedCreateNoWindow}
const rec::Record<JavaTestResult>& record_of(const JavaTestResult*);
Json to_json(const JavaTestResult& r);

// Resolves Java and runs it once with "-version" as the game launch would: without the three
// Java option variables, with the no-console-window flag unless `disable_create_no_window`.
// A Java that does not end within `limit` is killed: success false, no exit code, and
// spawnError says so. Fails only when the lookup fails.
Result<JavaTestResult> java_launch_test(bool disable_create_no_window,
                                        std::chrono::milliseconds limit = kVersionRunLimit);

}  // namespace corvalith::commands::java
