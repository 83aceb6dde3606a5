// The process, user, security and path facts of the diagnostic report. Each probe gives a
// free-form JSON value (keys in byte order) and never fails: whatever goes wrong becomes part
// of the value. None of them logs, starts a shell or splices a value into a command.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace corvalith::platform {
struct AdminFacts;
struct SecurityFact;
struct CertificateNames;
}  // namespace corvalith::platform

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::process_info {

// Binds nothing: these facts reach the interface only inside the diagnostic report.
void bind(lib::Registry& r);

// The IPv4 name servers of the resolver configuration.
std::vector<std::string> dns_server_addresses();

// {gid, home, id_output, is_root_or_admin, pid, uid, username}. The group listing goes into
// id_output only when it is what makes the user an administrator.
Value user_admin_info();
Value user_object(const platform::AdminFacts& facts, int pid);

// {api_tls_cert, controlled_folder_access, process_integrity_level}.
Value security_info();
Value security_object(const platform::SecurityFact& integrity, const platform::SecurityFact& folders,
                      Value api_tls_cert);
// The label of a Windows mandatory-label token ("S-1-16-8192" is "medium"), else "unknown".
std::string integrity_label(std::string_view token);
// The label of a Controlled Folder Access setting ("2" is "audit_mode"), else "unknown".
std::string controlled_folder_label(std::string_view trimmed);

// The certificate of the maker's API server, read with a limit of its own.
inline constexpr std::chrono::milliseconds kCertificateProbeLimit{6000};
Value api_tls_cert(std::chrono::milliseconds limit = kCertificateProbeLimit);
// {issuer, subject} from a read certificate, {note: "error=..."} when none could be read.
Value certificate_value(const Result<platform::CertificateNames>& read);

// The launcher's folders and, when a Java was found, its executable and folders. A bare
// program name ("java") is looked up in PATH first.
Value java_paths_info(const std::optional<std::string>& java_path);
// {exists, path} when absent; {exists, is_dir, is_file, path, readonly, size_bytes} when
// present; {error, exists, path} when its metadata cannot be read.
Value paths_report_json(const std::filesystem::path& path);

}  // namespace corvalith::commands::process_info
