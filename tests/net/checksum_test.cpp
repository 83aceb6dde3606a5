/*
 * Checks file digests against published values and against the incremental Digest class, and
 * checks how an expected hash is compared and reported. The fixture gives each test an empty
 * folder of its own, removed afterwards.
 */
#include "net/checksum.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace corvalith::net;

namespace {

class ChecksumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time apart. The folder is
    // cleared first in case an earlier run left one under the same name.
    dir_ = fs::temp_directory_path() / ("cv-checksum-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& data) {
    auto p = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller reads the file. An existing file is overwritten.
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  fs::path dir_;
};

TEST_F(ChecksumTest, KnownDigestsOfFixedInputs) {
  struct Case {
    std::string data;
    HashKind kind;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"", HashKind::Sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", HashKind::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abc", HashKind::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc", HashKind::Sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {"", HashKind::Sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const auto& c : cases) {
    auto p = write("f", c.data);
    auto d = compute_file_digest(p, c.kind);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(*d, c.hex);
    // Upper-case expected text matches.
    std::string upper = c.hex;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(verify_file_checksum(p, {c.kind, upper}).ok());
  }
}

TEST_F(ChecksumTest, ExactMultipleOfTheBlockMatchesAStreamDigest) {
  // The size is 131072 bytes, so reading in blocks of 65536 ends exactly on a boundary, with no
  // partial block at the end.
  std::string data(65'536 * 2, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  auto p = write("big", data);
  Digest d(HashKind::Sha1);
  d.update(data);
  auto got = compute_file_sha1(p);
  ASSERT_TRUE(got.ok());
  const std::string digest = d.finish_hex();
  EXPECT_EQ(*got, digest);
  // A caller that reads the file anyway keeps the bytes that were hashed.
  std::string kept = "stale";
  // The string starts with other content to show that it is replaced and not appended to.
  ASSERT_TRUE(compute_file_sha1(p, &kept).ok());
  EXPECT_EQ(kept, data);
}

TEST_F(ChecksumTest, MismatchKeepsTheCallersCaseAndRefusesWhitespace) {
  auto p = write("f", "abc");
  // Only the last digit is wrong, E where the true digest ends in d. The message repeats the
  // expected text as given and shows the computed one in lower case.
  auto st = verify_file_checksum(p, ExpectedHash::sha1("A9993E364706816ABA3E25717850C26C9CD0D89E"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(),
            "SHA1 mismatch: expected A9993E364706816ABA3E25717850C26C9CD0D89E, got "
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Case is forgiven but whitespace is not: the correct digest fails with a newline after it or a
  // space before it.
  EXPECT_FALSE(verify_file_checksum(p, ExpectedHash::sha1("a9993e364706816aba3e25717850c26c9cd0d89d\n")).ok());
  EXPECT_FALSE(verify_file_checksum(p, ExpectedHash::sha1(" a9993e364706816aba3e25717850c26c9cd0d89d")).ok());
  auto st256 = verify_file_checksum(p, ExpectedHash::sha256("00"));
  EXPECT_EQ(st256.error().rfind("SHA256 mismatch: expected 00, got ba7816bf", 0), 0u) << st256.error();
}

TEST_F(ChecksumTest, MissingFile) {
  // With no expected hash the check succeeds even though the file doesn't exist; with one, the
  // failed open is reported.
  EXPECT_TRUE(verify_file_checksum(dir_ / "absent", ExpectedHash::none()).ok());
  auto st = verify_file_checksum(dir_ / "absent", ExpectedHash::sha1("00"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to open file: No such file or directory");
}

}  // namespace
