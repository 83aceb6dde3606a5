/*
 * Holds the steps that loader installations have in common, from lock to finished version JSON. An
 * installer is fetched by fetch_body, compared with the digest that published_digest finds beside
 * it, and handed on as bytes from which read_zip_entry takes single documents. The process-wide
 * state is the retry clock and the set of running installations, which InstallLock enters on
 * construction and leaves on destruction.
 */
#include "commands/loaders/loader_support.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <set>

#include "core/archive.h"
#include "core/fs.h"
#include "core/runtime.h"

namespace corvalith::commands::loaders {
namespace {

// Shared by the whole process: a clock set through set_loader_retry_clock applies to later callers
// of loader_retry_clock, whichever loader they serve.
net::RetryClockCell g_clock;

std::mutex g_install_mutex;
std::condition_variable g_install_cv;
std::set<std::string> g_installing;  // guarded by g_install_mutex: keys of running installations

// An empty text is not hex, although the loop finds nothing wrong with it.
bool is_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return !s.empty();
}

// The first word of a digest file ("<hex>" or "<hex>  <file name>").
std::string first_word(std::string_view body) {
  size_t b = body.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = body.find_first_of(" \t\r\n", b);
  return std::string(body.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
}

}  // namespace

net::RetryClock loader_retry_clock() { return g_clock.get(); }
void set_loader_retry_clock(net::RetryClock clock) { g_clock.set(std::move(clock)); }

// The newline keeps the two parts of the key apart, so that "ab" with "c" and "a" with "bc" cannot
// give the same key.
InstallLock::InstallLock(std::string_view loader, std::string_view minecraft_version)
    : key_(std::string(loader) + '\n' + std::string(minecraft_version)) {
  runtime::WaitScope waiting;  // another installation of this version may take minutes
  std::unique_lock lock(g_install_mutex);
  // The test and the insert below happen under one hold of the mutex, so two waiters for the same
  // key cannot both get through. The mutex is released during the wait and after construction; the
  // key in the set is what marks the installation as running. Taking the same pair twice on one
  // thread would wait forever.
  g_install_cv.wait(lock, [&] { return g_installing.count(key_) == 0; });
  g_installing.insert(key_);
}

InstallLock::~InstallLock() {
  {
    std::lock_guard lock(g_install_mutex);
    g_installing.erase(key_);
  }
  // All waiters share one condition variable but may wait for different keys. Waking just one
  // could pick a waiter whose key is still taken, and the one that could go on would sleep on.
  g_install_cv.notify_all();
}

std::variant<std::string, FetchError> fetch_body(const net::HttpClient& client, const std::string& url) {
  net::HttpReply reply = client.get(url);
  const long status = reply.response.status;
  // The order of the tests tells the failures apart. Status 0 with an error means no answer came,
  // a status outside 200..299 is a refusal even if its body broke off, and an error that remains
  // with a 2xx status concerns the body.
  if (!reply.ok() && status == 0) return FetchError{FetchError::Request, reply.error->text};
  if (status < 200 || status > 299) return FetchError{FetchError::Request, "HTTP " + net::status_text(status)};
  if (!reply.ok()) return FetchError{FetchError::Body, reply.error->text};
  return std::move(reply.response.body);
}

Result<net::ExpectedHash> published_digest(const net::HttpClient& client, const std::string& artifact_url) {
  struct Kind {
    std::string_view suffix;
    size_t hex_length;
    net::HashKind kind;
  };
  // SHA-256 is asked for first and SHA-1 is the fallback. A failed request and a body of the wrong
  // form both lead to the next kind: an error page sent with status 200 fails the test for 64 or
  // 40 hex digits.
  for (const Kind& k : {Kind{".sha256", 64, net::HashKind::Sha256}, Kind{".sha1", 40, net::HashKind::Sha1}}) {
    auto got = fetch_body(client, artifact_url + std::string(k.suffix));
    if (!std::holds_alternative<std::string>(got)) continue;
    std::string word = first_word(std::get<std::string>(got));
    if (word.size() == k.hex_length && is_hex(word)) return net::ExpectedHash{k.kind, word};
  }
  return fail("no SHA-256 or SHA-1 checksum published for {}", artifact_url);
}

Status check_bytes(std::string_view bytes, const net::ExpectedHash& expected) {
  // Kind None means there is nothing to compare, and the bytes pass unhashed. published_digest
  // never returns that kind, so installers are always hashed.
  if (expected.kind == net::HashKind::None) return {};
  net::Digest d(expected.kind);
  d.update(bytes);
  return net::check_digest(expected, d.finish_hex());
}

Result<std::string> fetch_checked_installer(const net::HttpClient& client, const std::string& url,
                                            std::string_view what) {
  auto got = fetch_body(client, url);
  if (auto* e = std::get_if<FetchError>(&got)) {
    if (e->kind == FetchError::Request) return fail("Failed to download {} installer: {}", what, e->cause);
    return fail("Failed to read {} installer: {}", what, e->cause);
  }
  // A missing digest is a failure and not a reason to go on unchecked. The bytes leave this
  // function only after they match.
  auto digest = published_digest(client, url);
  if (!digest) return fail("Failed to verify {} installer: {}", what, digest.error());
  if (auto st = check_bytes(std::get<std::string>(got), *digest); !st)
    return fail("Failed to verify {} installer: {}", what, st.error());
  return std::move(std::get<std::string>(got));
}

std::variant<std::string, ZipEntryError> read_zip_entry(std::string_view archive_bytes, std::string_view entry,
                                                        uint64_t max_bytes) {
  auto opened = archive::Reader::open_memory(archive_bytes, archive::Format::Zip, {max_bytes, 0});
  if (auto* e = std::get_if<archive::Reader::OpenError>(&opened)) return ZipEntryError{false, e->cause};
  auto& reader = std::get<archive::Reader>(opened);
  bool first = true;
  for (;;) {
    auto next = reader.next();
    // An error on the very first entry is reported as an unreadable archive (`opened` false),
    // since nothing has been read from it yet. After one good entry the same error counts as a
    // failure inside an opened archive.
    if (!next) return ZipEntryError{!first, next.error()};
    if (!*next) return ZipEntryError{true, "file not found in archive"};
    first = false;
    if ((*next)->name != entry) continue;
    auto content = reader.read_all(max_bytes);
    if (!content) return ZipEntryError{true, content.error()};
    return std::move(content).value();
  }
}

std::string MavenCoordinate::group_path() const {
  std::string p = group;
  for (char& c : p)
    if (c == '.') c = '/';
  return p;
}

// Splits at each colon and ignores what follows the third part: "a.b:c:1:natives" gives group
// "a.b", artifact "c" and version "1". Empty parts count, so "a::1" is accepted with an empty
// artifact, while "a:b" is not.
std::optional<MavenCoordinate> split_coordinate(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = name.find(':', start);
    parts.emplace_back(name.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  return MavenCoordinate{parts[0], parts[1], parts[2]};
}

Status write_version_json(const std::filesystem::path& path, const Value& document, std::string_view serialize_error,
                          std::string_view write_error) {
  std::string text;
  try {
    // dump() throws when a string in the document is not valid UTF-8. It is caught here so that
    // callers get a Status, and nothing has been written by then.
    text = document.dump(2);
  } catch (const std::exception& e) {
    return fail(fmt::format(fmt::runtime(serialize_error), e.what()));
  }
  // The templates arrive at run time, hence fmt::runtime: they are not checked at compile time,
  // and a malformed one throws when the error text is built.
  if (auto st = fs::write_file_atomic(path, text); !st) return fail(fmt::format(fmt::runtime(write_error), st.error()));
  return {};
}

}  // namespace corvalith::commands::loaders
