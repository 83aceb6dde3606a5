#include "net/trust_store.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/files/files.h"
#include "downloading/download_manager.h"
#include "net/http.h"
#include "support/tls_server.h"
#include "test_env.h"

using namespace corvalith;
using corvalith::test::TlsReply;
using corvalith::test::TlsServer;
using corvalith::testing::ScopedEnv;
using corvalith::testing::TempDir;
namespace stdfs = std::filesystem;

namespace {

std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts the opens of one file by anyone, as the kernel reports them (inotify). Closes are
// watched too: the kernel merges like events that follow each other unread, and an open then a
// close are unlike. Opens at the same moment may still merge: the count is never too high.
class OpenCounter {
 public:
  explicit OpenCounter(const stdfs::path& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE);
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  int opens() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->mask & IN_OPEN) ++opens_;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

// A second throw-away CA that signed nothing the server shows; `subject` may be the test CA's own.
stdfs::path other_ca(const stdfs::path& dir, const std::string& subject = "/CN=Other") {
  const stdfs::path out = dir / ("other-ca-" + std::to_string(std::hash<std::string>{}(subject)) + ".pem");
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '" + subject +
                          "' -days 2 -keyout " + (dir / "other.key").string() + " -out " + out.string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return out;
}

// A bundle the size of a system store: the system's certificates (where the machine has them)
// and the test CA last.
stdfs::path bundle_with_test_ca(const stdfs::path& dir) {
  const stdfs::path out = dir / "bundle.pem";
  std::string text = slurp("/etc/ssl/certs/ca-certificates.crt");
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += slurp(TlsServer::ca_file());
  corvalith::testing::write_file(out, text);
  return out;
}

bool fetch(const TlsServer& server, const std::string& path) {
  auto client = net::build_http_client({});
  if (!client.ok()) return false;
  auto reply = (*client)->get(server.base_url() + path);
  return reply.ok() && reply.response.status == 200;
}

TEST(TrustStore, EveryConnectionOfTheRunSharesOneReadOfTheBundle) {
  TempDir dir;
  TlsServer server;
  std::vector<downloading::DownloadItem> items;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "/file" + std::to_string(i);
    server.route(path, TlsReply{200, std::string(2000 + i, 'a' + i), "application/octet-stream"});
    items.push_back({std::nullopt, server.base_url() + path, (dir.path() / "out" / ("f" + std::to_string(i))).string(),
                     "f" + std::to_string(i), std::nullopt});
  }
  server.route("/doc", TlsReply{200, "{}"});
  const stdfs::path bundle = bundle_with_test_ca(dir.path());
  ScopedEnv file("SSL_CERT_FILE", bundle.string());
  ScopedEnv folder("SSL_CERT_DIR", std::nullopt);
  OpenCounter counter(bundle);
  const uint64_t reads_before = net::trust_store_reads();

  // Clients of their own (no pool in common: a new connection each), a batch on four
  // connections at once, and the page's own fetch.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fetch(server, "/doc"));
  downloading::DownloadManager manager({.concurrency = 4}, {});
  auto batch = manager.download_all(items);
  EXPECT_EQ(batch.succeeded, items.size()) << (batch.failed.empty() ? "" : batch.failed[0].error);
  auto page = commands::files::fetch_remote_bytes(server.base_url() + "/doc");
  ASSERT_TRUE(page.ok()) << page.error();

  EXPECT_EQ(counter.opens(), 1) << "the bundle is read once, whatever the number of connections";
  if (net::trust_is_shared()) EXPECT_EQ(net::trust_store_reads() - reads_before, 1u);
}

TEST(TrustStore, ACertificateTheStoreDoesNotTrustIsRefused) {
  TempDir dir;
  TlsServer server;
  server.route("/doc", TlsReply{200, "{}"});
  const stdfs::path other = other_ca(dir.path());
  const stdfs::path empty_dir = dir.path() / "no-certs";
  stdfs::create_directories(empty_dir);
  {
    // Trusted first, so that a shared store is already made when the sources change.
    ScopedEnv file("SSL_CERT_FILE", TlsServer::ca_file());
    ASSERT_TRUE(fetch(server, "/doc"));
  }
  ScopedEnv file("SSL_CERT_FILE", other.string());
  ScopedEnv folder("SSL_CERT_DIR", empty_dir.string());
  auto client = net::build_http_client({});
  ASSERT_TRUE(client.ok());
  auto reply = (*client)->get(server.base_url() + "/doc");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error->kind, net::HttpErrorKind::Connect) << reply.error->text;
  EXPECT_TRUE(server.requests().size() == 1) << "no request reaches an untrusted server";
  auto page = commands::files::fetch_remote_bytes(server.base_url() + "/doc");
  EXPECT_FALSE(page.ok());

  // A file that cannot be read trusts nothing, and is read again once it is there.
  const stdfs::path later = dir.path() / "later.pem";
  ScopedEnv missing("SSL_CERT_FILE", later.string());
  auto none = (*client)->get(server.base_url() + "/doc");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error->kind, net::HttpErrorKind::Connect);
  stdfs::copy_file(TlsServer::ca_file(), later);
  EXPECT_TRUE(fetch(server, "/doc"));
}

TEST(TrustStore, ThePlayersFileAndFolderAreBothTrusted) {
  TempDir dir;
  TlsServer server;
  server.route("/doc", TlsReply{200, "{}"});
  const stdfs::path other = other_ca(dir.path());
  // A folder of hashed certificates, as OpenSSL reads it: the test CA under its subject's hash.
  const stdfs::path hashed = dir.path() / "hashed";
  stdfs::create_directories(hashed);
  stdfs::copy_file(TlsServer::ca_file(), hashed / "test-ca.pem");
  ASSERT_EQ(std::system(("openssl rehash " + hashed.string() + " >/dev/null 2>&1").c_str()), 0);
  const stdfs::path empty_dir = dir.path() / "empty";
  stdfs::create_directories(empty_dir);
  // The test CA between two others, the first of its own name; and as a trusted-certificate
  // block, which OpenSSL reads whole.
  const stdfs::path namesake = other_ca(dir.path(), "/CN=Corvalith Test CA");
  const stdfs::path among = dir.path() / "among.pem";
  corvalith::testing::write_file(among, slurp(namesake) + slurp(TlsServer::ca_file()) + slurp(other));
  const stdfs::path trusted = dir.path() / "trusted.pem";
  ASSERT_EQ(std::system(("openssl x509 -in " + TlsServer::ca_file() + " -trustout -addtrust serverAuth -out " +
                         trusted.string() + " >/dev/null 2>&1").c_str()), 0);

  struct Case {
    const char* what;
    std::string file, folder;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the test CA in SSL_CERT_FILE", TlsServer::ca_file(), empty_dir.string(), true},
      {"the test CA among others in SSL_CERT_FILE", among.string(), empty_dir.string(), true},
      {"only a CA of the test CA's name in SSL_CERT_FILE", namesake.string(), empty_dir.string(), false},
      {"the test CA as a trusted certificate in SSL_CERT_FILE", trusted.string(), empty_dir.string(), true},
      {"the test CA in SSL_CERT_DIR, another CA in SSL_CERT_FILE", other.string(), hashed.string(), true},
      {"one of several folders in SSL_CERT_DIR", other.string(), empty_dir.string() + ":" + hashed.string(), true},
      {"the test CA in neither", other.string(), empty_dir.string(), false},
  };
  for (const auto& c : cases) {
    ScopedEnv file("SSL_CERT_FILE", c.file);
    ScopedEnv folder("SSL_CERT_DIR", c.folder);
    const auto sources = net::trust_sources();
    EXPECT_EQ(sources.file, c.file);
    EXPECT_EQ(sources.dir, c.folder);
    EXPECT_EQ(fetch(server, "/doc"), c.trusted) << c.what;
    EXPECT_EQ(commands::files::fetch_remote_bytes(server.base_url() + "/doc").ok(), c.trusted) << c.what;
  }
}

}  // namespace
