/*
 * Fixes the JSON that describes the running process: its user, its protection settings, the API
 * server's certificate and a set of paths. Much of it passes made-up facts to the functions that
 * build the objects and compares their dumped text, so values of another platform can be checked
 * on Linux too. The rest reads the live process, a local TLS server and a temporary folder.
 * Environment variables are an input to many of these calls, so each ScopedEnv has to stay in
 * scope until its call is done.
 */
#include "commands/process_info/process_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/diagnostics.h"
#include "support/tls_server.h"
#include "test_env.h"

namespace corvalith::commands::process_info {
namespace {

namespace stdfs = std::filesystem;
using corvalith::testing::ScopedEnv;
using corvalith::testing::TempDir;

// The flag is true for an elevated process or for a member of sudo or wheel; adm does not count.
// The group names are appended to id_output when membership alone decided, so the elevated cases
// end after the first line.
TEST(UserObject, AdminFlagAndTheGroupListing) {
  ScopedEnv user("USER", "steve"), home("HOME", "/home/steve");
  struct Case {
    bool elevated;
    std::vector<std::string> groups;
    bool admin;
    std::string id_output;
  } cases[] = {
      {false,
       {"steve", "cdrom", "sudo", "plugdev"},
       true,
       "elevated=false in_admin_group=true\nsteve cdrom sudo plugdev"},  // the listing decides
      {false, {"steve", "wheel"}, true, "elevated=false in_admin_group=true\nsteve wheel"},
      {false, {"steve", "adm", "users"}, false, "elevated=false in_admin_group=false\n"},
      {true, {"root"}, true, "elevated=true in_admin_group=false\n"},
      {true, {"root", "sudo"}, true, "elevated=true in_admin_group=true\n"},  // uid 0 decides
  };
  for (const auto& c : cases) {
    // The process id is passed in, which keeps the expected text below the same on each run.
    const Value u = user_object(platform::AdminFacts{c.elevated, c.groups}, 4242);
    EXPECT_EQ(u["is_root_or_admin"], c.admin) << c.id_output;
    EXPECT_EQ(u["id_output"], c.id_output);
  }
  // uid and gid appear as null instead of being left out, and the keys are in alphabetical order.
  EXPECT_EQ(
      user_object({false, {"steve"}}, 4242).dump(),
      R"({"gid":null,"home":"/home/steve","id_output":"elevated=false in_admin_group=false\n",)"
      R"("is_root_or_admin":false,"pid":4242,"uid":null,"username":"steve"})");
}

// The first usable variable wins: USER before USERNAME, HOME before USERPROFILE, then "unknown". A
// value that is not valid UTF-8 is passed over, so "bad\xff" with no USERNAME ends at "unknown".
TEST(UserObject, VariableChains) {
  struct Case {
    std::optional<std::string> user, username, home, profile;
    std::string expected_user, expected_home;
  } cases[] = {
      {"a", "b", "/h", "/p", "a", "/h"},
      {std::nullopt, "b", std::nullopt, "/p", "b", "/p"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "unknown", "unknown"},
      {"bad\xff", std::nullopt, "/h\xfe", std::nullopt, "unknown",
       "unknown"},  // not Unicode: unset
  };
  for (const auto& c : cases) {
    // All four are set or unset for each case, so the machine's own values cannot leak in. They
    // are restored at the end of each pass.
    ScopedEnv u("USER", c.user), un("USERNAME", c.username), h("HOME", c.home),
        p("USERPROFILE", c.profile);
    const Value v = user_object({false, {}}, 1);
    EXPECT_EQ(v["username"], c.expected_user);
    EXPECT_EQ(v["home"], c.expected_home);
  }
  const Value live = user_admin_info();
  EXPECT_EQ(live["pid"], ::getpid());
  // Holds for any account that runs the tests: the expected flag is worked out from the effective
  // user id and the membership text in the same answer.
  EXPECT_EQ(live["is_root_or_admin"].get<bool>(),
            ::geteuid() == 0 || live["id_output"].get<std::string>().find("in_admin_group=true") !=
                                    std::string::npos);
}

TEST(SecurityObject, LabelsAndThisPlatformsUnknownForms) {
  const std::pair<std::string, std::string> levels[] = {
      {"S-1-16-0", "untrusted"},  {"S-1-16-4096", "low"},
      {"S-1-16-8192", "medium"},  {"S-1-16-12288", "high"},
      {"S-1-16-16384", "system"}, {"S-1-16-8193", "unknown"},
      {"unknown", "unknown"},     {"", "unknown"}};
  // The whole token has to match: 8193 lies just above medium's 8192 and is still unknown, not
  // rounded down.
  for (const auto& [token, label] : levels) EXPECT_EQ(integrity_label(token), label) << token;
  const std::pair<std::string, std::string> folders[] = {{"0", "disabled"},
                                                         {"1", "enabled"},
                                                         {"2", "audit_mode"},
                                                         {"3", "block_disk_modification"},
                                                         {"4", "audit_disk_modification"},
                                                         {"6", "unknown"},
                                                         {"10", "unknown"},
                                                         {"", "unknown"}};
  // Here too the whole value counts: "10" begins with a known digit but is unknown.
  for (const auto& [value, label] : folders)
    EXPECT_EQ(controlled_folder_label(value), label) << value;

  Value cert = Value::object();
  cert["note"] = "x";
  // Uses this machine's real readings. The certificate object is passed through unchanged, so a
  // simple note is enough to follow it.
  const Value here = security_object(platform::process_integrity_token(),
                                     platform::controlled_folder_access_state(), cert);
  EXPECT_EQ(
      here.dump(),
      R"({"api_tls_cert":{"note":"x"},)"
      R"("controlled_folder_access":{"label":"unknown","note":"this platform (Linux) has no Controlled Folder Access","value":""},)"
      R"("process_integrity_level":{"label":"unknown","note":"this platform (Linux) has no process integrity levels","sid":"unknown"}})");
  // Where the platform has the features, the values and their labels.
  const Value windows = security_object({"S-1-16-12288", ""}, {"2", ""}, Value::object());
  // Unlike the Linux text above, these objects carry no note key.
  EXPECT_EQ(windows["process_integrity_level"].dump(), R"({"label":"high","sid":"S-1-16-12288"})");
  EXPECT_EQ(windows["controlled_folder_access"].dump(), R"({"label":"audit_mode","value":"2"})");
}

TEST(ApiCertificate, ReadFromTheApiServerWithItsOwnLimit) {
  test::TlsServer server;
  // OpenSSL takes its certificate authorities from this file, so the test server's certificate can
  // be verified.
  ScopedEnv ca("SSL_CERT_FILE", test::TlsServer::ca_file());
  {
    ScopedEnv api("CORVALITH_API_URL", server.base_url());
    EXPECT_EQ(api_tls_cert().dump(),
              R"({"issuer":"CN=Corvalith Test CA","subject":"CN=127.0.0.1"})");
  }
  {
    // The port is the same and just the scheme differs, so the note comes from the address and not
    // from a dead server.
    ScopedEnv api("CORVALITH_API_URL", "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(api_tls_cert().dump(), R"({"note":"error=the API address does not use TLS"})");
  }
  // A failed read becomes a note that starts with "error=", so the report keeps its shape and
  // carries the reason.
  EXPECT_EQ(certificate_value(fail("certificate verify failed: self-signed certificate")).dump(),
            R"({"note":"error=certificate verify failed: self-signed certificate"})");
}

TEST(PathEntries, ThreeFormsAndTheJavaFolders) {
  TempDir dir;
  const stdfs::path file = dir.path() / "options.txt";
  testing::write_file(file, "12345");
  ::chmod(file.c_str(), 0444);
  // The file has five bytes and mode 0444, which give size_bytes 5 and readonly true.
  EXPECT_EQ(paths_report_json(file).dump(),
            R"({"exists":true,"is_dir":false,"is_file":true,"path":")" + file.string() +
                R"(","readonly":true,"size_bytes":5})");
  const Value folder = paths_report_json(dir.path());
  EXPECT_EQ(folder["is_dir"], true);
  EXPECT_EQ(folder["readonly"], false);
  // A missing path is described by two keys; the type, size and readonly keys are left out.
  EXPECT_EQ(paths_report_json(dir.path() / "nope").dump(),
            R"({"exists":false,"path":")" + (dir.path() / "nope").string() + R"("})");
  stdfs::create_symlink(file, dir.path() / "link");
  EXPECT_EQ(paths_report_json(dir.path() / "link")["size_bytes"], 5);  // links are followed

  // Moves the data folder into the temporary one, so the paths expected below are known.
  ScopedEnv xdg("XDG_DATA_HOME", (dir.path() / "share").string());
  auto keys = [](const Value& v) {
    std::vector<std::string> k;
    for (auto it = v.begin(); it != v.end(); ++it) k.push_back(it.key());
    return k;
  };
  // Without a Java path the report has just the four fixed folders and no java entries.
  const Value fixed = java_paths_info(std::nullopt);
  EXPECT_EQ(keys(fixed), (std::vector<std::string>{"corvalith_data_dir", "game_dir", "profiles_dir",
                                                   "temp_dir"}));
  EXPECT_EQ(fixed["game_dir"]["path"], (dir.path() / "share" / ".corvalith").string());
  EXPECT_EQ(fixed["profiles_dir"]["path"],
            (dir.path() / "share" / ".corvalith" / "profiles").string());

  const Value missing = java_paths_info("/opt/jdk/bin/java");
  EXPECT_EQ(missing["java_binary"].dump(), R"({"exists":false,"path":"/opt/jdk/bin/java"})");
  // The two folders come from the path itself, one and two levels up: /opt/jdk/bin/java gives
  // /opt/jdk/bin and /opt/jdk. The binary does not have to exist for that.
  EXPECT_EQ(missing["java_bin_dir"]["path"], "/opt/jdk/bin");
  EXPECT_EQ(missing["java_root_dir"]["path"], "/opt/jdk");

  // The bare name that the Java lookup answers for PATH's java is described where PATH finds it.
  testing::write_file(dir.path() / "bin" / "java", "#!/bin/sh\n");
  ::chmod((dir.path() / "bin" / "java").c_str(), 0755);
  // The first PATH entry does not exist and has to be skipped for the java in the second to be
  // found.
  ScopedEnv path("PATH", "/nonexistent:" + (dir.path() / "bin").string());
  const Value bare = java_paths_info("java");
  EXPECT_EQ(bare["java_binary"]["path"], (dir.path() / "bin" / "java").string());
  EXPECT_EQ(bare["java_binary"]["is_file"], true);
  // The root is worked out from the place where java was found; the bare name has no parent
  // folders to go by.
  EXPECT_EQ(bare["java_root_dir"]["path"], dir.path().string());
}

}  // namespace
}  // namespace corvalith::commands::process_info
