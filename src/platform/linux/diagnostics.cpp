/*
 * Gathers facts about the machine and process for a diagnosis: the IPv4 name servers, the user's
 * groups and whether it runs as root, and the subject and issuer names on a TLS server's
 * certificate. The certificate check runs in a fixed order: resolve the host, connect to one of
 * its addresses, shake hands, read the names. One deadline is passed through those steps, so a
 * slow one leaves less time for the next. Facts that have no counterpart on Linux come back
 * without a value but with a reason.
 */
#include "platform/diagnostics.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/runtime.h"
#include "platform/name_lookup.h"

namespace corvalith::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Gives poll the time left and never a negative number, which poll would take as waiting for ever.
// Part milliseconds are cut off, so 0.6 ms left gives 0 and poll only looks once.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A success holds at least one address: an empty answer is turned into a failure here. A deadline
// already past is handed on as a limit of 0 ms.
Result<LookupResult> resolve(const std::string& host, uint16_t port, Clock::time_point deadline) {
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  LookupResult found = lookup_host(host, port, std::max(limit, std::chrono::milliseconds(0)));
  if (found.timed_out) return fail("name look-up of {} timed out", host);
  if (!found.ok()) return fail("name look-up of {} failed: {}", host, found.error_text());
  if (found.addresses.empty()) return fail("name look-up of {} gave no address", host);
  return found;
}

// Owns one descriptor and closes it on scope exit; -1 means it holds none. That is what lets the
// early returns and `continue`s below leave no socket open.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A non-blocking connected socket to the first address that answers before the deadline.
Status connect_any(const LookupResult& addrs, Clock::time_point deadline, Fd& out) {
  std::string last = "no address";
  for (const LookupAddress& a : addrs.addresses) {
    const sockaddr* sa = a.address();
    Fd s;
    s.fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    // On a non-blocking socket EINPROGRESS means the attempt is under way, so only other errors
    // move on to the next address.
    if (::connect(s.fd, sa, a.length) != 0 && errno != EINPROGRESS) {
      last = std::strerror(errno);
      continue;
    }
    pollfd p{s.fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    // The wait was for all the time left, so nothing remains for the addresses not yet tried.
    if (ready == 0) return fail("connection timed out");
    int err = 0;
    socklen_t len = sizeof err;
    // Writable only means the attempt has ended, well or badly; SO_ERROR tells which. When it
    // holds no error but a call failed, errno has the cause.
    if (ready < 0 || ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      last = std::strerror(err ? err : errno);
      continue;
    }
    // The caller's Fd takes the socket and `s` gets the -1 it held, so leaving the loop closes
    // nothing.
    std::swap(out.fd, s.fd);
    return {};
  }
  return fail("connection failed: {}", last);
}

std::string name_text(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || !name) return {};
  // Most specific part first, ", " between parts, UTF-8 kept as it is.
  const unsigned long flags = ((XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC) & ~ASN1_STRFLGS_ESC_MSB;
  X509_NAME_print_ex(bio.get(), name, 0, flags);
  char* data = nullptr;
  // The text belongs to the BIO and is not null-terminated, so it is copied by length before the
  // BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Reports the oldest entry of this thread's OpenSSL error queue and empties the rest, so that
// nothing left over is blamed for a later failure. The fallback serves when the queue is empty.
std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// A peer that closes during the handshake must not end the process with SIGPIPE: the signal
// is held back on this thread for the call, and one raised meanwhile is taken off.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE already pending before the block belongs to someone else; remembering it keeps the
    // destructor from swallowing it.
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~NoSigpipe() {
    if (!blocked_) return;
    sigset_t pending;
    sigemptyset(&pending);
    // The signal has to be taken off before the old mask returns, or it would be delivered at that
    // moment. The zero timeout makes this a look, not a wait.
    if (!was_pending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      const timespec none{0, 0};
      ::sigtimedwait(&pipe_, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
  bool blocked_ = false;
};

}  // namespace

std::vector<std::string> parse_ipv4_name_servers(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // Cuts comments, also after a value: "nameserver X # home" leaves "nameserver X ". Without a
    // mark, find_first_of gives npos and the whole line stays.
    line = line.substr(0, line.find_first_of("#;"));
    std::istringstream words(line);
    std::string key, address;
    if (!(words >> key >> address) || key != "nameserver") continue;
    // inet_pton accepts only dotted IPv4 here, which drops IPv6 servers and malformed entries.
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) out.push_back(address);
  }
  // unique removes only neighbouring duplicates, hence the sort. The order is that of text, not of
  // numbers or of the file: "10." comes before "9.".
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> ipv4_name_servers(const std::filesystem::path& resolv_conf) {
  std::error_code ec;
  // Checked before opening, since opening a FIFO could block. Links are followed, and a missing or
  // unreadable file gives an empty list.
  if (!std::filesystem::is_regular_file(resolv_conf, ec)) return {};
  std::ifstream in(resolv_conf, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_ipv4_name_servers(text.str());
}

bool is_admin_group(std::string_view name) { return name == "sudo" || name == "wheel" || name == "admin"; }

AdminFacts admin_facts() {
  AdminFacts f;
  f.elevated = ::geteuid() == 0;
  // getgroups may leave out the effective group, so it goes in first; the name check below removes
  // the repeat.
  std::vector<gid_t> ids{::getegid()};
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> more(static_cast<size_t>(n));
    const int got = ::getgroups(n, more.data());
    if (got > 0) ids.insert(ids.end(), more.begin(), more.begin() + got);
  }
  std::vector<char> buf(1024);
  for (gid_t id : ids) {
    group g{};
    group* found = nullptr;
    int rc = 0;
    // ERANGE means the entry did not fit. The buffer doubles from 1024 bytes to at most 1 MiB and
    // keeps its size for the groups that follow.
    while ((rc = ::getgrgid_r(id, &g, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
      buf.resize(buf.size() * 2);
    // A group without an entry, or whose look-up failed, is listed by its number.
    std::string name = rc == 0 && found ? std::string(found->gr_name) : std::to_string(id);
    if (std::find(f.groups.begin(), f.groups.end(), name) == f.groups.end()) f.groups.push_back(name);
  }
  return f;
}

SecurityFact process_integrity_token() {
  return {std::nullopt, "this platform (Linux) has no process integrity levels"};
}

SecurityFact controlled_folder_access_state() {
  return {std::nullopt, "this platform (Linux) has no Controlled Folder Access"};
}

Result<CertificateNames> tls_server_certificate(const std::string& host, uint16_t port,
                                                std::chrono::milliseconds limit) {
  runtime::WaitScope waiting;  // the look-up, the connection and the handshake
  // With a limit of 10 s and a look-up that took 3 s, connecting and the handshake share the
  // remaining 7 s.
  const auto deadline = Clock::now() + limit;
  CV_ASSIGN(LookupResult addrs, resolve(host, port, deadline));
  Fd sock;
  CV_TRY(connect_any(addrs, deadline, sock));
  // Declared before the SSL objects so that it is destroyed after them: the signal stays blocked
  // through the handshake and the close notice.
  NoSigpipe no_sigpipe;

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return fail("TLS set-up failed: {}", openssl_error("no context"));
  SSL_CTX_set_default_verify_paths(ctx.get());  // honours SSL_CERT_FILE like the HTTP client
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), sock.fd) != 1) return fail("TLS set-up failed: {}", openssl_error("no session"));
  in6_addr ip{};
  // An address literal is matched against the certificate's IP entries and is not sent as a server
  // name, since SNI carries host names only.
  const bool is_ip = ::inet_pton(AF_INET, host.c_str(), &ip) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ip) == 1;
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    SSL_set1_host(ssl.get(), host.c_str());
  }

  while (true) {
    // SSL_get_error also looks at the thread's error queue, so a stale entry could make a plain
    // want-read look fatal.
    ERR_clear_error();
    const int r = SSL_connect(ssl.get());
    if (r == 1) break;
    const int e = SSL_get_error(ssl.get(), r);
    short events = 0;
    if (e == SSL_ERROR_WANT_READ)
      events = POLLIN;
    else if (e == SSL_ERROR_WANT_WRITE)
      events = POLLOUT;
    // Neither want-read nor want-write means the handshake is over. The verify result is asked
    // first because it names the cause, such as an expired certificate, more exactly than the
    // error queue.
    if (events == 0) {
      const long verify = SSL_get_verify_result(ssl.get());
      if (verify != X509_V_OK) return fail("certificate verify failed: {}", X509_verify_cert_error_string(verify));
      return fail("TLS handshake failed: {}", openssl_error("the connection was closed"));
    }
    pollfd p{sock.fd, events, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready == 0) return fail("TLS handshake timed out");
    if (ready < 0) return fail("TLS handshake failed: {}", std::strerror(errno));
  }
  // The "get1" call hands over a reference of its own, which X509_free gives back.
  std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(ssl.get()), X509_free);
  if (!cert) return fail("the server presented no certificate");
  CertificateNames names{name_text(X509_get_subject_name(cert.get())), name_text(X509_get_issuer_name(cert.get()))};
  SSL_shutdown(ssl.get());  // one close notice; the answer is not awaited
  return names;
}

int process_id() { return static_cast<int>(::getpid()); }

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  // The library call fails when the folder named by the environment is not a directory; /tmp then
  // stands in.
  return ec ? std::filesystem::path("/tmp") : p;
}

}  // namespace corvalith::platform
