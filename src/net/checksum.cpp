/*
 * Hashes a file or a stream through OpenSSL's EVP interface and compares the result with an
 * expected digest. verify_file_checksum runs the whole path: compute_file_digest reads the file in
 * blocks into a Digest, finish_hex turns the result into text, and check_digest compares it. A
 * Digest follows a fixed order: set up in its constructor, fed by update, and closed once by
 * finish_hex.
 */
#include "net/checksum.h"
#include "core/ascii.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvalith::net {
namespace {

const EVP_MD* md_for(HashKind kind) {
  switch (kind) {
    case HashKind::Sha1:
      return EVP_sha1();
    case HashKind::Sha256:
      return EVP_sha256();
    case HashKind::Sha512:
      return EVP_sha512();
    case HashKind::Md5:
      return EVP_md5();
    case HashKind::None:
      break;
  }
  return nullptr;
}

// Closes on every path.
struct Fd {
  // -1 stands for no descriptor, so a failed open closes nothing, while 0 is a valid descriptor
  // and is closed.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string_view hash_name(HashKind kind) {
  switch (kind) {
    case HashKind::Sha1:
      return "SHA1";
    case HashKind::Sha256:
      return "SHA256";
    case HashKind::Sha512:
      return "SHA512";
    case HashKind::Md5:
      return "MD5";
    case HashKind::None:
      break;
  }
  return "";
}

struct Digest::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(HashKind kind) : s_(std::make_unique<State>()) {
  s_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(s_->ctx, md_for(kind), nullptr);
}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t size) {
  if (size) EVP_DigestUpdate(s_->ctx, data, size);
}

std::string Digest::finish_hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(s_->ctx, out, &len);
  return to_hex(out, len);
}

std::string to_hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Two digits for each byte, the high half first: 0x3f gives '3' and then 'f'.
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

Result<std::string> compute_file_digest(const std::filesystem::path& path, HashKind kind, std::string* contents) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return fail("Failed to open file: {}", std::strerror(errno));
  // Cleared only once the file is open, so a failed open leaves the caller's string as it was; a
  // later read failure leaves the bytes read so far.
  if (contents) contents->clear();
  Digest d(kind);
  std::vector<unsigned char> buf(65'536, 0);
  for (;;) {
    ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before any data came, so the same read is tried again.
      if (errno == EINTR) continue;
      return fail("Failed to read file: {}", std::strerror(errno));
    }
    if (n == 0) break;
    d.update(buf.data(), static_cast<size_t>(n));
    if (contents) contents->append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
  }
  return d.finish_hex();
}

Result<std::string> compute_file_sha1(const std::filesystem::path& path, std::string* contents) {
  return compute_file_digest(path, HashKind::Sha1, contents);
}

Status check_digest(const ExpectedHash& expected, std::string_view computed_hex) {
  if (expected.kind == HashKind::None) return {};
  if (ascii::to_lower(computed_hex) == ascii::to_lower(expected.hex)) return {};
  return fail("{} mismatch: expected {}, got {}", hash_name(expected.kind), expected.hex,
              ascii::to_lower(computed_hex));
}

Status verify_file_checksum(const std::filesystem::path& path, const ExpectedHash& expected) {
  if (expected.kind == HashKind::None) return {};
  auto digest = compute_file_digest(path, expected.kind);
  // A file that cannot be read gives the open or read error, not a mismatch.
  if (!digest) return std::move(digest).take_error();
  return check_digest(expected, *digest);
}

}  // namespace corvalith::net
