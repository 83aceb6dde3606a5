/*
 * Checks package signatures in minisign's format: which ones are accepted, and which error each
 * kind of bad input gives. A test key signs the package, and verify_package() receives the public
 * key, the signature and the data, with key and signature as Base64 of the whole file text. Tests
 * change one of the three at a time, so that the error can be traced to it.
 */
#include "shell/updater/minisign.h"

#include <gtest/gtest.h>

#include "support/minisign_tool.h"

namespace corvalith::shell::updater {
namespace {

using test::base64;
using test::MinisignKey;

// The length is given because the text holds a NUL, at which a plain C string would end: 1 + 17 +
// 1 + 10 = 29 bytes. The literal is split after \x7f because the E that follows would be read as
// another hex digit.
const std::string kPackage = std::string("\x7f" "ELF package bytes\0with a nul", 29);

TEST(Minisign, AcceptsBothSignatureForms) {
  MinisignKey key;
  // The legacy form signs the package itself, the other form signs its hash. The decoded flag must
  // tell them apart, since verification differs.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "pre-hashed ED");
    auto sig = decode_signature(key.sign(kPackage, legacy));
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    auto st = verify_package(key.pubkey_base64(), key.sign(kPackage, legacy), kPackage);
    EXPECT_TRUE(st.ok()) << st.error();
  }
}

TEST(Minisign, RefusesWhatTheKeyDidNotSign) {
  MinisignKey key, other;
  const std::string good = key.sign_file_text(kPackage);

  // The trusted comment is the third line; changing it must break the global signature.
  std::string comment = good;
  // Both texts have 12 characters and the signature lines stay as they were, so only the signed
  // comment differs.
  comment.replace(comment.find("test package"), 12, "evil package");

  std::string tampered = kPackage;
  // Flips the lowest bit of one byte, turning the F of ELF into G; the length stays the same.
  tampered[3] ^= 1;

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string text;
  } cases[] = {
      {"another key", other.sign(kPackage), kPackage,
       "The signature was created with a different key than the one provided"},
      {"tampered package", base64(good), tampered, "The signature verification failed"},
      {"tampered legacy package", key.sign(kPackage, true), tampered, "The signature verification failed"},
      {"tampered trusted comment", base64(comment), kPackage, "The signature verification failed"},
      {"signature file missing its lines", base64("untrusted comment: x\nRWQ=\n"), kPackage,
       "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = verify_package(key.pubkey_base64(), c.signature, c.data);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.text);
  }
}

// The second input is a genuine signature file pasted as it is, without the Base64 layer around
// it. The message should lead the user to the right form.
TEST(Minisign, SignatureThatIsNotBase64AsksForTheFileContents) {
  MinisignKey key;
  for (std::string sig : {std::string("not base64 at all!"), key.sign_file_text(kPackage)}) {
    auto st = verify_package(key.pubkey_base64(), sig, kPackage);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().starts_with("The signature ")) << st.error();
    EXPECT_NE(st.error().find("contents of the signature file"), std::string::npos) << st.error();
  }
}

TEST(Minisign, MalformedPublicKeyIsAnEncodingError) {
  MinisignKey key;
  // The signature is good in each case, so the error can only come from the key. The last one is
  // valid Base64 whose key line is malformed.
  for (std::string pk : {std::string(""), std::string("%%%"), base64("untrusted comment: k\nshort\n")}) {
    auto st = verify_package(pk, key.sign(kPackage), kPackage);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Invalid encoding in minisign data");
  }
}

}  // namespace
}  // namespace corvalith::shell::updater
