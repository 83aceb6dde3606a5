/*
 * Runs an HTTPS server on a background thread, with replies that tests script by path. The
 * certificate files are made on first use and then shared through pki(). The constructor loads
 * them, registers one handler for GET and POST, binds a port, starts the thread and waits until
 * the server runs. route() fills the table the handler looks in, and the handler appends to the
 * log that requests() copies; both are guarded by mutex_ because requests are handled on other
 * threads than the test's.
 */
#include "support/tls_server.h"

#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace corvalith::test {
namespace {

struct Pki {
  std::filesystem::path dir;
  std::string ca, cert, key;
};

void run(const std::string& cmd) {
  // Both output streams are discarded, so the command line in the exception is what tells which
  // step failed.
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("openssl failed: " + cmd);
}

// The temporary stream closes at the end of the statement, so the text is on file before openssl
// reads it.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

// One CA and one server certificate for 127.0.0.1 per test process.
const Pki& pki() {
  // A static local is initialised once even with concurrent callers. If a step throws, it stays
  // uninitialised and the next call starts again in a new folder.
  static const Pki p = [] {
    char tmpl[] = "/tmp/corvalith-tls-XXXXXX";
    Pki out;
    out.dir = ::mkdtemp(tmpl);
    const std::string d = out.dir.string();
    write(out.dir / "ca.cnf",
          "[req]\ndistinguished_name=dn\nprompt=no\nx509_extensions=v3\n[dn]\nCN=Corvalith Test CA\n"
          "[v3]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
          "subjectKeyIdentifier=hash\n");
    // Clients match an IP address against subjectAltName, so the common name alone would not pass
    // their host check.
    write(out.dir / "srv.ext",
          "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
          "extendedKeyUsage=serverAuth\n");
    // -nodes leaves the keys unencrypted, so neither openssl nor the server needs a passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509 -config " + d + "/ca.cnf " + ec + " -keyout " + d + "/ca.key -out " + d +
        "/ca.pem -days 2");
    run("openssl req -new " + ec + " -subj /CN=127.0.0.1 -keyout " + d + "/srv.key -out " + d + "/srv.csr");
    run("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -days 2 -extfile " + d + "/srv.ext -out " + d + "/srv.pem");
    out.ca = d + "/ca.pem";
    out.cert = d + "/srv.pem";
    out.key = d + "/srv.key";
    return out;
  }();
  return p;
}

}  // namespace

std::string TlsServer::ca_file() { return pki().ca; }

TlsServer::TlsServer() {
  const Pki& p = pki();
  server_ = std::make_unique<httplib::SSLServer>(p.cert.c_str(), p.key.c_str());
  if (!server_->is_valid()) throw std::runtime_error("the TLS test server could not load its certificate");
  // As the plain fixture server: no body cut short because a loaded machine left the client waiting.
  server_->set_write_timeout(120, 0);
  server_->set_read_timeout(120, 0);
  auto answer = [this](const httplib::Request& req, httplib::Response& res) {
    TlsReply reply;
    {
      // The lock covers logging and copying the reply, not the delay or the sending, so a slow
      // route holds up neither other requests nor route(). Logging comes before the lookup, so a
      // 404 is logged too.
      std::lock_guard lock(mutex_);
      TlsRequest logged{req.path, {}, req.method, req.body};
      for (const auto& [k, v] : req.headers) {
        std::string name = k;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        logged.headers[name] = v;
      }
      log_.push_back(std::move(logged));
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      reply = it->second;
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    if (reply.location) res.set_header("Location", *reply.location);
    if (reply.truncate_at) {
      // The provider runs after this handler has returned and reply is gone, so it shares
      // ownership of the body. With 10 bytes and truncate_at 4, the header declares 10, the first
      // call sends 4, and the next, at offset 4, fails.
      auto body = std::make_shared<std::string>(reply.body);
      const size_t cut = std::min(*reply.truncate_at, body->size());
      res.set_content_provider(body->size(), reply.content_type.c_str(),
                               [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;  // closes the connection
                                 return sink.write(body->data() + offset, cut - offset);
                               });
      return;
    }
    if (!reply.chunked_pieces) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    // A size of 0 is raised to 1, or the offset would never advance. A 10-byte body in pieces of 4
    // goes out as 4, 4 and 2.
    const size_t piece = std::max<size_t>(1, *reply.chunked_pieces);
    auto body = std::make_shared<std::string>(reply.body);
    res.set_chunked_content_provider(reply.content_type.c_str(),
                                     [body, piece](size_t offset, httplib::DataSink& sink) {
                                       if (offset >= body->size()) {
                                         sink.done();
                                         return true;
                                       }
                                       const size_t n = std::min(piece, body->size() - offset);
                                       return sink.write(body->data() + offset, n);
                                     });
  };
  server_->Get(".*", answer);
  server_->Post(".*", answer);
  // Binding before the thread starts makes port_ known by the time the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsServer::~TlsServer() {
  // stop() makes the listening call return; joining first would wait for ever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TlsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TlsServer::route(const std::string& path, TlsReply reply) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier reply for the path; a request already past its lookup keeps the old copy.
  routes_[path] = std::move(reply);
}

std::vector<TlsRequest> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace corvalith::test
