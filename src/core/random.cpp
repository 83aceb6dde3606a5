/*
 * Every value made here comes from bytes(), which fills a buffer through OpenSSL: the integer, the
 * UUID and, through u64(), the seed of each thread's jitter engine.
 */
#include "core/random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

#include <fmt/format.h>

namespace corvalith::random {

void bytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // RAND_bytes takes its length as an int, so a larger request is filled in pieces.
    const int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) std::abort();  // no entropy: never guess (see the header)
    p += chunk;
    n -= static_cast<size_t>(chunk);
  }
}

uint64_t u64() {
  uint64_t v = 0;
  bytes(&v, sizeof v);
  return v;
}

std::string uuid_v4() {
  unsigned char b[16];
  bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // At two digits a byte, the hyphens follow digits 8, 12, 16 and 20.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::mt19937_64& jitter_engine() {
  // Built on a thread's first call and destroyed when it ends, so the reference must not be passed
  // to another thread.
  thread_local std::mt19937_64 engine(u64());
  return engine;
}

}  // namespace corvalith::random
