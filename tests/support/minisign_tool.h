// A minisign key pair made by the real minisign CLI in a temporary folder, for signing test
// packages. Answers the Base64 texts the updater reads (public key file, signature file).
#pragma once

#include <filesystem>
#include <string>

namespace corvalith::test {

class MinisignKey {
 public:
  MinisignKey();  // a fresh key pair without a password
  ~MinisignKey();
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // Base64 of the public key file.
  std::string pubkey_base64() const;
  // Signs `data` (pre-hashed unless `legacy`) and answers the signature file as text.
  std::string sign_file_text(const std::string& data, bool legacy = false,
                             const std::string& trusted_comment = "test package") const;
  std::string sign(const std::string& data, bool legacy = false) const;  // Base64 of that

 private:
  std::filesystem::path dir_;
};

std::string base64(const std::string& bytes);

}  // namespace corvalith::test
