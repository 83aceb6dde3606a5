#include "commands/diagnostics/report.h"


#include <nlohmann/json.hpp>

#include <cctype>

#include "commands/exceptions/exceptions.h"
#include "commands/exceptions/report_redaction.h"
#include "commands/hardware/hardware.h"
#include "commands/java/detection.h"
#include "commands/network/network.h"
#include "commands/process_info/process_info.h"
#include "commands/redact/redact.h"
#include "commands/settings/settings.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/random.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "net/http_presets.h"
#include "platform/platform.h"

namespace corvalith::commands::diagnostics {

// The report is one of the reporter's own: built from its parts, scrubbed and posted alike.
using exceptions::base_report;
using exceptions::build_channel;
using exceptions::ErrorReport;
using exceptions::exception_session_id;
using exceptions::install_path_class;
using exceptions::last_lines;
using exceptions::launcher_log_tail;
using exceptions::new_report_id;
using exceptions::redact_report;
using exceptions::report_body;
using exceptions::utc_timestamp;

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kTarget = "corvalith_lib::commands::exceptions";
// The API only acknowledges a report; its refusal's text is shown, nothing more.
constexpr uint64_t kMaxReportAnswer = 64u << 10;

std::string lossy(const std::string& bytes) { return fs::display(stdfs::path(bytes)); }

// The last `lines` lines of an open log file, with bytes that are not UTF-8 replaced.
std::string file_tail(const fs::Fd& file, std::size_t lines) {
  const std::vector<std::string> kept = last_lines(file.get(), lines);
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += lossy(kept[i]);
  }
  return out;
}

Value hardware_section() {
  if (auto hw = hardware::snapshot()) return hardware::to_report_json(*hw);
  Value v = Value::object();
  v["note"] = "not yet collected at startup";
  return v;
}

Value network_section(const network::NetworkDiagnostics& d, std::vector<std::string> dns_servers) {
  Value v = Value::object();
  v["all_ok"] = d.all_ok;
  v["checked_at"] = d.timestamp;
  v["dns_servers"] = std::move(dns_servers);
  Value endpoints = Value::array();
  for (const auto& e : d.endpoints) endpoints.push_back(network::to_value(e));
  v["endpoints"] = std::move(endpoints);
  v["summary"] = d.summary;
  return v;
}

// The first line of the error output that is not blank, without its line end.
std::string version_line(const std::string& err) {
  size_t start = 0;
  while (start <= err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char c : line)
      if (!std::isspace(static_cast<unsigned char>(c))) return line;
    start = end + 1;
  }
  return {};
}

Value java_section(const Result<java::JavaTestResult>& test) {
  Value v = Value::object();
  if (!test.ok()) {
    v["error"] = test.error();
    return v;
  }
  v["exit_code"] = test->exit_code ? Value(*test->exit_code) : Value(nullptr);
  v["path"] = test->java_path;
  v["spawn_error"] = test->spawn_error ? Value(*test->spawn_error) : Value(nullptr);
  v["stderr"] = test->err;
  v["stdout"] = test->out;
  v["success"] = test->success;
  v["used_create_no_window"] = test->used_create_no_window;
  v["version"] = version_line(test->err);
  return v;
}

Value logs_section(const std::string& tail) {
  Value v = Value::object();
  if (tail.empty())
    v["note"] = "no minecraft logs found";
  else
    v["minecraft_log_tail"] = tail;
  return v;
}

}  // namespace

std::string minecraft_log_tail(std::size_t lines) {
  // Profile folders, their logs folders and latest.log only as they are themselves: a link
  // planted in place of any of them is not followed, so the report carries no other file.
  auto profiles = fs::Folder::open(platform::game_data_dir(), "profiles");
  if (!profiles) return {};
  std::string out;
  for (const auto& e : profiles->list()) {
    if (e.kind != fs::EntryKind::Folder) continue;
    auto profile = profiles->child(e.name);
    if (!profile) continue;
    auto logs = profile->child("logs");
    if (!logs) continue;
    auto file = logs->open_regular("latest.log");
    if (!file) continue;
    std::string name = fs::display(e.name);
    if (name.empty()) name = "unknown";
    const std::string tail = file_tail(*file, lines);
    if (tail.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += fmt::format("=== Minecraft log for profile '{}' (last {} lines) ===\n{}", name, lines, tail);
  }
  return out;
}

Result<std::string> build_test_report() {
  const std::string guid = random::uuid_v4();
  const std::string short_id = guid.substr(0, 8);
  const std::string channel = build_channel();
  const std::string path_class = install_path_class(std::nullopt);
  Value hardware = hardware_section();

  const network::NetworkDiagnostics diagnosis = network::network_diagnostics_report();
  Value network = network_section(diagnosis, process_info::dns_server_addresses());

  const auto java_test = java::java_launch_test(settings::load_settings().disable_create_no_window);
  Value java = java_section(java_test);
  const std::optional<std::string> java_path =
      java_test.ok() ? std::optional<std::string>(java_test->java_path) : std::nullopt;

  Value user = process_info::user_admin_info();
  Value paths = process_info::java_paths_info(java_path);
  const std::string game_logs = redact::redact_log_text(minecraft_log_tail(150));
  Value logs = logs_section(game_logs);
  Value security = process_info::security_info();

  Value report = Value::object();
  report["build_channel"] = channel;
  report["guid"] = guid;
  report["install_path_class"] = path_class;
  report["triggered_at"] = utc_timestamp();

  Value meta = Value::object();
  meta["hardware"] = std::move(hardware);
  meta["java"] = std::move(java);
  meta["logs"] = std::move(logs);
  meta["network"] = std::move(network);
  meta["paths"] = std::move(paths);
  meta["report"] = std::move(report);
  meta["security"] = std::move(security);
  meta["user"] = std::move(user);

  ErrorReport r = base_report();
  r.id = new_report_id();
  r.message = fmt::format("[TEST_CLIENT_LOGIC {}] Manual diagnostic report from Settings", guid);
  r.error_type = "TestException";
  r.error_code = "TEST_CLIENT_LOGIC";
  r.component = "Diagnostics";
  r.action = "sendTestException";
  r.log_tail = launcher_log_tail(200);
  r.session_id = exception_session_id();
  r.metadata = std::make_shared<const Value>(std::move(meta));
  r.occurred_at = utc_timestamp();
  redact_report(r);
  const std::string& launcher_log = *r.log_tail;

  auto client = net::build_http_client(net::client_preset(net::ClientPreset::Report));
  if (!client.ok()) return fail("Failed to build HTTP client: {}", client.error());
  std::string body = report_body(r);
  log::info(kTarget,
            "[TestClientLogic {}] Sending test exception with full diagnostics... ({} bytes; game "
            "logs {} bytes, "
            "launcher log {} bytes)",
            short_id, body.size(), game_logs.size(), launcher_log.size());
  auto reply = (*client)->send(
      net::bounded_json_post(net::Endpoint::MakerApi, "/api/exceptions", std::move(body), kMaxReportAnswer));
  if (!reply.ok()) return fail("Failed to send test exception: {}", reply.error->text);
  const long status = reply.response.status;
  if (status >= 200 && status <= 299) {
    log::info(kTarget, "[TestClientLogic {}] Test exception sent successfully (status: {})",
              short_id, net::status_text(status));
    return guid;
  }
  const std::string text = lossy(reply.response.body);
  log::error(kTarget, "[TestClientLogic {}] Test exception POST failed (status: {}): {}", short_id,
             net::status_text(status), text);
  return fail("Server returned {}: {}", net::status_text(status), text);
}

}  // namespace corvalith::commands::diagnostics
