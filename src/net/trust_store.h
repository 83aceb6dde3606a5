// The certificates every TLS connection of the program trusts, read once per run and shared by
// all connections (OpenSSL parses a bundle of some 150 certificates in tens of milliseconds,
// which every new connection paid when each read it on its own).
//
// The sources are those OpenSSL reads: the file named by SSL_CERT_FILE, else the system's bundle,
// and the folder of hashed certificates (or folders, colon-separated) named by SSL_CERT_DIR,
// else the system's folder. The system's pair is the one libcurl was built with. The store is
// read again only when the sources change: another variable's value, or the file replaced or
// rewritten (its size, time or inode), which a stat per connection notices.
//
// Where libcurl runs on OpenSSL (checked when the program is configured: CORVALITH_SHARED_TRUST),
// each connection gets the one X509_STORE through CURLOPT_SSL_CTX_FUNCTION; elsewhere the handle
// is pointed at the two sources and libcurl's own per-multi cache does what it can.
//
// Thread-safe. A connection that comes while the store is read waits for that read rather than
// making its own.
#pragma once

#include <cstdint>
#include <string>

namespace corvalith::net {

// Points a curl easy handle (CURL*) at the shared trust: what every handle of the program gets,
// through HttpClient::apply_options or directly. Verification of the peer stays on.
void apply_trust(void* easy);

// The sources a handle set up now would trust ("" for none): for logs and tests.
struct TrustSources {
  std::string file;
  std::string dir;
};
TrustSources trust_sources();

// How many times this process read a trust store from its sources: a test's seam. Stays 0
// without CORVALITH_SHARED_TRUST (libcurl reads the files then).
uint64_t trust_store_reads();

// Whether connections share one store (libcurl on OpenSSL).
bool trust_is_shared();

}  // namespace corvalith::net
