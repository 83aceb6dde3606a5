/*
 * Turns argv into a checked CommandLine and builds the usage and help texts. The parser compares
 * each argument with literals of its own, while the help text is printed from two constant tables,
 * so a new option has to be added in both places. Both spellings of --serve-ui end in one shared
 * check of the value. Parsing stops at the first error and hands it back as a result; nothing here
 * prints or reads the environment.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include <array>

#include "shell/loopback.h"

namespace corvalith::app {
namespace {

// One row of the help text. Both members are views that own nothing, so a row must point at text
// that outlives it; the tables below use string literals.
struct Line {
  std::string_view name;
  std::string_view text;
};

// Printed alone by usage_text and as the head of help_text. It ends in a line break, so the break
// that opens the next part of the help leaves one blank line between them.
constexpr std::string_view kUsage =
    "Usage: corvalith [--serve-ui PORT]\n"
    "       corvalith --version | -h | --help\n";

// The row count is part of the type: a row beyond it does not compile, and a count left too high
// adds empty rows that would print as blank lines in the help. The same holds for the table of
// variables.
constexpr std::array<Line, 3> kOptions = {{
    {"--serve-ui PORT", "serve the interface on http://127.0.0.1:PORT, no window (0: a free port)"},
    {"--version", "print the version and exit"},
    {"-h, --help", "print this help and exit"},
}};

// Every variable the program itself reads. The README's table and the man page list the same.
constexpr std::array<Line, 58> kEnvironment = {{
    {"HOME", "the home folder, which holds ~/.local/share and the game's ~/.minecraft"},
    {"XDG_DATA_HOME", "the data folder (else ~/.local/share), which holds Corvalith and .corvalith"},
    {"XDG_RUNTIME_DIR", "the session's folder: the session bus and the Discord socket"},
    {"TMPDIR", "where the Discord socket is looked for without XDG_RUNTIME_DIR (else /tmp)"},
    {"DBUS_SESSION_BUS_ADDRESS", "the session bus: the Secret Service, the tray and the accessibility bus"},
    {"DISPLAY", "the X11 display the window opens on"},
    {"WAYLAND_DISPLAY", "the Wayland display the window opens on, before DISPLAY"},
    {"GDK_BACKEND", "the toolkit's choice of display; x11 keeps the window on X11"},
    {"GDK_GL", "the toolkit's GL; disable unless given, while the page paints in software"},
    {"NO_AT_BRIDGE", "when set, the accessibility bus is not started ahead of the window"},
    {"MALLOC_MMAP_THRESHOLD_", "the web engine's memory return threshold (131072 unless given)"},
    {"__EGL_VENDOR_LIBRARY_DIRS", "the EGL vendors' folders; when given, the program leaves EGL as it is"},
    {"__EGL_VENDOR_LIBRARY_FILENAMES", "the EGL vendors' files; when given, the program leaves EGL as it is"},
    {"CORVALITH_HARDWARE_ACCELERATION", "on or off: the window composites on the GPU or not (else chosen)"},
    {"CORVALITH_UI_TOKEN", "the token that --serve-ui asks of every call (else a random one)"},
    {"CORVALITH_SHELL_PROBE", "for the window test: 1 or a file: the page's first round trip is reported"},
    {"CORVALITH_SHELL_PROBE_SCRIPTS", "for the window test: 1 runs scripts from standard input in the page"},
    {"CORVALITH_METADATA_URL", "base address of the game's version manifest and version documents"},
    {"CORVALITH_METADATA_FALLBACK_URL", "base address of the version manifest's second service"},
    {"CORVALITH_RESOURCES_URL", "base address of the game's asset objects"},
    {"CORVALITH_LIBRARIES_URL", "base address of the game's libraries"},
    {"CORVALITH_MICROSOFT_LOGIN_URL", "base address of the Microsoft sign-in"},
    {"CORVALITH_XBOX_USER_AUTH_URL", "base address of the Xbox Live user sign-in"},
    {"CORVALITH_XSTS_URL", "base address of the Xbox security token service"},
    {"CORVALITH_GAME_SERVICES_URL", "base address of the game's services (its sign-in, profile and skins)"},
    {"CORVALITH_FABRIC_META_URL", "base address of Fabric's meta service"},
    {"CORVALITH_FABRIC_MAVEN_URL", "base address of Fabric's Maven repository"},
    {"CORVALITH_FORGE_MAVEN_URL", "base address of Forge's Maven repository"},
    {"CORVALITH_NEOFORGE_MAVEN_URL", "base address of NeoForge's Maven repository"},
    {"CORVALITH_MODRINTH_API_URL", "base address of the Modrinth API"},
    {"CORVALITH_MODRINTH_CDN_URL", "base address of Modrinth's file server"},
    {"CORVALITH_JAVA_RUNTIMES_URL", "base address of the Java runtime archives"},
    {"CORVALITH_API_URL", "base address of the maker's API; fetch_api and post_api stay below it"},
    {"CORVALITH_FILES_URL", "base address of the update feed, and the HUD files' folder itself"},
    {"CORVALITH_SKINS_URL", "base address of the maker's file server for skins and capes"},
    {"CORVALITH_ACCOUNT_API_URL", "base address of the game publisher's account API"},
    {"CORVALITH_SESSION_SERVER_URL", "base address of the game publisher's session server"},
    {"CORVALITH_PUBLIC_RESOLVER", "the public name server the network diagnostics ask (tcp://ip:port)"},
    {"CORVALITH_SRV_RESOLVER_1", "the first public name server asked for SRV records (udp://ip:port)"},
    {"CORVALITH_SRV_RESOLVER_2", "the second public name server asked for SRV records (udp://ip:port)"},
    {"CORVALITH_RESOLV_CONF", "the system's name server list (else /etc/resolv.conf)"},
    {"CORVALITH_DISCORD_APP_ID", "the Discord application id of the presence"},
    {"CORVALITH_BUILD_CHANNEL", "the channel named in error reports (else stable)"},
    {"CORVALITH_MSA_CLIENT_ID", "the Microsoft sign-in's client identifier, in place of the public one"},
    {"CORVALITH_OAUTH_REDIRECT_PORT", "the port of the sign-in's local redirect server (else 80)"},
    {"SSL_CERT_FILE", "a CA bundle used in place of the system's"},
    {"SSL_CERT_DIR", "folders of hashed CA certificates (colon-separated), in place of the system's"},
    {"http_proxy", "the proxy for http addresses (no proxy variable: the desktop's setting)"},
    {"https_proxy", "the proxy for https addresses"},
    {"HTTPS_PROXY", "the same as https_proxy"},
    {"all_proxy", "the proxy for the addresses that no other proxy variable covers"},
    {"ALL_PROXY", "the same as all_proxy"},
    {"no_proxy", "the hosts reached without a proxy (comma-separated; * for all)"},
    {"NO_PROXY", "the same as no_proxy"},
    {"JAVA_HOME", "a Java installation offered beside the ones found on the system"},
    {"PATH", "where java is looked for, beside the usual Java folders"},
    {"LC_ALL", "the locale; some regions get longer waits between retries"},
    {"LANG", "the locale when LC_ALL is not set"},
}};

// Two spaces at least between a name and its text: where the man page's lists split them.
void append_lines(std::string& out, const auto& lines) {
  // 31 is the length of the longest names in the tables, such as CORVALITH_HARDWARE_ACCELERATION,
  // so every text starts 35 characters in: 2 + 31 + 2. The width only pads and never cuts; a
  // longer name would push its own text to the right but keep the two spaces after it.
  for (const Line& l : lines) out += fmt::format("  {:<31}  {}\n", l.name, l.text);
}

// The value of --serve-ui checked before anything is touched.
Result<std::string> serve_ui_value(std::optional<std::string_view> value) {
  // No value at all means --serve-ui was the last argument; an empty one comes from "--serve-ui="
  // or an empty argument. The two get different messages.
  if (!value) return fail("--serve-ui needs a port number, and none was given");
  if (value->empty()) return fail("--serve-ui needs a port number, not an empty value");
  // Run only for its verdict: the parsed address is dropped and the text is returned as it was
  // given, so whoever serves the interface has to parse it again.
  CV_TRY(shell::parse_serve_ui_address(std::string(*value)));
  return std::string(*value);
}

}  // namespace

// The view points at a constant, so it stays valid for the whole run.
std::string_view usage_text() { return kUsage; }

// Joins the synopsis, a short description and both tables, in the order the tables list their
// rows. The section titles carry their own line breaks, since append_lines writes rows only.
std::string help_text() {
  std::string out(kUsage);
  out +=
      "\nWithout an option, opens the launcher's window; a second start on the same data folder\n"
      "shows the first one's window.\n\nOptions:\n";
  append_lines(out, kOptions);
  out += "\nEnvironment:\n";
  append_lines(out, kEnvironment);
  return out;
}

// Walks the arguments once from left to right, starting after the program's name. The flags are
// only recorded, so a later bad argument still fails the whole line: "--version --bogus" gives the
// error, not the version.
Result<CommandLine> read_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    std::optional<std::string_view> value;
    if (a == "--serve-ui") {
      // Takes the next argument whatever it looks like, and the extra step of i keeps the loop
      // from reading it again. In "--serve-ui --help" the word "--help" becomes the value and no
      // help is asked for.
      if (i + 1 < argc) value = argv[++i];
    } else if (a.starts_with("--serve-ui=")) {
      // 11 is the length of "--serve-ui=", so "--serve-ui=8080" leaves "8080". With nothing after
      // the sign the value is present but empty, which serve_ui_value tells apart from a missing
      // one.
      value = a.substr(11);
    } else if (a == "--version") {
      line.version = true;
      // Skips the steps below the branches, which are for --serve-ui alone; without it a flag
      // would reach serve_ui_value with no value and fail.
      continue;
    } else if (a == "-h" || a == "--help") {
      line.help = true;
      continue;
    } else if (a.starts_with("-") && a != "-") {
      return fail("unknown option {}", a);
    } else {
      // A lone "-" and an empty argument land here too, as neither counts as an option.
      return fail("unexpected argument {}", a);
    }
    // Tested before the new value is checked, so "--serve-ui 8080 --serve-ui=" reports the
    // repetition and not the empty value. Two equal addresses are refused as well.
    if (line.serve_ui) return fail("--serve-ui is given twice");
    CV_ASSIGN(line.serve_ui, serve_ui_value(value));
  }
  // The options may be combined: version, help and serve_ui can all be set at once, and the caller
  // decides which one wins. With no arguments both flags stay false and serve_ui stays empty.
  return line;
}

}  // namespace corvalith::app
