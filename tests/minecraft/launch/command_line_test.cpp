/*
 * Checks how a LaunchConfig becomes the argument list that starts the game, and how that list is
 * logged and handed to a spawn request. config_for loads an installed version document into a
 * config and writes the client JAR, and place_libraries puts the class-path files on disk. Tests
 * then change single fields, call build_launch_command and find arguments by position relative to
 * a known flag or the main class. The remaining tests call placeholder substitution, version
 * parsing and redaction directly on small strings.
 */
#include "minecraft/launch/command_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "../../commands/launcher/launch_fixtures.h"
#include "../../support/log_capture.h"
#include "minecraft/version/version_rules.h"
#include "commands/launcher/loader_lookup.h"
#include "commands/redact/redact.h"
#include "test_paths.h"

namespace corvalith::minecraft::launch {
namespace {

namespace stdfs = std::filesystem;
using test::launch::GameHome;
using test::launch::write_file;

// Distinctive enough to be searched for by value: the tests count it among the arguments and look
// for it in the redacted log line.
const std::string kToken = "eyJ-secret-token";

// Puts every class-path file of the version on disk: the artifact where the document names
// one, else the Maven path.
void place_libraries(const GameHome& home, const minecraft::version::VersionDetails& v) {
  const auto libs = home.game_data() / "libraries";
  for (const auto& lib : v.libraries) {
    if (lib.downloads && lib.downloads->artifact) {
      write_file(libs / lib.downloads->artifact->path, "jar");
      continue;
    }
    // Reads the name as group:artifact:version, and only the group's dots become directories:
    // org.ow2.asm:asm:9.7.1 gives org/ow2/asm/asm/9.7.1/asm-9.7.1.jar.
    auto first = lib.name.find(':'), second = lib.name.find(':', first + 1);
    std::string group = lib.name.substr(0, first);
    std::replace(group.begin(), group.end(), '.', '/');
    const std::string artifact = lib.name.substr(first + 1, second - first - 1);
    const std::string version = lib.name.substr(second + 1);
    write_file(libs / group / artifact / version / (artifact + "-" + version + ".jar"), "jar");
  }
}

// Needs the document for `id` installed first, since the loaded result is dereferenced below. It
// writes no libraries, so a test that wants a filled class path must also call place_libraries.
LaunchConfig config_for(const GameHome& home, const std::string& id, const std::string& base) {
  auto v = commands::launcher::load_version_json(home.game_data(), id);
  EXPECT_TRUE(v.ok()) << v.error();
  LaunchConfig c;
  c.username = "Steve";
  c.uuid = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
  c.access_token = kToken;
  c.version_id = id;
  c.base_version = base;
  c.game_dir = home.game_data() / "profiles" / "My Profile";
  c.game_data_dir = home.game_data();
  c.java_path = "/usr/bin/java";
  c.version = *v;
  c.extra_jvm_args = {"-XX:+UseG1GC"};
  c.memory_mb = 4096;
  // The JAR lies under the base version, not the id: the fabric profile starts with
  // versions/1.21.1/1.21.1.jar.
  write_file(home.game_data() / "versions" / base / (base + ".jar"), "client");
  return c;
}

// Gives the first match, or args.size() when the argument is absent. Callers compare with the size
// before they use the result as an index.
size_t index_of(const std::vector<std::string>& args, const std::string& a) {
  return static_cast<size_t>(std::find(args.begin(), args.end(), a) - args.begin());
}

std::string after(const std::vector<std::string>& args, const std::string& a) {
  auto i = index_of(args, a);
  return i + 1 < args.size() ? args[i + 1] : "<none>";
}

class CommandLine : public ::testing::Test {
 protected:
  // The fabric document is installed beside 1.21.1 because it builds on that version: its
  // libraries are expected together with the parent's.
  void SetUp() override {
    for (auto id : {"1.8.9", "1.21.1"}) home_.install_fixture(id, test::launch::mojang_fixture(id));
    home_.install_fixture("fabric-loader-0.16.9-1.21.1",
                          stdfs::path(CORVALITH_FIXTURES_DIR) / "fabric" / "fabric-profile-1.21.1-0.16.9.json");
  }
  // googletest constructs a new fixture object for each test, so each test works on its own
  // GameHome.
  GameHome home_;
};

TEST_F(CommandLine, PublishedDocumentsGiveTheWholeCommand) {
  struct Case {
    std::string id, base;
    // Without a value no join arguments are expected.
    std::optional<std::string> server;
    // Whether --add-opens and --enable-native-access are expected: absent for 1.8.9, present for
    // the 1.21.1 base.
    bool module_options;
    std::string main_class;
    std::vector<std::string> join;  // what follows the game arguments
  };
  // The same address is joined in two ways: separate --server and --port for 1.8.9, one host:port
  // value for 1.21.1. No case sets a port, so 25565 is what the config yields by itself.
  const std::vector<Case> cases = {
      {"1.8.9", "1.8.9", "play.example.org", false, "net.minecraft.client.main.Main",
       {"--server", "play.example.org", "--port", "25565"}},
      {"1.21.1", "1.21.1", "play.example.org", true, "net.minecraft.client.main.Main",
       {"--quickPlayMultiplayer", "play.example.org:25565"}},
      {"fabric-loader-0.16.9-1.21.1", "1.21.1", std::nullopt, true, "net.fabricmc.loader.impl.launch.knot.KnotClient", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    LaunchConfig c = config_for(home_, k.id, k.base);
    c.server_address = k.server;
    place_libraries(home_, c.version);
    const auto cmd = build_launch_command(c, true);
    const auto& a = cmd.args;
    // Natives also belong to the base version, so the fabric case expects versions/1.21.1/natives.
    const auto natives = home_.game_data() / "versions" / k.base / "natives";

    EXPECT_EQ(cmd.program, "/usr/bin/java");
    EXPECT_EQ(cmd.working_dir, c.game_dir);
    EXPECT_TRUE(cmd.no_console_window);
    ASSERT_GE(a.size(), 4u);
    // These four open every command in a fixed order; -Xmx4096m comes from memory_mb = 4096.
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 4),
              (std::vector<std::string>{
                  "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump",
                  "-Xms512m", "-Xmx4096m", "-Duser.language=en"}));
    EXPECT_EQ(a[4] == "--add-opens", k.module_options);
    EXPECT_EQ(index_of(a, "--enable-native-access=ALL-UNNAMED") < a.size(), k.module_options);
    const size_t lib_path = index_of(a, "-Djava.library.path=" + natives.string());
    ASSERT_LT(lib_path, a.size());
    // The user's extra JVM arguments directly follow the library path.
    EXPECT_EQ(a[lib_path + 1], "-XX:+UseG1GC");

    // Our class path comes after the document's own options (which end in "-cp" "" for 1.21.1).
    const size_t main = index_of(a, k.main_class);
    ASSERT_LT(main, a.size());
    // The main class is the anchor: the class path stands right before it and its flag one further
    // back.
    ASSERT_EQ(a[main - 2], "-cp");
    const std::string& cp = a[main - 1];
    EXPECT_EQ(cp.find(';'), std::string::npos);
    EXPECT_NE(cp.find((home_.game_data() / "versions" / k.base / (k.base + ".jar")).string()), std::string::npos);
    // The client JAR is the last entry, so the text after the final ':' must be its whole path.
    EXPECT_EQ(cp.substr(cp.rfind(':') + 1), (home_.game_data() / "versions" / k.base / (k.base + ".jar")).string());
    if (k.id == "1.21.1") {
      // Read backwards from the main class: our class path, "-cp", then the document's "" and its
      // "-cp". Java uses the last -cp given, so ours has to come second.
      EXPECT_EQ(a[main - 3], "");
      EXPECT_EQ(a[main - 4], "-cp");
      EXPECT_NE(index_of(a, "-Dminecraft.launcher.brand=Corvalith"), a.size());
      EXPECT_NE(cp.find("lwjgl-3.3.3-natives-linux.jar"), std::string::npos);
      EXPECT_EQ(cp.find("natives-windows"), std::string::npos);
    }
    if (k.id.rfind("fabric", 0) == 0) {
      // The child's libraries come first, by their Maven paths; the parent's follow.
      EXPECT_EQ(cp.find((home_.game_data() / "libraries/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar").string()), 0u);
      EXPECT_NE(cp.find("lwjgl-3.3.3.jar"), std::string::npos);
      EXPECT_NE(index_of(a, "-DFabricMcEmu= net.minecraft.client.main.Main "), a.size());
    }

    EXPECT_EQ(after(a, "--username"), "Steve");
    // The game is told the full id, while files are looked up under the base version.
    EXPECT_EQ(after(a, "--version"), k.id);
    EXPECT_EQ(after(a, "--gameDir"), c.game_dir.string());  // one argument despite the blank
    EXPECT_EQ(after(a, "--assetsDir"), (home_.game_data() / "assets").string());
    EXPECT_EQ(after(a, "--assetIndex"), c.version.assets);
    EXPECT_EQ(after(a, "--uuid"), c.uuid);
    EXPECT_EQ(after(a, "--accessToken"), kToken);
    EXPECT_EQ(after(a, "--userType"), "msa");
    if (k.id != "1.8.9") {
      EXPECT_EQ(after(a, "--xuid"), "");
      EXPECT_EQ(after(a, "--clientId"), "");
    }
    // The join arguments must be the very last ones. For an empty join both sides are empty and
    // the check holds trivially.
    EXPECT_EQ(std::vector<std::string>(a.end() - static_cast<long>(k.join.size()), a.end()), k.join);

    const std::string logged = commands::redact::redact_command_line(logged_form(cmd));
    EXPECT_EQ(logged.find(kToken), std::string::npos);
    EXPECT_NE(logged.find("\"--accessToken\" \"[REDACTED]\""), std::string::npos);
    if (k.id != "1.8.9") {
      // The value was empty, yet it is replaced all the same, so the log does not tell whether one
      // was set.
      EXPECT_NE(logged.find("\"--xuid\" \"[REDACTED]\""), std::string::npos);
      EXPECT_NE(logged.find("\"--clientId\" \"[REDACTED]\""), std::string::npos);
    }
  }
}

TEST_F(CommandLine, WindowsProfileTakesWindowsLibrariesAndSeparator) {
  LaunchConfig c = config_for(home_, "1.21.1", "1.21.1");
  place_libraries(home_, c.version);
  const auto win = platform::windows_profile();
  // Passing the profile selects the library rules and the separator, so Windows commands can be
  // checked on another system.
  const auto cmd = build_launch_command(c, true, win);
  const std::string& cp = cmd.args[index_of(cmd.args, c.version.mainClass) - 1];
  EXPECT_NE(cp.find(';'), std::string::npos);
  EXPECT_NE(cp.find("lwjgl-3.3.3-natives-windows.jar"), std::string::npos);
  EXPECT_EQ(cp.find("natives-linux"), std::string::npos);
  EXPECT_EQ(cp.find("java-objc-bridge"), std::string::npos);
  EXPECT_EQ(substitute_launch_placeholders("a${classpath_separator}b", c, win), "a;b");
  EXPECT_EQ(substitute_launch_placeholders("a${classpath_separator}b", c), "a:b");
}

TEST_F(CommandLine, PlaceholderValuesAreNeverExpandedAgain) {
  LaunchConfig c = config_for(home_, "1.21.1", "1.21.1");
  c.username = "${auth_access_token}";
  c.offline = true;
  EXPECT_EQ(substitute_launch_placeholders("${auth_player_name}", c), "${auth_access_token}");
  // With offline set, user_type becomes mojang; the unknown name stays as written and auth_xuid
  // becomes nothing. The inserted "${auth_access_token}" is not scanned again.
  EXPECT_EQ(substitute_launch_placeholders("x${auth_player_name}${user_type}${unknown}${auth_xuid}y", c),
            "x${auth_access_token}mojang${unknown}y");
  // Only the inner placeholder is replaced; the "${mojang}" this forms is left alone.
  EXPECT_EQ(substitute_launch_placeholders("${${user_type}}", c), "${mojang}");
  const auto cmd = build_launch_command(c, false);
  EXPECT_EQ(after(cmd.args, "--username"), "${auth_access_token}");
  // One occurrence is the --accessToken value itself. A second would mean that the user name had
  // been expanded into the token.
  EXPECT_EQ(std::count(cmd.args.begin(), cmd.args.end(), kToken), 1);
}

TEST_F(CommandLine, MissingFilesAreLeftOutAndNamed) {
  LaunchConfig c = config_for(home_, "fabric-loader-0.16.9-1.21.1", "1.21.1");
  // config_for has just written this JAR. With it gone and no libraries placed, nothing is left
  // for the class path.
  stdfs::remove(home_.game_data() / "versions/1.21.1/1.21.1.jar");
  test::LogCapture logs;
  const auto cmd = build_launch_command(c, false);
  EXPECT_TRUE(logs.has("Library not found: org.ow2.asm:asm:9.7.1 (tried " +
                       (home_.game_data() / "libraries/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar").string() + ")"));
  EXPECT_TRUE(logs.has("Client JAR not found: " + (home_.game_data() / "versions/1.21.1/1.21.1.jar").string()));
  EXPECT_TRUE(logs.has("Classpath has 0 entries"));
  // The empty class path is still passed as an argument, so the main class keeps its place.
  EXPECT_EQ(cmd.args[index_of(cmd.args, c.version.mainClass) - 1], "");
}

// What NeoForge's row gives (loader_traits_test): its module, and no client JAR.
TEST_F(CommandLine, LoaderModulesAndNoClientJar) {
  LaunchConfig c = config_for(home_, "1.21.1", "1.21.1");
  c.version_id = "1.21.1-neoforge-21.1.197";
  c.jvm_modules = {"jdk.crypto.ec"};
  c.client_jar_on_class_path = false;
  auto cmd = build_launch_command(c, false);
  const size_t native_access = index_of(cmd.args, "--enable-native-access=ALL-UNNAMED");
  // An absent flag gives the size as index, so this one check covers both absence and too few
  // arguments after it.
  ASSERT_LT(native_access + 2, cmd.args.size());
  EXPECT_EQ(cmd.args[native_access + 1], "--add-modules");
  EXPECT_EQ(cmd.args[native_access + 2], "jdk.crypto.ec");
  // The JAR does exist on disk, so only client_jar_on_class_path can keep it out.
  EXPECT_EQ(cmd.args[index_of(cmd.args, c.version.mainClass) - 1].find("1.21.1.jar"), std::string::npos);

  // The modules remain set in the config, but the 1.16.5 base suppresses the option.
  c.base_version = "1.16.5";
  cmd = build_launch_command(c, false);
  EXPECT_EQ(index_of(cmd.args, "--add-modules"), cmd.args.size());
}

TEST(VersionTest, OnlyReleaseShapedVersionsParse) {
  // Only a leading 1 counts, so 26.1 gives nothing. The limit is the value, not the digit count:
  // 4294967295 parses, one more does not, and a long run of zeros before 21 does.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"1.21.4", 21}, {"1.16.5", 16}, {"1.17.1", 17}, {"1.20", 20}, {"+1.+20", 20},
      {"26.1", std::nullopt}, {"24w14a", std::nullopt}, {"1.21-pre1", std::nullopt}, {"1", std::nullopt},
      {"1.", std::nullopt}, {"-1.20", std::nullopt}, {"1.4294967295", 4294967295u}, {"1.4294967296", std::nullopt},
      {"1.00000000000000000000021", 21}};
  for (const auto& [v, want] : cases) EXPECT_EQ(release_minor(v), want) << v;
}

TEST_F(CommandLine, ServerJoinFollowsTheBaseVersion) {
  LaunchConfig c = config_for(home_, "1.21.1", "1.21.1");
  // An empty address is still a present one, so join arguments are expected, with nothing before
  // the port: ":25566".
  c.server_address = "";
  c.server_port = 25566;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"1.20.1", {"--quickPlayMultiplayer", ":25566"}},
      {"1.17.1", {"--server", "", "--port", "25566"}},
      {"26.1", {"--server", "", "--port", "25566"}},
  };
  // Only the base version changes between cases. 1.17.1 shows that module options start earlier
  // than quick play, and 26.1, which has no release minor, gets the old join form and no module
  // options.
  for (const auto& [base, tail] : cases) {
    c.base_version = base;
    auto cmd = build_launch_command(c, false);
    EXPECT_EQ(std::vector<std::string>(cmd.args.end() - static_cast<long>(tail.size()), cmd.args.end()), tail) << base;
    EXPECT_EQ(index_of(cmd.args, "--add-opens") < cmd.args.size(), base == "1.20.1" || base == "1.17.1") << base;
  }
}

TEST_F(CommandLine, InterferingJavaOptionsAreRemovedAndOnlyNamed) {
  testing::ScopedEnv opts("_JAVA_OPTIONS", "-javaagent:/tmp/agent.jar=secret");
  // Unset for the test, so a value from the machine running it cannot add a second name to
  // env_removed.
  testing::ScopedEnv tool("JAVA_TOOL_OPTIONS", std::nullopt);
  LaunchConfig c = config_for(home_, "1.8.9", "1.8.9");
  test::LogCapture logs;
  auto cmd = build_launch_command(c, false);
  EXPECT_EQ(cmd.env_removed, std::vector<std::string>{"_JAVA_OPTIONS"});
  EXPECT_TRUE(logs.has("Clearing interfering env var _JAVA_OPTIONS"));
  EXPECT_FALSE(logs.has("secret"));
  auto req = to_spawn_request(cmd);
  // Must come before the next check: operator[] would insert a missing key with no value, and that
  // check would then pass. A key without a value marks a variable to remove.
  ASSERT_TRUE(req.env.count("_JAVA_OPTIONS"));
  EXPECT_FALSE(req.env["_JAVA_OPTIONS"].has_value());
}

TEST(Redaction, ValuesOfTheThreeFlagsAreReplaced) {
  using commands::redact::redact_command_line;
  // A value is replaced only when a complete quoted argument follows the flag; an unterminated
  // value, or a flag in last place, leaves the text unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("java" "--accessToken" "abc" "--xuid" "" "--clientId" "cid")",
       R"("java" "--accessToken" "[REDACTED]" "--xuid" "[REDACTED]" "--clientId" "[REDACTED]")"},
      {R"("--accessToken" "a" "--accessToken" "b")", R"("--accessToken" "[REDACTED]" "--accessToken" "[REDACTED]")"},
      // An escaped quote inside the value does not end it.
      {R"("--accessToken" "ab\"cd" "x")", R"("--accessToken" "[REDACTED]" "x")"},
      {R"("--accessToken" "unterminated)", R"("--accessToken" "unterminated)"},
      {R"("--username" "--accessToken")", R"("--username" "--accessToken")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(redact_command_line(in), want) << in;
}

}  // namespace
}  // namespace corvalith::minecraft::launch
