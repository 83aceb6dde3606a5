// Per-user protection of the token fields at rest. A token is sealed with AES-256-GCM under a
// random 32-byte key of the user and written as the Base64 text of
//   "CV1" | 12-byte nonce | ciphertext | 16-byte tag.
// The key lives in the Secret Service (libsecret) when one answers on the session bus, else
// in the 0600 file "token.key" of the 0700 launcher folder. Unsealing tries every key it can
// reach, so tokens sealed under the file key stay readable once a Secret Service appears.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::commands::accounts {

// The Base64 text of the sealed token, or an error when no key can be had.
Result<std::string> protect_token(std::string_view plain, const std::filesystem::path& launcher_dir);

// The token back; nullopt when `stored` is not Base64 or no key opens it (the caller then
// takes the stored text as the token itself: a plain-text file from an older version).
std::optional<std::string> unprotect_token(std::string_view stored, const std::filesystem::path& launcher_dir);

namespace for_tests {
// Keeps the Secret Service out of reach (true) so that only the file key is used.
void disable_secret_service(bool disabled);
}  // namespace for_tests

}  // namespace corvalith::commands::accounts
