// File digests: SHA-1, SHA-256, SHA-512 and MD5 in lower-case hexadecimal, computed in a stream
// (one 64 KiB buffer whatever the file size), and the check against an expected digest.
// Plain synchronous calls; they never change or remove the file. No shared state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::net {

enum class HashKind { None, Sha1, Sha256, Sha512, Md5 };

// The digest a file must have, as its source gives it (either letter case). None: no check.
struct ExpectedHash {
  HashKind kind = HashKind::None;
  std::string hex;

  static ExpectedHash none() { return {}; }
  static ExpectedHash sha1(std::string hex) { return {HashKind::Sha1, std::move(hex)}; }
  static ExpectedHash sha256(std::string hex) { return {HashKind::Sha256, std::move(hex)}; }
  static ExpectedHash sha512(std::string hex) { return {HashKind::Sha512, std::move(hex)}; }
};

// "SHA1", "SHA256", "SHA512", "MD5" (as the mismatch messages name them); "" for None.
std::string_view hash_name(HashKind kind);

// An incremental digest over streamed bytes (OpenSSL EVP). Not copyable; one per stream.
class Digest {
 public:
  explicit Digest(HashKind kind);  // kind must not be None
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;

  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Lower-case hexadecimal; the digest cannot be updated afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Lower-case hexadecimal of arbitrary bytes.
std::string to_hex(const unsigned char* data, size_t size);

// "Failed to open file: {}" / "Failed to read file: {}" on failure.
// `contents`, when given, receives the bytes that were hashed, for a caller that reads the
// file anyway.
Result<std::string> compute_file_digest(const std::filesystem::path& path, HashKind kind,
                                        std::string* contents = nullptr);
Result<std::string> compute_file_sha1(const std::filesystem::path& path, std::string* contents = nullptr);

// Compares a computed digest with the expected one (both lower-cased, nothing else trimmed):
// "SHA1 mismatch: expected {}, got {}" with the expected text as given. None always passes.
Status check_digest(const ExpectedHash& expected, std::string_view computed_hex);

// None succeeds without opening the file; otherwise hashes the file and checks it.
Status verify_file_checksum(const std::filesystem::path& path, const ExpectedHash& expected);

}  // namespace corvalith::net
