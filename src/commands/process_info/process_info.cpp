/*
 * Gathers diagnostic facts as JSON: the user and their admin rights, security settings, the
 * certificate of the API server, and the state of the launcher's directories and Java paths.
 * user_admin_info and security_info fetch facts from the platform layer and hand them to
 * user_object and security_object, which shape them. A fact that cannot be read does not stop a
 * report; it shows up as "unknown", an empty value, or a note or error field. The functions share
 * no state and need no order of calls.
 */
#include "commands/process_info/process_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fs.h"
#include "net/endpoints.h"
#include "net/url.h"
#include "platform/diagnostics.h"
#include "platform/platform.h"

namespace corvalith::commands::process_info {
namespace {

namespace stdfs = std::filesystem;

// A variable that is unset, or set to text that is not UTF-8, counts as unset.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string value(v);
  // Text that display gives back changed was not valid UTF-8. Letting it through would make
  // nlohmann throw when the report is written out.
  if (fs::display(stdfs::path(value)) != value) return std::nullopt;
  return value;
}

// The first name wins whenever it is set, even to an empty string; "unknown" appears only when
// neither counts as set.
std::string first_env(const char* a, const char* b) {
  if (auto v = env_text(a)) return *v;
  if (auto v = env_text(b)) return *v;
  return "unknown";
}

// A bare program name as the process would find it in PATH; other paths as they are.
stdfs::path locate(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    // Moved on before the checks, so that the continue below cannot loop forever. "/usr/bin::/bin"
    // yields "/usr/bin", an empty entry and "/bin".
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    const stdfs::path candidate = stdfs::path(dir) / program;
    std::error_code ec;
    // Directories usually carry the execute bit as well, hence the test for a regular file. The
    // error_code form treats an unreadable directory as a miss instead of throwing.
    if (stdfs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Not found: the bare name is kept, and paths_report_json then checks it relative to the current
  // directory.
  return program;
}

}  // namespace

std::vector<std::string> dns_server_addresses() { return platform::ipv4_name_servers(); }

Value user_object(const platform::AdminFacts& facts, int pid) {
  bool in_admin_group = false;
  for (const auto& g : facts.groups) in_admin_group = in_admin_group || platform::is_admin_group(g);
  // The listing says more about the user than the flag needs: it goes in only when it is
  // what decides the flag.
  std::string listing;
  if (in_admin_group && !facts.elevated) {
    for (const auto& g : facts.groups) listing += (listing.empty() ? "" : " ") + g;
  }
  Value u = Value::object();
  u["gid"] = nullptr;
  u["home"] = first_env("HOME", "USERPROFILE");
  // With groups "a" and "b", one of them an admin group, and no elevation, this gives
  // "elevated=false in_admin_group=true", a line break and "a b". In the other cases nothing
  // follows the line break.
  u["id_output"] = fmt::format("elevated={} in_admin_group={}\n{}", facts.elevated, in_admin_group, listing);
  // Membership is enough, even if this process runs without elevation; id_output tells the two
  // cases apart.
  u["is_root_or_admin"] = facts.elevated || in_admin_group;
  u["pid"] = pid;
  u["uid"] = nullptr;
  u["username"] = first_env("USER", "USERNAME");
  return u;
}

Value user_admin_info() { return user_object(platform::admin_facts(), platform::process_id()); }

// Matches whole identifiers only, so a level between two of these, such as "S-1-16-8448", gives
// "unknown", as does an empty token.
std::string integrity_label(std::string_view token) {
  if (token == "S-1-16-0") return "untrusted";
  if (token == "S-1-16-4096") return "low";
  if (token == "S-1-16-8192") return "medium";
  if (token == "S-1-16-12288") return "high";
  if (token == "S-1-16-16384") return "system";
  return "unknown";
}

std::string controlled_folder_label(std::string_view trimmed) {
  static constexpr std::string_view kLabels[] = {"disabled", "enabled", "audit_mode", "block_disk_modification",
                                                 "audit_disk_modification"};
  // The digit is the index into kLabels, so the range check must match the table's five entries.
  // "1" gives "enabled"; "10", " 1" and "" give "unknown", which is why the caller has to trim
  // first.
  if (trimmed.size() == 1 && trimmed[0] >= '0' && trimmed[0] <= '4') return std::string(kLabels[trimmed[0] - '0']);
  return "unknown";
}

// Holds either issuer and subject or a note, so a reader can tell failure by the note.
Value certificate_value(const Result<platform::CertificateNames>& read) {
  Value v = Value::object();
  if (read.ok()) {
    v["issuer"] = read->issuer;
    v["subject"] = read->subject;
  } else {
    v["note"] = "error=" + read.error();
  }
  return v;
}

Value api_tls_cert(std::chrono::milliseconds limit) {
  auto base = net::parse_url(net::base_url(net::Endpoint::MakerApi));
  if (!base.ok()) return certificate_value(fail("the API address cannot be read: {}", base.error()));
  // Checked before connecting, since a plain http server has no certificate to show.
  if (base->scheme != "https") return certificate_value(fail("the API address does not use TLS"));
  return certificate_value(platform::tls_server_certificate(base->host, base->port, limit));
}

Value security_object(const platform::SecurityFact& integrity, const platform::SecurityFact& folders,
                      Value api_tls_cert) {
  Value s = Value::object();
  s["api_tls_cert"] = std::move(api_tls_cert);
  Value cfa = Value::object();
  cfa["value"] = folders.value.value_or("");
  cfa["label"] = controlled_folder_label(folders.value.value_or(""));
  if (!folders.value) cfa["note"] = folders.note;
  s["controlled_folder_access"] = std::move(cfa);
  Value level = Value::object();
  // An unread level shows "unknown" as its sid, unlike the folder value above, which stays empty;
  // both get the label "unknown" and a note.
  level["sid"] = integrity.value.value_or("unknown");
  level["label"] = integrity_label(integrity.value.value_or(""));
  if (!integrity.value) level["note"] = integrity.note;
  s["process_integrity_level"] = std::move(level);
  return s;
}

Value security_info() {
  return security_object(platform::process_integrity_token(), platform::controlled_folder_access_state(),
                         api_tls_cert());
}

Value paths_report_json(const stdfs::path& path) {
  Value v = Value::object();
  v["path"] = fs::display(path);
  std::error_code ec;
  // A dangling link counts as missing. So does a path whose check fails, because the error code is
  // not looked at.
  const bool exists = stdfs::exists(path, ec);  // follows links
  v["exists"] = exists;
  if (!exists) return v;
  struct stat st {};
  // The path can vanish after the check above; the report then has exists true together with an
  // error.
  if (::stat(path.c_str(), &st) != 0) {
    v["error"] = fs::os_error(errno);
    return v;
  }
  v["is_dir"] = S_ISDIR(st.st_mode);
  v["is_file"] = S_ISREG(st.st_mode);
  // Looks at the write bits of owner, group and others, not at what this user may do: 0444 is
  // read-only, 0644 is not.
  v["readonly"] = (st.st_mode & 0222) == 0;
  v["size_bytes"] = static_cast<uint64_t>(st.st_size);
  return v;
}

Value java_paths_info(const std::optional<std::string>& java_path) {
  Value p = Value::object();
  const stdfs::path game = platform::game_data_dir();
  p["corvalith_data_dir"] = paths_report_json(platform::launcher_data_dir());
  p["game_dir"] = paths_report_json(game);
  p["profiles_dir"] = paths_report_json(game / "profiles");
  p["temp_dir"] = paths_report_json(platform::temp_dir());
  if (java_path) {
    const stdfs::path binary = locate(*java_path);
    p["java_binary"] = paths_report_json(binary);
    // "/opt/jdk/bin/java" adds "/opt/jdk/bin" and "/opt/jdk". A bare "java" not found in PATH has
    // no parent, so only java_binary is reported.
    if (binary.has_parent_path() && !binary.parent_path().empty()) {
      const stdfs::path bin = binary.parent_path();
      p["java_bin_dir"] = paths_report_json(bin);
      // The root directory is its own parent, so "/java" gets a java_bin_dir of "/" but no
      // java_root_dir.
      if (bin.has_parent_path() && bin.parent_path() != bin) p["java_root_dir"] = paths_report_json(bin.parent_path());
    }
  }
  return p;
}

}  // namespace corvalith::commands::process_info
