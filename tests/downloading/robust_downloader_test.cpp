#include "downloading/robust_downloader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "net/checksum.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"
#include "test_env.h"

using namespace corvalith;
using namespace corvalith::downloading;
using corvalith::test::FixtureServer;
using corvalith::test::LogCapture;
using corvalith::test::Reply;
using std::chrono::milliseconds;
namespace stdfs = std::filesystem;

namespace {

constexpr const char* kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";

class RobustDownloaderTest : public ::testing::Test {
 protected:
  RobustDownloader make(RobustDownloadConfig config = small_file_config()) {
    net::RetryClock clock;
    clock.scale = 0;
    clock.on_wait = [this](milliseconds d) { waits_.push_back(d); };
    return std::move(robust_downloader_new(config, clock)).value();
  }
  static std::string read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  corvalith::testing::TempDir tmp_;
  const stdfs::path dir_ = tmp_.path();
  std::vector<milliseconds> waits_;
  FixtureServer server_;
};

TEST_F(RobustDownloaderTest, ABodyPastThePublishedSizeStopsAtOnce) {
  Reply endless;
  endless.generated_bytes = 1ull << 30;
  Reply undeclared = endless;
  undeclared.undeclared = true;
  server_.route("/declared.jar", endless);
  server_.route("/undeclared.jar", undeclared);
  RobustDownloadConfig config = small_file_config();
  config.max_retries = 0;
  auto d = make(config);
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"/declared.jar", "Size mismatch: expected 1000 bytes, the server announced 1073741824 bytes"},
      {"/undeclared.jar", "Size mismatch: expected 1000 bytes, got more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto dest = dir_ / "mod.jar";
    auto st = d.download(server_.url(c.path), dest, net::ExpectedHash::none(), {}, 1000);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
    EXPECT_FALSE(stdfs::exists(dest));
    EXPECT_FALSE(stdfs::exists(dir_ / "mod.download.tmp"));
  }
}

TEST_F(RobustDownloaderTest, DownloadsIntoPlaceThroughATempFileWithProgress) {
  server_.route("/a.jar", Reply::ok("abc"));
  auto d = make();
  auto dest = dir_ / "sub" / "deeper" / "1.21.4.jar";
  // Left by a crashed run: must be gone before the first request, whatever it holds.
  stdfs::create_directories(dest.parent_path());
  std::ofstream(dir_ / "sub" / "deeper" / "1.21.4.download.tmp") << "garbage from before";
  std::vector<std::tuple<uint64_t, std::optional<uint64_t>, uint32_t>> calls;
  auto st = d.download(server_.url("/a.jar"), dest, net::ExpectedHash::sha1(kAbcSha1),
                       [&](uint64_t w, std::optional<uint64_t> t, uint32_t a) { calls.emplace_back(w, t, a); });
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read(dest), "abc");
  EXPECT_FALSE(stdfs::exists(dir_ / "sub" / "deeper" / "1.21.4.download.tmp"));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_tuple(uint64_t{3}, std::optional<uint64_t>(3), 0u));
  EXPECT_TRUE(waits_.empty());
}

TEST_F(RobustDownloaderTest, ALargeFileWrittenOutWhileItStreamsIsWhole) {
  // Several steps of the early write-out, and an uneven tail.
  std::string data(9 * 1024 * 1024 + 12345, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  net::Digest digest(net::HashKind::Sha1);
  digest.update(data);
  server_.route("/client.jar", Reply::ok(data));
  auto d = make(large_file_config());
  uint64_t last = 0;
  auto st = d.download(server_.url("/client.jar"), dir_ / "client.jar",
                       net::ExpectedHash::sha1(digest.finish_hex()),
                       [&](uint64_t w, std::optional<uint64_t>, uint32_t) { last = w; });
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(last, data.size());
  EXPECT_EQ(read(dir_ / "client.jar"), data);
}

TEST_F(RobustDownloaderTest, NotFoundOnEveryAttemptCostsEveryAttempt) {
  LogCapture logs;
  server_.route("/gone", Reply::status_only(404));
  auto d = make(large_file_config());
  auto st = d.download(server_.url("/gone"), dir_ / "x.jar", net::ExpectedHash::none());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "HTTP error: 404 Not Found");
  EXPECT_EQ(server_.count("/gone"), 9u);
  // 2, 4, 8, 16, 32, 60, 60, 60 seconds before jitter (at most a quarter more).
  const int64_t bases[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  ASSERT_EQ(waits_.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_GE(waits_[i].count(), bases[i]);
    EXPECT_LE(waits_[i].count(), bases[i] + bases[i] / 4);
  }
  EXPECT_EQ(logs.matching("Download attempt 9/9 failed for ").size(), 1u);
  EXPECT_EQ(logs.matching("Retry attempt 8/8 for ").size(), 1u);
  EXPECT_FALSE(stdfs::exists(dir_ / "x.jar"));
  EXPECT_FALSE(stdfs::exists(dir_ / "x.download.tmp"));
}

TEST_F(RobustDownloaderTest, WrongDigestIsFetchedEveryTimeAndNeverLeftBehind) {
  LogCapture logs;
  server_.route("/bad", Reply::ok("abd"));
  auto d = make();
  auto st = d.download(server_.url("/bad"), dir_ / "bad.jar", net::ExpectedHash::sha1(kAbcSha1));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind(std::string("SHA1 mismatch: expected ") + kAbcSha1 + ", got ", 0), 0u) << st.error();
  EXPECT_EQ(server_.count("/bad"), 6u);
  EXPECT_EQ(logs.matching("Hash verification failed for ").size(), 6u);
  EXPECT_FALSE(stdfs::exists(dir_ / "bad.jar"));
  EXPECT_FALSE(stdfs::exists(dir_ / "bad.download.tmp"));
}

TEST_F(RobustDownloaderTest, EmptyBodyWithoutDigestLeavesAnEmptyFile) {
  server_.route("/empty", Reply::ok(""));
  auto d = make();
  auto dest = dir_ / "fabric-api.jar";
  ASSERT_TRUE(d.download(server_.url("/empty"), dest, net::ExpectedHash::none()).ok());
  EXPECT_TRUE(stdfs::exists(dest));
  EXPECT_EQ(stdfs::file_size(dest), 0u);
}

TEST_F(RobustDownloaderTest, TruncatedBodyIsRetriedFromAnEmptyFile) {
  Reply cut = Reply::ok(std::string(50'000, 'a'));
  cut.truncate_at = 10'000;
  server_.route("/cut", {cut, Reply::ok(std::string(50'000, 'a'))});
  auto d = make();
  auto dest = dir_ / "cut.bin";
  ASSERT_TRUE(d.download(server_.url("/cut"), dest, net::ExpectedHash::none()).ok());
  EXPECT_EQ(stdfs::file_size(dest), 50'000u);
  EXPECT_EQ(server_.count("/cut"), 2u);
  EXPECT_FALSE(server_.requests("/cut")[1].header("Range").has_value());
}

TEST_F(RobustDownloaderTest, ABodyThatStopsArrivingIsCaughtWithinTheStallWindow) {
  Reply stall = Reply::ok(std::string(100'000, 'z'));
  stall.stall_after = 1000;
  server_.route("/stall", stall);
  auto config = small_file_config();
  config.max_retries = 0;
  config.stall_window = milliseconds(1000);
  auto d = make(config);
  auto started = std::chrono::steady_clock::now();
  auto st = d.download(server_.url("/stall"), dir_ / "s.bin", net::ExpectedHash::none());
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Connection stalled: ", 0), 0u) << st.error();
  EXPECT_NE(st.error().find("(minimum: 1024)"), std::string::npos);
  EXPECT_LT(took, std::chrono::seconds(10));  // far inside the 120 s request limit
}

TEST(RobustStall, RateWindowVerdicts) {
  auto config = small_file_config();  // 30 s window, 1024 B/s
  struct Case {
    int64_t elapsed_ms;
    uint64_t bytes;
    bool stalled;
  };
  const Case cases[] = {
      {4999, 0, false},        // 4 whole seconds: never judged
      {5900, 12'000, false},   // 2,400 B/s over whole seconds
      {29'000, 100, false},    // slow, but younger than the window
      {30'000, 100, true},     // slow and old enough
      {31'000, 40'000, false}, // 1,290 B/s
      {31'900, 31'000, true},  // 1,000 B/s over 31 whole seconds
  };
  for (const auto& c : cases) {
    auto v = stall_verdict(milliseconds(c.elapsed_ms), c.bytes, config);
    EXPECT_EQ(v.has_value(), c.stalled) << c.elapsed_ms << " ms, " << c.bytes << " bytes";
  }
  auto v = stall_verdict(milliseconds(30'000), 300, config);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "Connection stalled: 10 bytes/sec (minimum: 1024)");
}

TEST(RobustDelay, DoublesCapsAndJitters) {
  auto small = small_file_config();
  const int64_t bases[] = {1000, 2000, 4000, 8000, 15000};
  for (uint32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(robust_retry_delay(small, n, 0).count(), bases[n - 1]);
    int64_t q = bases[n - 1] / 4;
    // r mod 2q above q adds the difference; at or below q adds nothing.
    EXPECT_EQ(robust_retry_delay(small, n, static_cast<uint64_t>(q)).count(), bases[n - 1]);
    EXPECT_EQ(robust_retry_delay(small, n, static_cast<uint64_t>(2 * q - 1)).count(), bases[n - 1] + q - 1);
  }
  auto huge = small;
  huge.base_delay = milliseconds(INT64_MAX / 2);
  huge.max_delay = milliseconds(INT64_MAX);
  EXPECT_GT(robust_retry_delay(huge, 10, 0).count(), 0);
}

TEST(RobustTempPath, ExtensionReplaced) {
  EXPECT_EQ(replace_extension_for_temp("/v/1.21.4.jar", "download.tmp"), stdfs::path("/v/1.21.4.download.tmp"));
  EXPECT_EQ(replace_extension_for_temp("/v/fabric-api.jar", "download.tmp"), stdfs::path("/v/fabric-api.download.tmp"));
  EXPECT_EQ(replace_extension_for_temp("/v/noext", "download"), stdfs::path("/v/noext.download"));
  EXPECT_EQ(replace_extension_for_temp("/v/.hidden", "download"), stdfs::path("/v/.hidden.download"));
  EXPECT_EQ(replace_extension_for_temp("/a/a-1.0.jar", "download"), stdfs::path("/a/a-1.0.download"));
}

}  // namespace
