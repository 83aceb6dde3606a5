#include "net/cert_bundle.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace corvalith::net {
namespace {

struct Entry {
  std::string der;               // the whole certificate
  X509_NAME* subject = nullptr;  // decoded from the DER's subject field alone
  bool added = false;            // decoded and put in the store
};

struct Bundle {
  std::mutex mu;  // guards `added`, and one decode at a time
  std::vector<Entry> entries;
  ~Bundle() {
    for (auto& e : entries) X509_NAME_free(e.subject);
  }
};

// Base64 of one block, line breaks included.
bool decode_base64(std::string_view text, std::string& out) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
  if (!ctx) return false;
  out.resize(text.size() * 3 / 4 + 3);
  EVP_DecodeInit(ctx.get());
  int n = 0, tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecodeUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0)
    return false;
  if (EVP_DecodeFinal(ctx.get(), dst + n, &tail) != 1) return false;
  out.resize(static_cast<size_t>(n + tail));
  return !out.empty();
}

// The DER of the subject field: Certificate, tbsCertificate, then past the optional version,
// the serial number, the signature algorithm, the issuer and the validity.
X509_NAME* subject_of(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* const end = p + der.size();
  long len = 0;
  int tag = 0, cls = 0;
  auto next = [&](long max) { return ASN1_get_object(&p, &len, &tag, &cls, max); };
  if ((next(end - p) & 0x80) || tag != V_ASN1_SEQUENCE) return nullptr;  // Certificate
  if ((next(end - p) & 0x80) || tag != V_ASN1_SEQUENCE) return nullptr;  // tbsCertificate
  for (int field = 0; field < 5; ++field) {
    const unsigned char* at = p;
    if (next(end - p) & 0x80) return nullptr;
    if (field == 0 && !(cls == V_ASN1_CONTEXT_SPECIFIC && tag == 0)) {
      p = at;  // no version field: this is the serial number
      continue;
    }
    p += len;
  }
  const unsigned char* name_start = p;
  if ((next(end - p) & 0x80) || tag != V_ASN1_SEQUENCE) return nullptr;
  const long whole = static_cast<long>(p - name_start) + len;
  const unsigned char* q = name_start;
  return d2i_X509_NAME(nullptr, &q, whole);
}

// Decodes and adds every certificate of that subject (several may share one) the first time
// it is asked for, then answers the store's object. As OpenSSL's folder look-up does, `ret`
// borrows the store's reference: the caller takes its own.
int by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  if (type != X509_LU_X509 || !name) return 0;
  auto* bundle = static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (!bundle || !store) return 0;
  bool any = false;
  {
    std::lock_guard lock(bundle->mu);
    for (auto& e : bundle->entries) {
      if (!e.subject || X509_NAME_cmp(e.subject, name) != 0) continue;
      any = true;
      if (e.added) continue;
      e.added = true;
      const auto* p = reinterpret_cast<const unsigned char*>(e.der.data());
      if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(e.der.size()))) {
        X509_STORE_add_cert(store, cert);  // a copy already there counts as added
        X509_free(cert);
      }
    }
  }
  if (!any || !X509_STORE_lock(store)) return 0;
  int ok = 0;
  if (X509_OBJECT* found = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name)) {
    X509* cert = X509_OBJECT_get0_X509(found);
    ok = cert && X509_OBJECT_set1_X509(ret, cert);
    if (ok) X509_free(cert);  // back to the borrowed reference
  }
  X509_STORE_unlock(store);
  return ok;
}

void free_bundle(X509_LOOKUP* lookup) { delete static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup)); }

X509_LOOKUP_METHOD* bundle_method() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("corvalith PEM bundle");
    if (m) {
      X509_LOOKUP_meth_set_get_by_subject(m, &by_subject);
      X509_LOOKUP_meth_set_free(m, &free_bundle);
    }
    return m;
  }();
  return method;
}

}  // namespace

size_t add_bundle_lookup(X509_STORE* store, const std::string& text) {
  static constexpr std::string_view kBegin = "-----BEGIN ", kCert = "CERTIFICATE-----",
                                    kEnd = "-----END CERTIFICATE-----";
  auto bundle = std::make_unique<Bundle>();
  size_t at = 0;
  while ((at = text.find(kBegin, at)) != std::string::npos) {
    const size_t label = at + kBegin.size();
    // Only plain certificates; anything else is left to OpenSSL's own reader.
    if (text.compare(label, kCert.size(), kCert) != 0) return 0;
    const size_t body = label + kCert.size();
    const size_t stop = text.find(kEnd, body);
    if (stop == std::string::npos) return 0;
    Entry e;
    if (!decode_base64(std::string_view(text).substr(body, stop - body), e.der)) return 0;
    e.subject = subject_of(e.der);
    if (!e.subject) return 0;
    bundle->entries.push_back(std::move(e));
    at = stop + kEnd.size();
  }
  const size_t count = bundle->entries.size();
  if (count == 0 || !bundle_method()) return 0;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, bundle_method());
  if (!lookup || X509_LOOKUP_set_method_data(lookup, bundle.get()) != 1) return 0;
  bundle.release();  // the look-up's now, freed with the store
  return count;
}

}  // namespace corvalith::net
