/*
 * Drives the minisign command line to make a key pair and sign data, exchanging everything through
 * files in a fresh temporary folder. The constructor makes the folder and the keys that later
 * calls read, and the destructor deletes them. The Base64 results encode the tool's whole text
 * files, not just the key or signature inside.
 */
#include "support/minisign_tool.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvalith::test {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void run(const std::string& cmd) {
  // Input comes from /dev/null, so the tool cannot wait at a prompt.
  if (std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
    throw std::runtime_error("minisign failed: " + cmd);
}

}  // namespace

std::string base64(const std::string& bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends: 4 bytes need 9, and the resize then leaves 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

MinisignKey::MinisignKey() {
  char tmpl[] = "/tmp/corvalith-minisign-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  run("minisign -G -W -p " + (dir_ / "key.pub").string() + " -s " + (dir_ / "key.sec").string());
}

MinisignKey::~MinisignKey() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string MinisignKey::pubkey_base64() const { return base64(slurp(dir_ / "key.pub")); }

std::string MinisignKey::sign_file_text(const std::string& data, bool legacy,
                                        const std::string& trusted_comment) const {
  const auto file = dir_ / "package";
  // The temporary stream closes at the end of this statement, so the data is on file before
  // minisign reads it.
  std::ofstream(file, std::ios::binary) << data;
  const auto sig = dir_ / "package.minisig";
  std::filesystem::remove(sig);
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / "key.sec").string() +
      " -m " + file.string() + " -x " + sig.string() + " -t '" + trusted_comment + "'");
  return slurp(sig);
}

std::string MinisignKey::sign(const std::string& data, bool legacy) const {
  return base64(sign_file_text(data, legacy));
}

}  // namespace corvalith::test
