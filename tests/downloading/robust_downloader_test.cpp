/*
 * Runs the downloader against a local fixture server and checks the returned status, the files
 * left on disk, the number of requests and the waits between attempts. A typical test routes a
 * scripted reply, builds a downloader through make(), calls download() and then looks at those
 * traces. make() wires the retry clock to waits_, so backoff can be compared with exact figures;
 * the asynchronous test instead builds its own clock and releases the retry by hand. The stall,
 * delay and temp-path tests at the end call the helper functions directly, with plain numbers and
 * paths and no server.
 */
#include "downloading/robust_downloader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <future>

#include "net/checksum.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"
#include "support/small_disk.h"
#include "test_env.h"

using namespace corvalith;
using namespace corvalith::downloading;
using corvalith::test::FixtureServer;
using corvalith::test::LogCapture;
using corvalith::test::Reply;
using std::chrono::milliseconds;
namespace stdfs = std::filesystem;

namespace {

// SHA-1 of the three bytes "abc". A body of "abc" therefore passes the digest check, and "abd"
// fails it.
constexpr const char* kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";

// Members are built in declaration order and destroyed in reverse, so the server goes away before
// the directory that the downloads were written to.
class RobustDownloaderTest : public ::testing::Test {
 protected:
  // The clock reports the unscaled delay to on_wait even though its scale is 0, which is why tests
  // can expect 2000 ms and more in waits_. The callback captures this, so the returned downloader
  // must not be used after the fixture is gone.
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

  // Must stay above dir_, whose initialiser calls tmp_.path().
  corvalith::testing::TempDir tmp_;
  const stdfs::path dir_ = tmp_.path();
  std::vector<milliseconds> waits_;
  FixtureServer server_;
};

// Covers both ways an oversized body shows itself: through the length the server announces, before
// the body matters, and through the bytes that arrive when no length was announced.
TEST_F(RobustDownloaderTest, ABodyPastThePublishedSizeStopsAtOnce) {
  Reply endless;
  endless.generated_bytes = 1ull << 30;
  // Copied before the flag is set, so both replies offer the same 1 GiB (1073741824 bytes) and
  // differ just in whether that size is announced.
  Reply undeclared = endless;
  undeclared.undeclared = true;
  server_.route("/declared.jar", endless);
  server_.route("/undeclared.jar", undeclared);
  RobustDownloadConfig config = small_file_config();
  // Zero retries means a single attempt, so the error checked below comes straight from the first
  // answer.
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
    // The last argument is the published size. With no digest to compare, that size is the sole
    // ground for refusing the body; the two empty braces leave out the progress and retry
    // callbacks.
    auto st = d.download(server_.url(c.path), dest, net::ExpectedHash::none(), {}, {}, 1000);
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
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the download starts. The name follows the temp-path rule: the ".jar" of 1.21.4.jar is
  // swapped and the dots in the version stay.
  std::ofstream(dir_ / "sub" / "deeper" / "1.21.4.download.tmp") << "garbage from before";
  std::vector<std::tuple<uint64_t, std::optional<uint64_t>, uint32_t>> calls;
  auto st = d.download(server_.url("/a.jar"), dest, net::ExpectedHash::sha1(kAbcSha1),
                       [&](uint64_t w, std::optional<uint64_t> t, uint32_t a) { calls.emplace_back(w, t, a); });
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read(dest), "abc");
  EXPECT_FALSE(stdfs::exists(dir_ / "sub" / "deeper" / "1.21.4.download.tmp"));
  ASSERT_FALSE(calls.empty());
  // The final report carries 3 bytes written, a known total of 3 and 0 in the attempt position,
  // since nothing was retried.
  EXPECT_EQ(calls.back(), std::make_tuple(uint64_t{3}, std::optional<uint64_t>(3), 0u));
  EXPECT_TRUE(waits_.empty());
}

TEST_F(RobustDownloaderTest, ALargeFileWrittenOutWhileItStreamsIsWhole) {
  // Several steps of the early write-out, and an uneven tail.
  std::string data(9 * 1024 * 1024 + 12345, '\0');
  // Varied bytes make a lost, repeated or swapped block change the content; a file of equal bytes
  // would hide a swap.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The expected digest is computed from the same buffer that the server sends, so the download
  // passes its own check before the file is compared byte for byte below.
  net::Digest digest(net::HashKind::Sha1);
  digest.update(data);
  server_.route("/client.jar", Reply::ok(data));
  auto d = make(large_file_config());
  // Progress is cumulative: the last value seen must equal the full 9449529 bytes, not the size of
  // the final piece.
  uint64_t last = 0;
  auto st = d.download(server_.url("/client.jar"), dir_ / "client.jar",
                       net::ExpectedHash::sha1(digest.finish_hex()),
                       [&](uint64_t w, std::optional<uint64_t>, uint32_t) { last = w; });
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(last, data.size());
  EXPECT_EQ(read(dir_ / "client.jar"), data);
}

// Temporary answers cost every attempt, with the doubling waits between them.
TEST_F(RobustDownloaderTest, ATemporaryAnswerOnEveryAttemptCostsEveryAttempt) {
  LogCapture logs;
  server_.route("/busy", Reply::status_only(503));
  auto d = make(large_file_config());
  std::vector<RetryNotice> notices;
  auto st = d.download(server_.url("/busy"), dir_ / "x.jar", net::ExpectedHash::none(), {},
                       [&](const RetryNotice& n) { notices.push_back(n); });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "HTTP error: 503 Service Unavailable");
  // The large-file configuration allows eight retries after the first attempt, hence nine requests
  // but just eight waits and eight notices.
  EXPECT_EQ(server_.count("/busy"), 9u);
  // 2, 4, 8, 16, 32, 60, 60, 60 seconds before jitter (at most a quarter more).
  const int64_t bases[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  // An assertion that stops the test, because the loop below indexes eight entries.
  ASSERT_EQ(waits_.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_GE(waits_[i].count(), bases[i]);
    // Jitter is added after the cap: the first wait lies in 2000 to 2500 ms, and the capped ones
    // may reach 75000 ms.
    EXPECT_LE(waits_[i].count(), bases[i] + bases[i] / 4);
  }
  ASSERT_EQ(notices.size(), 8u);
  // attempt runs from 1 to 8 over the notices, while attempts is the total of 9 with the first try
  // included. The ninth failure has no wait after it and so gives no notice.
  EXPECT_EQ(notices[0].attempt, 1u);
  EXPECT_EQ(notices[0].attempts, 9u);
  EXPECT_EQ(notices[0].last_error, "HTTP error: 503 Service Unavailable");
  EXPECT_EQ(notices[0].delay, waits_[0]);
  EXPECT_EQ(notices[7].attempt, 8u);
  // The two log lines count differently: failures are numbered out of nine attempts, retries out
  // of eight.
  EXPECT_EQ(logs.matching("Download attempt 9/9 failed for ").size(), 1u);
  EXPECT_EQ(logs.matching("Retry attempt 8/8 for ").size(), 1u);
  EXPECT_FALSE(stdfs::exists(dir_ / "x.jar"));
  EXPECT_FALSE(stdfs::exists(dir_ / "x.download.tmp"));
}

// What an answer says decides the retries, in one place: a 404, another 4xx or a digest
// mismatch is final; 408, 429 and 5xx are temporary.
TEST_F(RobustDownloaderTest, PermanentAnswersAreNotRetried) {
  struct Case {
    const char* path;
    Reply reply;
    net::ExpectedHash expected;
    std::string error_start;
    FailureKind kind;
    FailureCause cause;
  };
  const Case cases[] = {
      {"/gone", Reply::status_only(404), net::ExpectedHash::none(), "HTTP error: 404 Not Found", FailureKind::HttpStatus,
       FailureCause::NotFound},
      {"/forbidden", Reply::status_only(403), net::ExpectedHash::none(), "HTTP error: 403 Forbidden",
       FailureKind::HttpStatus, FailureCause::HttpStatus},
      {"/bad", Reply::ok("abd"), net::ExpectedHash::sha1(kAbcSha1), std::string("SHA1 mismatch: expected ") + kAbcSha1,
       FailureKind::DigestMismatch, FailureCause::DigestMismatch},
  };
  auto d = make(large_file_config());
  for (const auto& c : cases) {
    // Created anew for each case, so the single "(not retried)" line counted below belongs to this
    // download and not to an earlier one.
    LogCapture logs;
    server_.route(c.path, c.reply);
    auto st = d.download(server_.url(c.path), dir_ / "f.jar", c.expected);
    ASSERT_FALSE(st.ok()) << c.path;
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // It leaves whatever follows the expected digest in the mismatch message unchecked.
    EXPECT_EQ(st.error().rfind(c.error_start, 0), 0u) << st.error();
    EXPECT_EQ(st.failure().kind, c.kind) << c.path;
    // kind and cause differ in detail: a 404 has the kind HttpStatus but its own cause NotFound,
    // whereas a 403 is HttpStatus in both.
    EXPECT_EQ(cause_of(st.failure()), c.cause) << c.path;
    EXPECT_EQ(server_.count(c.path), 1u) << c.path;
    EXPECT_EQ(logs.matching("(not retried)").size(), 1u) << c.path;
    EXPECT_FALSE(stdfs::exists(dir_ / "f.jar"));
    EXPECT_FALSE(stdfs::exists(dir_ / "f.download.tmp"));
  }
  EXPECT_TRUE(waits_.empty());
  // Builds a failure from a status alone, so the retry rule can be checked for more codes without
  // a server round trip.
  const auto answer = [](long status) { return Failure{"HTTP error", FailureKind::HttpStatus, status}; };
  EXPECT_TRUE(is_retryable(answer(408)));
  EXPECT_TRUE(is_retryable(answer(429)));
  EXPECT_TRUE(is_retryable(answer(500)));
  EXPECT_FALSE(is_retryable(answer(410)));
  EXPECT_FALSE(is_retryable(answer(301)));
}

// A host that refuses the connection is tried like any temporary failure, with the same
// growing waits: a network that drops out for a minute comes back within them.
TEST_F(RobustDownloaderTest, ARefusedConnectionIsTriedEveryAttempt) {
  const std::string url = "http://127.0.0.1:" + std::to_string(corvalith::testing::free_loopback_port()) + "/x";
  for (const auto& [config, attempts] : {std::pair{large_file_config(), 9u}, std::pair{small_file_config(), 6u}}) {
    // waits_ belongs to the fixture and outlives each downloader. Without this the second pass
    // would count 8 + 5 = 13 waits instead of 5.
    waits_.clear();
    auto d = make(config);
    std::vector<RetryNotice> notices;
    auto st = d.download(url, dir_ / "x.jar", net::ExpectedHash::none(), {},
                         [&](const RetryNotice& n) { notices.push_back(n); });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Failed to connect - check your internet connection");
    EXPECT_EQ(st.failure().kind, FailureKind::Unreachable);
    // Stops the test on a wrong count before back() is called, which is undefined on an empty
    // vector.
    ASSERT_EQ(notices.size(), attempts - 1);
    EXPECT_EQ(notices.back().last_cause, FailureCause::Unreachable);
    EXPECT_EQ(notices.back().attempts, attempts);
    EXPECT_EQ(waits_.size(), attempts - 1);
    // The delay announced in the notice is the one handed to the clock, jitter included, not a
    // second computation.
    EXPECT_EQ(waits_.back(), notices.back().delay);
  }
  EXPECT_EQ(large_file_config().connect_timeout, std::chrono::seconds(15));
}

// A file the disk cannot take fails at once, with the system's error number beside its text:
// the version download words it for the player.
TEST_F(RobustDownloaderTest, AFullDiskIsFinalAtOnce) {
  // The disk holds 64 KiB and the body is 1 MiB, so the write runs out of room partway through.
  // Where the disk cannot be mounted the test is skipped, not failed.
  test::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Reply big;
  big.generated_bytes = 1 << 20;
  server_.route("/big.jar", big);
  auto d = make(large_file_config());
  auto st = d.download(server_.url("/big.jar"), disk.path() / "big.jar", net::ExpectedHash::none());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to write chunk: No space left on device (os error 28)");
  EXPECT_TRUE(is_final_write_failure(st.failure()));
  EXPECT_EQ(st.failure().os_error, ENOSPC);
  EXPECT_EQ(cause_of(st.failure()), FailureCause::DiskFull);
  // This configuration would permit nine attempts; one request and no waits show that the write
  // failure ended the download.
  EXPECT_EQ(server_.count("/big.jar"), 1u);
  EXPECT_TRUE(waits_.empty());
  EXPECT_FALSE(stdfs::exists(disk.path() / "big.download.tmp"));
}

// The same download without waiting in place: attempts on the pool, waits on the clock's
// timer (held here), the outcome once.
TEST_F(RobustDownloaderTest, TheAsynchronousFormRetriesOnTimers) {
  // Replies are served in order: the first request gets the 503, the second the body.
  server_.route("/later", {Reply::status_only(503), Reply::ok("abc")});
  std::mutex mu;
  std::vector<std::function<void()>> held;
  net::RetryClock clock;
  // Stores the continuation in place of starting a timer, so the retry cannot run until the test
  // calls it. The mutex is needed because attempts run on the pool while the test thread polls
  // held.
  clock.defer = [&](milliseconds, std::function<void()> next) {
    std::lock_guard lock(mu);
    held.push_back(std::move(next));
  };
  auto d = std::make_shared<const RobustDownloader>(std::move(robust_downloader_new(small_file_config(), clock)).value());
  std::promise<std::optional<Failure>> outcome;
  RobustDownloader::Job job{server_.url("/later"), dir_ / "later.jar", net::ExpectedHash::sha1(kAbcSha1), {}, {}};
  // A promise accepts one value and throws on a second set_value, so reporting the outcome twice
  // would not pass unnoticed.
  RobustDownloader::download_async(d, std::move(job), [&](std::optional<Failure> f) { outcome.set_value(std::move(f)); });
  ASSERT_TRUE(corvalith::testing::eventually([&] {
    std::lock_guard lock(mu);
    return held.size() == 1;
  }));
  auto done = outcome.get_future();
  // A zero wait just polls: with the retry still held, the 503 must not have been reported as the
  // outcome.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  held.front()();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // An empty optional means success; a failure would be carried inside it.
  EXPECT_FALSE(done.get().has_value());
  EXPECT_EQ(read(dir_ / "later.jar"), "abc");
  EXPECT_EQ(server_.count("/later"), 2u);
}

// Zero bytes is a valid result when neither a digest nor a size is given: the file must exist and
// be empty, not be missing.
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
  // Exactly 50000 bytes: had the second attempt appended to the 10000 already received, the file
  // would hold 60000.
  EXPECT_EQ(stdfs::file_size(dest), 50'000u);
  EXPECT_EQ(server_.count("/cut"), 2u);
  // No Range header on the second request, so it asks for the whole body and does not resume.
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
  // A steady clock, so a change of the system time cannot distort the measured duration.
  auto started = std::chrono::steady_clock::now();
  auto st = d.download(server_.url("/stall"), dir_ / "s.bin", net::ExpectedHash::none());
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Connection stalled: ", 0), 0u) << st.error();
  EXPECT_NE(st.error().find("(minimum: 1024)"), std::string::npos);
  EXPECT_LT(took, std::chrono::seconds(10));  // far inside the 120 s request limit
}

// A body that comes a byte at a time is judged over the whole stall window, and an answer that
// never comes is judged like a body that stops: neither waits for the whole-request limit.
TEST_F(RobustDownloaderTest, ATrickleOrAnAnswerThatNeverComesIsAStall) {
  Reply trickle = Reply::ok(std::string(100'000, 't'));
  trickle.trickle_bytes = 1;
  // One byte per 1.5 seconds keeps data arriving, yet the rate is far below the 1024 bytes per
  // second minimum.
  trickle.trickle_every = milliseconds(1500);
  server_.route("/trickle", trickle);
  Reply silent = Reply::ok("never");
  silent.delay_headers = std::chrono::seconds(60);
  server_.route("/silent", silent);
  auto config = small_file_config();
  config.max_retries = 0;
  config.stall_window = milliseconds(7000);  // longer than one judged step of the old window
  // Longer than the 60 seconds the silent route holds back its headers. If the stall window were
  // not applied while waiting for an answer, that download would end in success, not in some other
  // error.
  config.total_timeout = milliseconds(90'000);
  auto d = make(config);
  for (const char* path : {"/trickle", "/silent"}) {
    auto st = d.download(server_.url(path), dir_ / "t.bin", net::ExpectedHash::none());
    ASSERT_FALSE(st.ok()) << path;
    EXPECT_EQ(st.error().rfind("Connection stalled: ", 0), 0u) << path << ": " << st.error();
    EXPECT_NE(st.error().find("(minimum: 1024)"), std::string::npos);
  }
}

// A verdict needs both a rate below the minimum and an age of at least the window; exactly 30000
// ms already counts as old enough. Elapsed time is cut to whole seconds before dividing, so 5900
// ms with 12000 bytes is judged as 12000 / 5.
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
  // 300 bytes over 30 seconds gives the 10 in the message.
  auto v = stall_verdict(milliseconds(30'000), 300, config);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "Connection stalled: 10 bytes/sec (minimum: 1024)");
}

// The third argument stands in for the random number, which makes the jitter exact. The fifth
// delay would double to 16000 ms but is capped at 15000.
TEST(RobustDelay, DoublesCapsAndJitters) {
  auto small = small_file_config();
  const int64_t bases[] = {1000, 2000, 4000, 8000, 15000};
  for (uint32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(robust_retry_delay(small, n, 0).count(), bases[n - 1]);
    int64_t q = bases[n - 1] / 4;
    // r mod 2q above q adds the difference; at or below q adds nothing.
    EXPECT_EQ(robust_retry_delay(small, n, static_cast<uint64_t>(q)).count(), bases[n - 1]);
    // For n = 1, q is 250: r = 499 exceeds it by 249, so the delay is 1249 ms. This is the largest
    // jitter, one short of a full quarter.
    EXPECT_EQ(robust_retry_delay(small, n, static_cast<uint64_t>(2 * q - 1)).count(), bases[n - 1] + q - 1);
  }
  // Doubling half of the 64-bit maximum soon passes its range, and a cap at the maximum gives no
  // earlier stop. The result must still be positive, not wrapped to a negative wait.
  auto huge = small;
  huge.base_delay = milliseconds(INT64_MAX / 2);
  huge.max_delay = milliseconds(INT64_MAX);
  EXPECT_GT(robust_retry_delay(huge, 10, 0).count(), 0);
}

// Just the part after the last dot is replaced, so version numbers keep their dots. With no
// extension the suffix is appended.
TEST(RobustTempPath, ExtensionReplaced) {
  EXPECT_EQ(replace_extension_for_temp("/v/1.21.4.jar", "download.tmp"), stdfs::path("/v/1.21.4.download.tmp"));
  EXPECT_EQ(replace_extension_for_temp("/v/fabric-api.jar", "download.tmp"), stdfs::path("/v/fabric-api.download.tmp"));
  EXPECT_EQ(replace_extension_for_temp("/v/noext", "download"), stdfs::path("/v/noext.download"));
  // A leading dot starts a file name, not an extension, so the name is kept whole and the suffix
  // is added after it.
  EXPECT_EQ(replace_extension_for_temp("/v/.hidden", "download"), stdfs::path("/v/.hidden.download"));
  EXPECT_EQ(replace_extension_for_temp("/a/a-1.0.jar", "download"), stdfs::path("/a/a-1.0.download"));
}

}  // namespace
