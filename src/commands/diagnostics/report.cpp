/*
 * Gathers facts about the machine, its network, Java and the logs, turns each group into its own
 * Value and posts them as the metadata of one error report. Small record structs fix the key
 * names, and helpers fill them; a missing hardware snapshot or a failed Java test becomes a note
 * or an error text, so the report still goes out. The parts are collected one after another, then
 * the report is redacted, serialised and sent, in that order. A client that cannot be built, a
 * failed send or a status outside 2xx is answered as an error.
 */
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
#include "core/record.h"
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

// Log lines go out under the exceptions target, so a filter on this namespace's own name would not
// find them.
constexpr std::string_view kTarget = "corvalith_lib::commands::exceptions";
// The API only acknowledges a report; its refusal's text is shown, nothing more.
constexpr uint64_t kMaxReportAnswer = 64u << 10;

std::string lossy(const std::string& bytes) { return fs::display(stdfs::path(bytes)); }

// The last `lines` lines of an open log file, with bytes that are not UTF-8 replaced.
std::string file_tail(const fs::Fd& file, std::size_t lines) {
  const std::vector<std::string> kept = last_lines(file.get(), lines);
  std::string out;
  // The line break goes in front of every line but the first, so "a" and "b" give "a\nb" with no
  // break at the end. No lines give "", which minecraft_log_tail takes as nothing to show.
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += lossy(kept[i]);
  }
  return out;
}

// The report's sections as records; each goes out as a Value, its keys in ascending order.
struct Note {
  std::string note;
};
const rec::Record<Note>& record_of(const Note*) {
  static const rec::Record<Note> r("Note", {rec::required("note", &Note::note)});
  return r;
}

// network_section fills this by position, so a field that is moved or added here needs the same
// change there.
struct NetworkSection {
  bool all_ok = false;
  std::string checked_at;
  std::vector<std::string> dns_servers;
  std::vector<network::EndpointResult> endpoints;
  std::string summary;
};
const rec::Record<NetworkSection>& record_of(const NetworkSection*) {
  static const rec::Record<NetworkSection> r("NetworkSection",
                                             {
                                                 rec::required("all_ok", &NetworkSection::all_ok),
                                                 rec::required("checked_at", &NetworkSection::checked_at),
                                                 rec::required("dns_servers", &NetworkSection::dns_servers),
                                                 rec::required("endpoints", &NetworkSection::endpoints),
                                                 rec::required("summary", &NetworkSection::summary),
                                             });
  return r;
}

struct JavaFailure {
  std::string error;
};
const rec::Record<JavaFailure>& record_of(const JavaFailure*) {
  static const rec::Record<JavaFailure> r("JavaFailure", {rec::required("error", &JavaFailure::error)});
  return r;
}

// java_section fills this by position. Several neighbours are strings, so swapping two of them
// still compiles but puts the text under the wrong key.
struct JavaSection {
  std::optional<int32_t> exit_code;
  std::string path;
  std::optional<std::string> spawn_error;
  // The C library defines stderr and stdout as macros, so the members carry a suffix; the record
  // below still writes the plain key names.
  std::string stderr_text;
  std::string stdout_text;
  bool success = false;
  bool used_create_no_window = true;
  std::string version;
};
const rec::Record<JavaSection>& record_of(const JavaSection*) {
  static const rec::Record<JavaSection> r(
      "JavaSection", {
                         rec::optional("exit_code", &JavaSection::exit_code),
                         rec::required("path", &JavaSection::path),
                         rec::optional("spawn_error", &JavaSection::spawn_error),
                         rec::required("stderr", &JavaSection::stderr_text),
                         rec::required("stdout", &JavaSection::stdout_text),
                         rec::required("success", &JavaSection::success),
                         rec::required("used_create_no_window", &JavaSection::used_create_no_window),
                         rec::required("version", &JavaSection::version),
                     });
  return r;
}

// Either the note or the tail.
struct LogsSection {
  std::optional<std::string> minecraft_log_tail;
  std::optional<std::string> note;
};
const rec::Record<LogsSection>& record_of(const LogsSection*) {
  static const rec::Record<LogsSection> r("LogsSection",
                                          {
                                              rec::omitted("minecraft_log_tail", &LogsSection::minecraft_log_tail),
                                              rec::omitted("note", &LogsSection::note),
                                          });
  return r;
}

// Four strings filled by position in build_test_report: the compiler cannot notice a changed
// order.
struct ReportFacts {
  std::string build_channel;
  std::string guid;
  std::string install_path_class;
  std::string triggered_at;
};
const rec::Record<ReportFacts>& record_of(const ReportFacts*) {
  static const rec::Record<ReportFacts> r("ReportFacts",
                                          {
                                              rec::required("build_channel", &ReportFacts::build_channel),
                                              rec::required("guid", &ReportFacts::guid),
                                              rec::required("install_path_class", &ReportFacts::install_path_class),
                                              rec::required("triggered_at", &ReportFacts::triggered_at),
                                          });
  return r;
}

// Each section is already a Value by the time it gets here, so this record only names them and
// does not know their shape.
struct ReportMetadata {
  Value hardware;
  Value java;
  Value logs;
  Value network;
  Value paths;
  Value report;
  Value security;
  Value user;
};
const rec::Record<ReportMetadata>& record_of(const ReportMetadata*) {
  static const rec::Record<ReportMetadata> r("ReportMetadata", {
                                                                   rec::required("hardware", &ReportMetadata::hardware),
                                                                   rec::required("java", &ReportMetadata::java),
                                                                   rec::required("logs", &ReportMetadata::logs),
                                                                   rec::required("network", &ReportMetadata::network),
                                                                   rec::required("paths", &ReportMetadata::paths),
                                                                   rec::required("report", &ReportMetadata::report),
                                                                   rec::required("security", &ReportMetadata::security),
                                                                   rec::required("user", &ReportMetadata::user),
                                                               });
  return r;
}

// Gives records of different types one common type, which lets ReportMetadata hold them side by
// side.
template <class T>
Value section(const T& v) {
  return Value(rec::write(v));
}

Value hardware_section() {
  // Uses a snapshot taken earlier and starts no collection itself; without one the section is just
  // the note.
  if (auto hw = hardware::snapshot()) return hardware::to_report_json(*hw);
  return section(Note{"not yet collected at startup"});
}

Value network_section(const network::NetworkDiagnostics& d, std::vector<std::string> dns_servers) {
  return section(NetworkSection{d.all_ok, d.timestamp, std::move(dns_servers), d.endpoints, d.summary});
}

// The first line of the error output that is not blank, without its line end.
std::string version_line(const std::string& err) {
  size_t start = 0;
  // The bound includes err.size(), where substr still gives an empty string, so empty input takes
  // one pass and ends with "". For "\r\nopenjdk 17\r\n" the first pass cuts "\r", which is blank
  // once the '\r' is dropped; the second starts at 2, finds the '\n' at 13 and returns "openjdk
  // 17".
  while (start <= err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // One character that is not white space is enough to accept the line, which is returned with
    // its indentation. The cast matters because std::isspace is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    for (char c : line)
      if (!std::isspace(static_cast<unsigned char>(c))) return line;
    start = end + 1;
  }
  return {};
}

Value java_section(const Result<java::JavaTestResult>& test) {
  // A test that gave no result leaves a section holding just its error. A result with success
  // false still takes the full form below, with its output and exit code.
  if (!test.ok()) return section(JavaFailure{test.error()});
  return section(JavaSection{test->exit_code, test->java_path, test->spawn_error, test->err, test->out, test->success,
                             test->used_create_no_window, version_line(test->err)});
}

Value logs_section(const std::string& tail) {
  LogsSection s;
  // Exactly one of the two fields is set, and an empty tail counts as having no logs.
  if (tail.empty())
    s.note = "no minecraft logs found";
  else
    s.minecraft_log_tail = tail;
  return section(s);
}

}  // namespace

std::string minecraft_log_tail(std::size_t lines) {
  // Profile folders, their logs folders and latest.log only as they are themselves: a link
  // planted in place of any of them is not followed, so the report carries no other file.
  auto profiles = fs::Folder::open(platform::game_data_dir(), "profiles");
  if (!profiles) return {};
  std::string out;
  // A profile without a readable log is passed over at whichever step fails, and the loop goes on,
  // so one broken profile does not hide the logs of the others.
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
    // This check comes before the separator is added, so a profile with an empty log leaves no
    // stray blank line between its neighbours.
    if (tail.empty()) continue;
    if (!out.empty()) out += "\n\n";
    // The heading shows the limit asked for, not the number of lines found: with a limit of 150, a
    // log of three lines is still headed "last 150 lines".
    out += fmt::format("=== Minecraft log for profile '{}' (last {} lines) ===\n{}", name, lines, tail);
  }
  return out;
}

Result<std::string> build_test_report() {
  const std::string guid = random::uuid_v4();
  // The first eight characters are the guid's first group, up to the hyphen; log lines carry these
  // while the message and the answer carry the whole guid.
  const std::string short_id = guid.substr(0, 8);
  const std::string channel = build_channel();
  const std::string path_class = install_path_class(std::nullopt);
  Value hardware = hardware_section();

  const network::NetworkDiagnostics diagnosis = network::network_diagnostics_report();
  Value network = network_section(diagnosis, process_info::dns_server_addresses());

  const auto java_test = java::java_launch_test(settings::load_settings().disable_create_no_window);
  Value java = java_section(java_test);
  // The path is known only if the test gave a result; otherwise java_paths_info is called without
  // one. java_section took the result by const reference, so it is still intact here.
  const std::optional<std::string> java_path =
      java_test.ok() ? std::optional<std::string>(java_test->java_path) : std::nullopt;

  Value user = process_info::user_admin_info();
  Value paths = process_info::java_paths_info(java_path);
  // The limit applies to each profile, so three long logs can add up to 450 lines. The text is
  // redacted here while it is still one plain string, ahead of the redact_report call below.
  const std::string game_logs = redact::redact_log_text(minecraft_log_tail(150));
  Value logs = logs_section(game_logs);
  Value security = process_info::security_info();

  // This time is read after the sections above have been gathered, and occurred_at is read
  // separately below, so the two can differ.
  Value report = section(ReportFacts{channel, guid, path_class, utc_timestamp()});

  // All eight fields are Values, so the order here must follow ReportMetadata exactly; a swap
  // would compile and file a section under another's key. The locals are moved from and must not
  // be read afterwards.
  Value meta = section(ReportMetadata{std::move(hardware), std::move(java), std::move(logs), std::move(network),
                                      std::move(paths), std::move(report), std::move(security), std::move(user)});

  ErrorReport r = base_report();
  // The report's id is requested separately from guid. The caller gets guid, which is found in the
  // message and in the report section of the metadata.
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
  // This has to stay after the last field is set and before report_body: a field filled later
  // would miss the redaction, and a body built earlier would hold the text as it was before it.
  redact_report(r);
  // Bound after the redaction, so the size logged below is that of the redacted text. It refers
  // into r, so log_tail must not be replaced while it is in use.
  const std::string& launcher_log = *r.log_tail;

  auto client = net::build_http_client(net::client_preset(net::ClientPreset::Report));
  if (!client.ok()) return fail("Failed to build HTTP client: {}", client.error());
  std::string body = report_body(r);
  // Logged before the send because body is moved into the request there, and its size could not be
  // relied on afterwards.
  log::info(kTarget,
            "[TestClientLogic {}] Sending test exception with full diagnostics... ({} bytes; game "
            "logs {} bytes, "
            "launcher log {} bytes)",
            short_id, body.size(), game_logs.size(), launcher_log.size());
  auto reply = (*client)->send(
      net::bounded_json_post(net::Endpoint::MakerApi, "/api/exceptions", std::move(body), kMaxReportAnswer));
  // No status exists when the exchange itself fails, so this case is answered before the response
  // is looked at.
  if (!reply.ok()) return fail("Failed to send test exception: {}", reply.error->text);
  const long status = reply.response.status;
  if (status >= 200 && status <= 299) {
    log::info(kTarget, "[TestClientLogic {}] Test exception sent successfully (status: {})", short_id,
              net::status_text(status));
    return guid;
  }
  // The refusal's text goes both to the log and into the error, so it is first made valid for
  // display.
  const std::string text = lossy(reply.response.body);
  log::error(kTarget, "[TestClientLogic {}] Test exception POST failed (status: {}): {}", short_id,
             net::status_text(status), text);
  return fail("Server returned {}: {}", net::status_text(status), text);
}

}  // namespace corvalith::commands::diagnostics
