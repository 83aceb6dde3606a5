// Verification of minisign signatures (Ed25519) over an update package: the legacy form
// "Ed" signs the bytes themselves, the pre-hashed form "ED" signs their BLAKE2b-512 digest.
// Both forms also carry a global signature over the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::shell::updater {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// `text` is the Base64 form of a public key file (comment line, key line), as the built-in
// configuration holds it. Fails with "Invalid encoding in minisign data".
Result<PublicKey> decode_public_key(std::string_view base64_file);
// `base64_file` is the Base64 form of a signature file. Text that is not Base64 fails with a
// text beginning "The signature "; a malformed file with "Invalid encoding in minisign data".
Result<Signature> decode_signature(std::string_view base64_file);

// Checks `data` against the key: the key id, the signature over the data and the global
// signature over the trusted comment.
Status verify(const PublicKey& key, const Signature& sig, std::string_view data);
// Both decodings and the check in one step.
Status verify_package(std::string_view pubkey_base64, std::string_view signature_base64, std::string_view data);

}  // namespace corvalith::shell::updater
