// A loopback HTTPS server inside the test process (127.0.0.1, ephemeral port) with a test CA
// made by the openssl CLI. Point the client at ca_file() (SSL_CERT_FILE). Routes answer GET
// and POST with a status and a body, with a Content-Length or chunked (none), at once or
// after a delay, whole or cut short. Every request is logged with its method and body.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace corvalith::test {

struct TlsReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Sent chunked in pieces of this size, without Content-Length, when set.
  std::optional<size_t> chunked_pieces;
  // Sent as the Location header (with a 3xx status, a redirect).
  std::optional<std::string> location;
  // Waits this long before answering.
  std::chrono::milliseconds delay{0};
  // Declares the whole body's length but sends only this many bytes, then closes.
  std::optional<size_t> truncate_at;
};

struct TlsRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string method;
  std::string body;
};

class TlsServer {
 public:
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:<port>"
  int port() const { return port_; }
  // The test CA's certificate (PEM), shared by every server of the process.
  static std::string ca_file();

  void route(const std::string& path, TlsReply reply);
  std::vector<TlsRequest> requests() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, TlsReply> routes_;  // guarded by mutex_
  std::vector<TlsRequest> log_;            // guarded by mutex_
};

}  // namespace corvalith::test
