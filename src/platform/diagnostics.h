// What the diagnostic report asks of the operating system: the name servers, the user's
// rights, the Windows security features where they exist, and the certificate that a TLS
// server presents. Everything is read in-process: no shell, no script, no child process.
// Every call that waits on the network has a time limit, name look-up included.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvalith::platform {

// The IPv4 "nameserver" entries of a resolver configuration, sorted, each once.
std::vector<std::string> parse_ipv4_name_servers(std::string_view resolv_conf);
// The same from the system's configuration; empty when it cannot be read.
std::vector<std::string> ipv4_name_servers(const std::filesystem::path& resolv_conf = "/etc/resolv.conf");

struct AdminFacts {
  bool elevated = false;            // the process runs with administrator rights (euid 0)
  std::vector<std::string> groups;  // the process's group names (effective first), each once
};
AdminFacts admin_facts();
// A group whose members may take administrator rights: sudo, wheel or admin.
bool is_admin_group(std::string_view name);

// A Windows security fact: its raw value where the platform has the feature, else why not.
struct SecurityFact {
  std::optional<std::string> value;
  std::string note;  // set when value is absent
};
// The mandatory-label token of the process ("S-1-16-8192").
SecurityFact process_integrity_token();
// Defender's Controlled Folder Access setting ("0" to "4").
SecurityFact controlled_folder_access_state();

struct CertificateNames {
  std::string subject;  // "CN=api.example.com, O=Example"
  std::string issuer;
};
// Opens a TLS connection to host:port, checks the chain against the system's store (or the
// file named by SSL_CERT_FILE) and the name, and reads the leaf certificate's names. Look-up,
// connection and handshake together end within `limit`. The error says what failed.
Result<CertificateNames> tls_server_certificate(const std::string& host, uint16_t port,
                                                std::chrono::milliseconds limit);

int process_id();
// The system's temporary folder (TMPDIR, else /tmp).
std::filesystem::path temp_dir();

}  // namespace corvalith::platform
