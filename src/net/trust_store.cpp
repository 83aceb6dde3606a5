#include "net/trust_store.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "core/fs.h"
#include "core/log.h"

#ifdef CORVALITH_SHARED_TRUST
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "net/cert_bundle.h"
#endif

namespace corvalith::net {
namespace {

std::atomic<uint64_t> g_reads{0};

// The pair libcurl was built with (the system's bundle and folder), asked of a fresh handle.
const TrustSources& built_in() {
  static const TrustSources pair = [] {
    TrustSources out;
#if LIBCURL_VERSION_NUM >= 0x075400
    // curl_global_init is thread-safe from 7.84 on, and curl_easy_init runs it when needed.
    if (CURL* easy = curl_easy_init()) {
      char* file = nullptr;
      char* dir = nullptr;
      curl_easy_getinfo(easy, CURLINFO_CAINFO, &file);
      curl_easy_getinfo(easy, CURLINFO_CAPATH, &dir);
      out.file = file ? file : "";
      out.dir = dir ? dir : "";
      curl_easy_cleanup(easy);
    }
#endif
#ifdef CORVALITH_SHARED_TRUST
    if (out.file.empty() && out.dir.empty()) {
      out.file = X509_get_default_cert_file();
      out.dir = X509_get_default_cert_dir();
    }
#endif
    return out;
  }();
  return pair;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

#ifdef CORVALITH_SHARED_TRUST

// What the store was read from; a change of any part reads it again.
struct Key {
  TrustSources sources;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t mtime_ns = 0;

  bool operator==(const Key& o) const {
    return sources.file == o.sources.file && sources.dir == o.sources.dir && device == o.device && inode == o.inode &&
           size == o.size && mtime_ns == o.mtime_ns;
  }
};

Key current_key() {
  Key k;
  k.sources = trust_sources();
  struct stat st {};
  if (!k.sources.file.empty() && ::stat(k.sources.file.c_str(), &st) == 0) {
    k.device = st.st_dev;
    k.inode = st.st_ino;
    k.size = st.st_size;
    k.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  return k;
}

// The store of the current sources; one reference is the cache's. A file that fails to load
// is remembered as failed until it changes, so that each connection does not try it again.
struct Cache {
  std::mutex mu;
  bool filled = false;
  Key key;
  X509_STORE* store = nullptr;  // nullptr with filled: the file could not be read
  ~Cache() {
    if (store) X509_STORE_free(store);
  }
};
Cache g_cache;

X509_STORE* read_store(const TrustSources& s) {
  const auto start = std::chrono::steady_clock::now();
  g_reads.fetch_add(1, std::memory_order_relaxed);
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  size_t certificates = 0;
  if (!s.file.empty()) {
    // A bundle is some hundreds of KiB; anything far larger is not one.
    if (auto text = fs::read_file(s.file, 64u << 20)) certificates = add_bundle_lookup(store, *text);
    // Not a bundle of plain certificates: OpenSSL reads it whole, or says why it cannot.
    if (certificates == 0 && X509_STORE_load_file(store, s.file.c_str()) != 1) {
      ERR_clear_error();
      X509_STORE_free(store);
      log::warn("net", "The certificate file {} could not be read: no TLS connection can be verified", s.file);
      return nullptr;
    }
    if (certificates == 0) certificates = static_cast<size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
  }
  // A folder is looked in lazily, by each issuer's hash; a missing one adds nothing.
  if (!s.dir.empty() && X509_STORE_load_path(store, s.dir.c_str()) != 1) ERR_clear_error();
  // As libcurl sets them on a store of its own.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  log::info("net", "Trust store read in {} ms: {} certificates from {}, the folder {}", ms.count(), certificates,
            s.file.empty() ? "(none)" : s.file, s.dir.empty() ? "(none)" : s.dir);
  return store;
}

// A new reference to the store for the current sources, nullptr when its file cannot be read.
X509_STORE* shared_store() {
  Key key = current_key();
  std::lock_guard lock(g_cache.mu);
  if (!g_cache.filled || !(g_cache.key == key)) {
    if (g_cache.store) X509_STORE_free(g_cache.store);
    g_cache.store = read_store(key.sources);
    g_cache.key = std::move(key);
    g_cache.filled = true;
  }
  if (!g_cache.store || X509_STORE_up_ref(g_cache.store) != 1) return nullptr;
  return g_cache.store;
}

// libcurl calls this for every new connection, after it has made the connection's SSL_CTX and
// before the handshake; with no CA file or folder set, libcurl has loaded nothing into it.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = shared_store();
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);  // takes the reference
  return CURLE_OK;
}

#endif

}  // namespace

TrustSources trust_sources() {
  return {env_or("SSL_CERT_FILE", built_in().file), env_or("SSL_CERT_DIR", built_in().dir)};
}

uint64_t trust_store_reads() { return g_reads.load(std::memory_order_relaxed); }

#ifdef CORVALITH_SHARED_TRUST
bool trust_is_shared() { return true; }

void apply_trust(void* handle) {
  CURL* easy = static_cast<CURL*>(handle);
  // No file or folder for libcurl to load: the callback gives the connection the shared store.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
#if LIBCURL_VERSION_NUM >= 0x075700
  // libcurl would otherwise keep the empty store it makes per multi handle.
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, nullptr);
}
#else
bool trust_is_shared() { return false; }

void apply_trust(void* handle) {
  CURL* easy = static_cast<CURL*>(handle);
  // libcurl's own defaults stay where the player names nothing.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
}
#endif

}  // namespace corvalith::net
