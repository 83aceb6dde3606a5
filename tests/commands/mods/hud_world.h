// The maker's file server as the HUD tests see it: a loopback TLS server (test CA) under
// /corvalith-hud, named by CORVALITH_FILES_URL, publishing for each HUD version a real ZIP JAR
// made in the test and an MD5 file beside it (its real digest, or a fault).
#pragma once

#include <memory>
#include <string>

#include "modrinth_world.h"
#include "support/tls_server.h"

namespace corvalith::test::mods {

inline std::string md5_hex(const std::string& bytes) {
  return digest_hex(net::HashKind::Md5, bytes);
}

class HudServer {
 public:
  HudServer()
      : ca_("SSL_CERT_FILE", TlsServer::ca_file()),
        files_("CORVALITH_FILES_URL", tls_.base_url() + "/corvalith-hud") {}

  static std::string jar_path(const std::string& v) {
    return "/corvalith-hud/corvalith-hud-" + v + "-latest.jar";
  }
  static std::string md5_path(const std::string& v) {
    return "/corvalith-hud/corvalith-hud-" + v + "-latest.md5";
  }

  // A JAR of `v` (seeded by `build`) with its MD5 file in the common "digest  name" form.
  std::string publish(const std::string& v, uint32_t build = 1, size_t size = 40'000) {
    std::string jar = make_jar("corvalith-hud-" + v, size, 1000 + build).bytes;
    publish_bytes(v, jar, md5_hex(jar) + "  corvalith-hud-" + v + "-latest.jar\n");
    return jar;
  }
  void publish_bytes(const std::string& v, const std::string& jar, const std::string& md5_file,
                     TlsReply jar_reply = {}) {
    jar_reply.body = jar;
    jar_reply.content_type = "application/java-archive";
    tls_.route(jar_path(v), jar_reply);
    tls_.route(md5_path(v), TlsReply{200, md5_file, "text/plain"});
  }
  void publish_all(uint32_t build = 1) {
    for (const char* v : {"1.21.1", "1.21.4", "1.21.11", "26.1", "1.8.9-forge"}) publish(v, build);
  }

  size_t requests(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : tls_.requests())
      if (r.path == path) ++n;
    return n;
  }
  size_t jar_requests(const std::string& v) const { return requests(jar_path(v)); }
  TlsServer& tls() { return tls_; }

 private:
  TlsServer tls_;
  testing::ScopedEnv ca_, files_;
};

}  // namespace corvalith::test::mods
