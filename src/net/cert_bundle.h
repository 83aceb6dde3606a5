// A PEM bundle of trusted certificates as a lazy look-up of an X509_STORE: the bundle is only
// indexed by each certificate's subject name when it is read (a few hundred microseconds for a
// system store), and a certificate is decoded, with its key, when a verification first asks
// for its subject. Decoding all of them at once, as X509_STORE_load_file does, takes OpenSSL 3
// tens of milliseconds for a store of 145 certificates, mostly in its key decoders.
//
// Used by net/trust_store.cpp. Thread-safe as the store is: look-ups from several connections
// at once decode each certificate once.
#pragma once

#include <openssl/x509_vfy.h>

#include <string>

namespace corvalith::net {

// Adds the bundle's certificates to `store` as a look-up, and answers how many it holds.
// Answers 0 and adds nothing when the text is not a bundle of plain CERTIFICATE blocks (a
// trusted-certificate block, a revocation list, DER, a damaged block): the caller then loads the
// file the usual way, which also says what is wrong with it.
size_t add_bundle_lookup(X509_STORE* store, const std::string& pem_text);

}  // namespace corvalith::net
