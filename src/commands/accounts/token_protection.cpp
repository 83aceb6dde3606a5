/*
 * Seals and opens token text, and finds or creates the key for it. Sealing asks for one key
 * through sealing_key, which may create and store a new one; opening only looks keys up and tries
 * the Secret Service's before the file's. The folder passed in names the key in both places: it is
 * the lookup attribute in the Secret Service and the directory of token.key. A key has to be
 * stored before anything is sealed under it, since a token whose key is lost cannot be opened
 * again.
 */
#include "commands/accounts/token_protection.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "commands/accounts/accounts.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/random.h"

namespace corvalith::commands::accounts {

namespace stdfs = std::filesystem;

namespace {

// Stands at the front of the sealed bytes, where unprotect_token uses it to tell a sealed token
// from other text that happens to be valid Base64.
constexpr std::string_view kMagic = "CV1";
// With the three-byte mark, the nonce and the tag, a sealed token has at least 3 + 12 + 16 = 31
// bytes, or 44 Base64 characters.
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;
using Key = std::array<unsigned char, kKeyLen>;

std::atomic<bool> g_secret_service_disabled{false};

std::string to_hex(const Key& k) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : k) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Expects exactly 64 lower-case hex digits once trailing line breaks are dropped; upper-case
// digits are refused. The pair "3f" gives 3 << 4 | 15 = 63.
std::optional<Key> from_hex(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  if (s.size() != kKeyLen * 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Key k{};
  for (size_t i = 0; i < kKeyLen; ++i) {
    int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    k[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return k;
}

std::string base64_encode(std::string_view bytes) {
  // Three bytes become four characters, rounded up: 31 bytes need 4 * (33 / 3) = 44.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Strict standard Base64 with padding; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      if (c == '=') {
        // Padding may stand only in the last group, at its third or fourth place.
        if (i + 4 != s.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        // Once a '=' was seen, only another may follow, so "TQ=A" is refused.
        if (pad) return std::nullopt;
        v[k] = value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Four 6-bit values form one 24-bit number: "TWFu" gives 19, 22, 5 and 46, or 0x4d616e, the
    // bytes of "Man".
    uint32_t w = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out += static_cast<char>(w >> 16);
    // One '=' drops the last byte and two drop the last two: "TQ==" yields just "M".
    if (pad < 2) out += static_cast<char>((w >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(w & 0xff);
  }
  return out;
}

// ---- the Secret Service ----

const SecretSchema* key_schema() {
  // The folder attribute keeps keys apart, so two data folders of the same user have separate
  // entries. The schema is static because callers receive a pointer to it.
  static const SecretSchema schema = {
      "app.corvalith.TokenKey",
      SECRET_SCHEMA_NONE,
      {{"folder", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Only a bus that already runs: without one, GLib would autolaunch a session bus of its own.
bool session_bus_present() {
  if (g_secret_service_disabled.load()) return false;
  // A set address is enough here; whether the bus really works shows in the lookup that follows.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    struct stat st;
    // A leftover plain file named "bus" does not count, only a socket.
    return ::stat((stdfs::path(r) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  return false;
}

// The key from the Secret Service; `answered` tells whether a service replied at all.
std::optional<Key> secret_service_key(const stdfs::path& dir, bool& answered) {
  // Separates two kinds of empty result for sealing_key: with true the service replied but gave no
  // usable key, so a new one may be stored there; with false there was no bus or the lookup
  // failed.
  answered = false;
  if (!session_bus_present()) return std::nullopt;
  GError* err = nullptr;
  gchar* pw = secret_password_lookup_sync(key_schema(), nullptr, &err, "folder", dir.c_str(), nullptr);
  if (err) {
    g_error_free(err);
    return std::nullopt;
  }
  answered = true;
  // No error and no password means that the service has no entry for this folder.
  if (!pw) return std::nullopt;
  auto k = from_hex(pw);
  secret_password_free(pw);
  return k;
}

bool store_in_secret_service(const stdfs::path& dir, const Key& k) {
  GError* err = nullptr;
  std::string hex = to_hex(k);
  gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Corvalith account tokens",
                                           hex.c_str(), nullptr, &err, "folder", dir.c_str(), nullptr);
  if (err) g_error_free(err);
  return ok;
}

// ---- the key file ----

stdfs::path key_file(const stdfs::path& dir) { return dir / "token.key"; }

// A missing file and one whose content is not a valid key both give nullopt.
std::optional<Key> read_key_file(const stdfs::path& dir) {
  auto text = fs::read_file(key_file(dir));
  if (!text) return std::nullopt;
  return from_hex(*text);
}

// Creates the key file without ever replacing one that another process made first.
Result<Key> create_key_file(const stdfs::path& dir) {
  // A direct mkdir gives a new folder its private mode from the start; create_dirs takes over when
  // that fails, for instance because a parent folder is missing.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) CV_TRY(fs::create_dirs(dir));
  // Needed also for a folder that already existed, possibly with wider permissions.
  if (::chmod(dir.c_str(), 0700) != 0) return fail("{}", fs::os_error(errno));
  Key k{};
  random::bytes(k.data(), kKeyLen);
  // The process id keeps two processes that start together from writing to the same temporary
  // file.
  const stdfs::path tmp = dir / (".token.key.tmp-" + std::to_string(::getpid()));
  ::unlink(tmp.c_str());
  // O_EXCL makes the open fail if the name exists, so the key goes only into a file created here
  // with mode 0600.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("{}", fs::os_error(errno));
  const std::string hex = to_hex(k);
  // The key is flushed to disk before the link gives it its final name, so token.key does not
  // appear with partial content.
  bool ok = fs::write_all(fd, hex) && ::fsync(fd) == 0;
  // Saved at once, because close and unlink may overwrite errno.
  int e = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail("{}", fs::os_error(e));
  }
  // link fails with EEXIST when token.key exists, where rename would replace it and make tokens
  // sealed under the old key unreadable.
  int linked = ::link(tmp.c_str(), key_file(dir).c_str());
  e = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (e == EEXIST) {
      // Another process was first: its key is used and the one made here is dropped, so both seal
      // under the same key.
      if (auto existing = read_key_file(dir)) return *existing;
    }
    return fail("{}", fs::os_error(e));
  }
  return k;
}

// The key that new seals use: the Secret Service's when one answers, else the file's.
Result<Key> sealing_key(const stdfs::path& dir) {
  bool answered = false;
  if (auto k = secret_service_key(dir, answered)) return *k;
  if (answered) {
    Key k{};
    random::bytes(k.data(), kKeyLen);
    // The new key is used only if the service stored it; otherwise the key file serves.
    if (store_in_secret_service(dir, k)) return k;
  }
  if (auto k = read_key_file(dir)) return *k;
  return create_key_file(dir);
}

// The caller must have checked the length and the mark: with fewer than 31 bytes the subtraction
// below would wrap around.
std::optional<std::string> open_with(const Key& key, std::string_view sealed) {
  const auto* p = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* nonce = p + kMagic.size();
  const auto* cipher = nonce + kNonceLen;
  // What remains after the fixed parts: 41 sealed bytes hold 41 - 3 - 12 - 16 = 10 bytes of
  // ciphertext.
  const int cipher_len = static_cast<int>(sealed.size() - kMagic.size() - kNonceLen - kTagLen);
  const auto* tag = cipher + cipher_len;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  std::string out(static_cast<size_t>(cipher_len) + 16, '\0');
  int len = 0, fin = 0;
  // The nonce length is set before the key and nonce are loaded. The tag has to be in place before
  // the final call, which compares it and fails for a wrong key or altered bytes.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, cipher, cipher_len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, const_cast<unsigned char*>(tag)) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Decrypted bytes are already in `out` at this point, but without a matching tag they must not
  // be returned.
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

}  // namespace

Result<std::string> protect_token(std::string_view plain, const stdfs::path& dir) {
  auto key = sealing_key(dir);
  if (!key) return fail("no token key: {}", key.error());
  // GCM must not use a nonce twice under one key, so a fresh random one is drawn per call. Sealing
  // the same token twice therefore gives different texts.
  std::array<unsigned char, kNonceLen> nonce{};
  random::bytes(nonce.data(), kNonceLen);
  std::string sealed(kMagic);
  sealed.append(reinterpret_cast<const char*>(nonce.data()), kNonceLen);
  std::string cipher(plain.size() + 16, '\0');
  std::array<unsigned char, kTagLen> tag{};
  int len = 0, fin = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return fail("cipher unavailable");
  // The steps run in order and stop at the first failure; the tag can be read only after the final
  // call has completed it.
  bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, key->data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + len, &fin) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, tag.data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return fail("encryption failed");
  cipher.resize(static_cast<size_t>(len + fin));
  sealed += cipher;
  sealed.append(reinterpret_cast<const char*>(tag.data()), kTagLen);
  return base64_encode(sealed);
}

std::optional<std::string> unprotect_token(std::string_view stored, const stdfs::path& dir) {
  auto sealed = base64_decode(stored);
  // The length test guards the subtraction in open_with.
  if (!sealed || sealed->size() < kMagic.size() + kNonceLen + kTagLen || sealed->compare(0, kMagic.size(), kMagic) != 0)
    return std::nullopt;
  bool answered = false;
  // A key that fails to open the token does not end the search; the key file is still tried.
  if (auto k = secret_service_key(dir, answered))
    if (auto plain = open_with(*k, *sealed)) return plain;
  if (auto k = read_key_file(dir))
    if (auto plain = open_with(*k, *sealed)) return plain;
  return std::nullopt;
}

namespace for_tests {
void disable_secret_service(bool disabled) { g_secret_service_disabled = disabled; }
}  // namespace for_tests

}  // namespace corvalith::commands::accounts
