/*
 * Decodes minisign public keys and signatures and checks update bytes against them with libsodium.
 * Both inputs are wrapped twice: the whole file is Base64, and its key and signature lines are
 * Base64 again, so each decoder runs base64_decode, then lines_of, then base64_decode once more.
 * Lengths are checked before the fixed-size fields are copied, which lets verify work on arrays of
 * known size. Errors are returned, and verify succeeds when the key id and both signatures match.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace corvalith::shell::updater {
namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";

// sodium_init returns 0 the first time, 1 when the library is already set up and -1 on failure.
// The static keeps the result, so the call runs once even with several threads.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Strict standard Base64; surrounding blanks and line ends are tolerated, nothing inside.
std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Four characters give at most three bytes, plus 3 for a remainder: a key line of 56 characters
  // gets 45 bytes of room and is cut to its 42 decoded bytes below.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can report success after stopping early at a foreign
  // character, so the end reached must also be the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a minisign file without their line ends ("\n" or "\r\n").
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // A final line end adds no empty line, since start then equals the size; empty lines in the
  // middle are kept.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Copies N bytes without a bounds check; the caller must have made sure that bytes holds at least
// offset + N.
template <size_t N>
void copy_into(std::array<uint8_t, N>& out, const std::string& bytes, size_t offset) {
  std::memcpy(out.data(), bytes.data() + offset, N);
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_file) {
  auto file = base64_decode(base64_file);
  if (!file) return fail(kInvalidEncoding);
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail(kInvalidEncoding);
  auto bin = base64_decode(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42, so the copies below start at 2 and
  // 10.
  if (!bin || bin->size() != 2 + 8 + 32) return fail(kInvalidEncoding);
  if (bin->compare(0, 2, "Ed") != 0) return fail("Unsupported public key algorithm");
  PublicKey k;
  copy_into(k.key_id, *bin, 2);
  copy_into(k.key, *bin, 10);
  return k;
}

Result<Signature> decode_signature(std::string_view base64_file) {
  auto file = base64_decode(base64_file);
  if (!file)
    return fail(
        "The signature could not be decoded as Base64. It must be the contents of the "
        "signature file (.sig) as text, not a path or file name");
  const auto lines = lines_of(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return fail(kInvalidEncoding);
  auto bin = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!bin || bin->size() != 2 + 8 + 64 || !global || global->size() != 64) return fail(kInvalidEncoding);
  Signature s;
  if (bin->compare(0, 2, "ED") == 0)
    s.prehashed = true;
  else if (bin->compare(0, 2, "Ed") != 0)
    return fail("Unsupported signature algorithm");
  copy_into(s.key_id, *bin, 2);
  copy_into(s.signature, *bin, 10);
  s.trusted_comment = lines[2].substr(kTrusted.size());
  copy_into(s.global_signature, *global, 0);
  return s;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (!sodium_ready()) return fail("The signature verification failed");
  if (key.key_id != sig.key_id) return fail("The signature was created with a different key than the one provided");

  const auto* msg = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long msg_len = data.size();
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  // Pointing msg at the digest lets one check serve both forms; digest is declared outside this
  // block because msg still points into it afterwards.
  if (sig.prehashed) {
    crypto_generichash(digest.data(), digest.size(), msg, msg_len, nullptr, 0);
    msg = digest.data();
    msg_len = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), msg, msg_len, key.key.data()) != 0)
    return fail("The signature verification failed");

  // The trusted comment is only trusted through this second signature.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return fail("The signature verification failed");
  return {};
}

Status verify_package(std::string_view pubkey_base64, std::string_view signature_base64, std::string_view data) {
  CV_ASSIGN(PublicKey key, decode_public_key(pubkey_base64));
  CV_ASSIGN(Signature sig, decode_signature(signature_base64));
  return verify(key, sig, data);
}

}  // namespace corvalith::shell::updater
