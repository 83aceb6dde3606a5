// Random bytes from the system's secure source, and the identifiers made of them.
//
// One policy for a missing entropy source: the process aborts. Every caller uses these bytes
// for a secret or for an identifier that must not repeat (tokens, keys, nonces, the PKCE
// verifier, session and report ids), where a guessable value is worse than stopping, and
// an error value would thread an untestable branch through each caller. OpenSSL 3 draws from
// getrandom(), which waits rather than fails once the kernel pool is seeded, so the abort is
// reached only on a broken system (a fallback to std::random_device would read the same
// kernel source and fail with it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace corvalith::random {

// Fills `out` with `n` secure random bytes. Thread-safe.
void bytes(void* out, size_t n);

// A secure random unsigned value.
uint64_t u64();

// A random (version 4, RFC 4122 variant) UUID in its lower-case hyphenated form:
// "xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx" with Y one of 8, 9, a, b.
std::string uuid_v4();

// A fast generator for retry jitter, where predictability does no harm: one per thread,
// seeded once from the secure source. Never use it for a secret.
std::mt19937_64& jitter_engine();

}  // namespace corvalith::random
