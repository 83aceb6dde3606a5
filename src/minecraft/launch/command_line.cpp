/*
 * Turns a launch configuration into a Java command: program, ordered arguments, working folder and
 * environment names to drop. The arguments go JVM options first, then the class path, the main
 * class, the game's own arguments and the server to join; java hands everything after the main
 * class to the game, so this order must hold. Libraries or a client jar absent from disk are
 * logged and left out, and the command is still built. The result can then be quoted as one line
 * of text or turned into a spawn request.
 */
#include "minecraft/launch/command_line.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <utility>

#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "minecraft/version/version_rules.h"

namespace corvalith::minecraft::launch {

namespace stdfs = std::filesystem;
using version::Library;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::minecraft::launch";

using fs::path_exists;

// Reads digits with an optional leading plus: "+20" gives 20, while "", "+" and "17a" give
// nothing. Testing the limit after each digit also keeps the 64-bit product from overflowing.
std::optional<uint64_t> parse_piece(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;  // version pieces are 32-bit numbers
  }
  return v;
}

// The class-path file of a library: its artifact when present on disk, else its Maven path.
std::optional<stdfs::path> library_file(const Library& lib, const stdfs::path& libraries) {
  // A refused or absent artifact path is not an error: the library's name is tried next.
  if (lib.downloads && lib.downloads->artifact) {
    auto p = relative_path_under(libraries, lib.downloads->artifact->path);
    if (p && path_exists(*p)) return *p;
  }
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    auto colon = lib.name.find(':', start);
    parts.push_back(lib.name.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  std::string group = parts[0];
  for (auto& ch : group)
    if (ch == '.') ch = '/';
  // "a.b:c:1" becomes "a/b/c/1/c-1.jar" and "a.b:c:1:x" becomes "a/b/c/1/c-1-x.jar"; parts after
  // the fourth are ignored.
  const std::string rel =
      parts.size() == 3 ? fmt::format("{}/{}/{}/{}-{}.jar", group, parts[1], parts[2], parts[1], parts[2])
                        : fmt::format("{}/{}/{}/{}-{}-{}.jar", group, parts[1], parts[2], parts[1], parts[2], parts[3]);
  auto p = relative_path_under(libraries, rel);
  const stdfs::path tried = p ? *p : libraries / rel;
  if (p && path_exists(*p)) return *p;
  log::warn(kTarget, "Library not found: {} (tried {})", lib.name, fs::display(tried));
  return std::nullopt;
}

}  // namespace

std::optional<stdfs::path> natives_dir(const LaunchConfig& c) {
  auto v = child_path(c.game_data_dir / "versions", c.base_version);
  if (!v) return std::nullopt;
  return *v / "natives";
}

// "1.20.4" gives 20 and "1.21" gives 21; "2.0", "1" and "1.20-pre1" give nothing, which the
// command builder treats like an older release.
std::optional<uint64_t> release_minor(std::string_view v) {
  const auto dot = v.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto major = parse_piece(v.substr(0, dot));
  auto rest = v.substr(dot + 1);
  auto minor = parse_piece(rest.substr(0, rest.find('.')));
  if (!major || *major != 1 || !minor) return std::nullopt;
  return minor;
}

// One pass from left to right: inserted values are not scanned again, so a user name holding
// "${auth_uuid}" stays as typed. Placeholders absent from the table are copied through unchanged.
std::string substitute_launch_placeholders(std::string_view text, const LaunchConfig& c,
                                           const platform::PlatformProfile& profile) {
  if (text.find("${") == std::string_view::npos) return std::string(text);
  const auto natives = natives_dir(c);
  const std::array<std::pair<std::string_view, std::string>, 20> table{{
      {"${auth_player_name}", c.username},
      {"${version_name}", c.version_id},
      {"${game_directory}", fs::display(c.game_dir)},
      {"${assets_root}", fs::display(c.game_data_dir / "assets")},
      {"${assets_index_name}", c.version.assets},
      {"${auth_uuid}", c.uuid},
      {"${auth_access_token}", c.access_token},
      {"${user_type}", c.offline ? "mojang" : "msa"},
      {"${version_type}", c.version.type},
      {"${user_properties}", "{}"},
      {"${resolution_width}", "854"},
      {"${resolution_height}", "480"},
      {"${natives_directory}", natives ? fs::display(*natives) : std::string()},
      {"${launcher_name}", "Corvalith"},
      {"${launcher_version}", "1.0"},
      {"${classpath}", ""},
      {"${library_directory}", fs::display(c.game_data_dir / "libraries")},
      {"${classpath_separator}", std::string(1, profile.classpath_separator)},
      {"${clientid}", ""},
      {"${auth_xuid}", ""},
  }};
  std::string out;
  out.reserve(text.size() + 64);
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text.compare(i, 2, "${") == 0) {
      for (const auto& [key, value] : table) {
        // The key includes its closing brace, so "${classpath}" cannot match the start of
        // "${classpath_separator}" and the table's order does not matter.
        if (text.compare(i, key.size(), key) == 0) {
          out += value;
          i += key.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

LaunchCommand build_launch_command(const LaunchConfig& c, bool no_console_window,
                                   const platform::PlatformProfile& profile) {
  LaunchCommand cmd;
  cmd.program = c.java_path;

  // Java reads options from these variables on its own, which would mix with the arguments built
  // below. Just those set in the launcher's environment are listed.
  for (const char* name : {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"}) {
    if (std::getenv(name) != nullptr) {
      // The value may carry anything (agents, credentials): the name is enough to explain.
      log::warn(kTarget, "Clearing interfering env var {}", name);
      cmd.env_removed.emplace_back(name);
    }
  }

  auto& a = cmd.args;
  a.push_back("-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump");
  a.push_back("-Xms512m");
  a.push_back(fmt::format("-Xmx{}m", c.memory_mb));
  a.push_back("-Duser.language=en");
  const auto minor = release_minor(c.base_version);
  // Java 8 refuses to start on these module options, so they are added from 1.17 on; a version
  // with no readable minor goes without them.
  if (minor && *minor > 16) {
    for (const char* pkg : {"java.lang", "java.util", "java.io", "java.nio", "sun.nio.ch"}) {
      a.push_back("--add-opens");
      a.push_back(fmt::format("java.base/{}=ALL-UNNAMED", pkg));
    }
    a.push_back("--add-exports");
    a.push_back("java.base/sun.nio.ch=ALL-UNNAMED");
    a.push_back("--enable-native-access=ALL-UNNAMED");
    for (const auto& module : c.jvm_modules) {
      a.push_back("--add-modules");
      a.push_back(module);
    }
  }
  const auto natives = natives_dir(c);
  const std::string natives_text = natives ? fs::display(*natives) : std::string();
  log::info(kTarget, "Setting java.library.path to: {}", natives_text);
  a.push_back("-Djava.library.path=" + natives_text);
  // After the defaults, because HotSpot takes the last of a repeated option: an extra -Xmx
  // overrides the one above.
  for (const auto& extra : c.extra_jvm_args) a.push_back(extra);
  if (c.version.arguments) {
    // Entries that are not plain strings are skipped, here and in the game arguments.
    for (const auto& v : c.version.arguments->jvm)
      if (v.is_string()) a.push_back(substitute_launch_placeholders(v.get<std::string>(), c, profile));
  }

  const auto libraries = c.game_data_dir / "libraries";
  std::vector<std::string> classpath;
  for (const auto& lib : c.version.libraries) {
    if (!version::library_applies(lib, profile)) continue;
    if (auto f = library_file(lib, libraries)) classpath.push_back(fs::display(*f));
  }
  if (c.client_jar_on_class_path) {
    auto folder = child_path(c.game_data_dir / "versions", c.base_version);
    const stdfs::path jar = folder ? *folder / (c.base_version + ".jar") : stdfs::path();
    if (folder && path_exists(jar)) {
      classpath.push_back(fs::display(jar));
    } else {
      log::error(kTarget, "Client JAR not found: {}",
                 fs::display(c.game_data_dir / "versions" / c.base_version / (c.base_version + ".jar")));
    }
  }
  log::info(kTarget, "Classpath has {} entries", classpath.size());
  std::string joined;
  for (size_t i = 0; i < classpath.size(); ++i) {
    if (i) joined.push_back(profile.classpath_separator);
    joined += classpath[i];
  }
  // Version data may carry its own "-cp ${classpath}", whose value becomes empty above; java uses
  // the last -cp given, so this one has to follow the JVM arguments.
  a.push_back("-cp");
  a.push_back(joined);

  a.push_back(c.version.mainClass);

  // The single-string form wins when both are present, so the game's arguments are not passed
  // twice.
  if (c.version.minecraftArguments) {
    const std::string& s = *c.version.minecraftArguments;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      size_t j = i;
      while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
      // Split first, substitute second: a game folder with a space in its path stays one argument.
      if (j > i) a.push_back(substitute_launch_placeholders(std::string_view(s).substr(i, j - i), c, profile));
      i = j;
    }
  } else if (c.version.arguments) {
    for (const auto& v : c.version.arguments->game)
      if (v.is_string()) a.push_back(substitute_launch_placeholders(v.get<std::string>(), c, profile));
  }

  if (c.server_address) {
    const uint16_t port = c.server_port.value_or(25565);
    // From 20 on, address and port go as one value, such as "host:25565"; below that, or with no
    // readable minor, they go as two options.
    if (minor && *minor >= 20) {
      a.push_back("--quickPlayMultiplayer");
      a.push_back(fmt::format("{}:{}", *c.server_address, port));
    } else {
      a.push_back("--server");
      a.push_back(*c.server_address);
      a.push_back("--port");
      a.push_back(std::to_string(port));
    }
  }

  cmd.working_dir = c.game_dir;
  cmd.no_console_window = no_console_window;
  return cmd;
}

// Each part is quoted by itself, so spaces inside an argument can be told from those between
// arguments. Quotes and backslashes gain a backslash: a"b is shown as "a\"b".
std::string logged_form(const LaunchCommand& cmd) {
  auto quote = [](std::string_view s) {
    std::string q = "\"";
    for (char ch : s) {
      if (ch == '\\' || ch == '"') q.push_back('\\');
      q.push_back(ch);
    }
    q.push_back('"');
    return q;
  };
  std::string out = quote(cmd.program);
  for (const auto& arg : cmd.args) {
    out.push_back(' ');
    out += quote(arg);
  }
  return out;
}

platform::SpawnRequest to_spawn_request(const LaunchCommand& cmd) {
  platform::SpawnRequest r;
  r.program = cmd.program;
  r.args = cmd.args;
  r.working_dir = cmd.working_dir;
  // A name with no value asks for its removal, unlike one set to an empty text.
  for (const auto& name : cmd.env_removed) r.env[name] = std::nullopt;
  r.no_console_window = cmd.no_console_window;
  return r;
}

}  // namespace corvalith::minecraft::launch
