/*
 * Drives a download manager against a local HTTP server, from whole batches down to single retry
 * delays. The fixture supplies a temp folder, scripted routes and a clock that notes the waits
 * asked for. A test scripts replies, builds items from test bytes, runs download_all, then
 * compares the result with the files on disk, the requests the server saw, the noted waits, the
 * log or the progress reports. Data goes to a file whose extension is replaced by "download" and
 * takes its final name once checked, so several tests plant or remove that temp file.
 */
#include "downloading/download_manager.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>

#include "downloading/robust_downloader.h"
#include "net/checksum.h"
#include "platform/platform.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"
#include "support/planted_links.h"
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

std::string sha1_of(std::string_view data) {
  net::Digest d(net::HashKind::Sha1);
  d.update(data);
  return d.finish_hex();
}

// Bytes repeat every 251 positions, and the seed shifts where the cycle starts, so a run of the
// same length with seed 9 differs from seed 1 in every byte. A part written at a wrong offset
// shows as well unless the shift is a multiple of 251; the 500 bytes used below are not.
std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) % 251);
  return s;
}

class DownloadManagerTest : public ::testing::Test {
 protected:
  // The clock passes each wait to waits_, so back-off is checked as the delay asked for and not by
  // elapsed time. The callback holds the fixture's this pointer, so a manager must not outlive its
  // test.
  DownloadManager make(DownloadManagerConfig config = {}) {
    net::RetryClock clock;
    clock.scale = 0;
    clock.on_wait = [this](milliseconds d) { waits_.push_back(d); };
    return std::move(download_manager_new(config, clock)).value();
  }
  // rel serves as both the place below dir_ and the display name that log lines and failures
  // carry. Leaving out size and digest makes an item whose existing file cannot be recognised as
  // valid.
  DownloadItem item(const std::string& route, const std::string& data, const std::string& rel,
                    bool with_size = true, bool with_sha = true) {
    DownloadItem i;
    i.url = server_.url(route);
    i.path = dir_ / rel;
    i.name = rel;
    if (with_size) i.expected_size = data.size();
    if (with_sha) i.expected_sha1 = sha1_of(data);
    return i;
  }
  // A missing file reads as an empty string, so comparing with non-empty data also proves that the
  // file exists.
  static std::string read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const stdfs::path& p, const std::string& data) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  static void age(const stdfs::path& p, std::chrono::seconds by) {
    stdfs::last_write_time(p, stdfs::file_time_type::clock::now() - by);
  }

  // Order matters here: dir_ is built from tmp_, and server_ comes last so that it is destroyed
  // first, while the folder, waits_ and the handlers' captured fixture still exist.
  corvalith::testing::TempDir tmp_;
  const stdfs::path dir_ = tmp_.path();
  std::vector<milliseconds> waits_;
  FixtureServer server_;
};

TEST_F(DownloadManagerTest, BatchDownloadsDeduplicatesAndReports) {
  LogCapture logs;
  std::vector<DownloadItem> items;
  std::vector<std::string> datas;
  for (int i = 0; i < 20; ++i) {
    datas.push_back(pattern(1000 + i * 777, i));
    server_.route("/o/" + std::to_string(i), Reply::file(datas.back()));
    items.push_back(item("/o/" + std::to_string(i), datas.back(), "objects/" + std::to_string(i % 4) + "/f" +
                                                                       std::to_string(i)));
  }
  // Three items with one path, one of them written with a doubled separator: one download.
  server_.route("/dup", Reply::file("dup"));
  // As text "d//dup.bin" differs from "d/dup.bin", but as paths the two are equal, so duplicates
  // have to be found by path.
  for (const char* rel : {"d/dup.bin", "d//dup.bin", "d/dup.bin"})
    items.push_back(item("/dup", "dup", rel));

  auto m = make({.concurrency = 4, .progress_interval_ms = 0});
  std::vector<DownloadBatchProgress> reports;
  auto r = m.download_all(items, [&](const DownloadBatchProgress& p) { reports.push_back(p); });
  // 20 distinct files and the 3 equal items make 23. Two of those count as skipped, leaving 21
  // transfers, and total still equals succeeded plus skipped.
  EXPECT_EQ(r.total, 23u);
  EXPECT_EQ(r.skipped, 2u);
  EXPECT_EQ(r.succeeded, 21u);
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(server_.count("/dup"), 1u);
  // The item's path is already absolute, and joining an absolute path to dir_ yields that path
  // unchanged.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read(dir_ / items[i].path), datas[i]);
  EXPECT_FALSE(stdfs::exists(dir_ / "d" / "dup.download"));
  EXPECT_TRUE(logs.has("Deduplicated 2 items sharing the same file path"));

  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().current_file, "Skipped 2 already downloaded");
  EXPECT_EQ(reports.front().completed, 2u);
  EXPECT_EQ(reports.back().current_file, "Complete");
  EXPECT_EQ(reports.back().completed, 23u);
  EXPECT_EQ(reports.back().active, 0u);
  // Starts at 3 for the one "dup" body: duplicates add nothing to the byte totals, though they
  // count as completed files.
  uint64_t total_bytes = 3;
  for (const auto& d : datas) total_bytes += d.size();
  EXPECT_EQ(reports.back().total_bytes, total_bytes);
  EXPECT_EQ(reports.back().bytes_downloaded, total_bytes);
  for (const auto& p : reports) EXPECT_LE(p.active, 4u);
}

TEST_F(DownloadManagerTest, AlreadyValidFilesAreSkippedBySizeOrDigest) {
  const std::string data = pattern(5000);
  server_.route("/f", Reply::file(data));
  put(dir_ / "a.bin", data);
  put(dir_ / "same-size-other-bytes.bin", pattern(5000, 9));
  put(dir_ / "unknown.bin", "old");
  std::vector<DownloadItem> items = {item("/f", data, "a.bin"), item("/f", data, "same-size-other-bytes.bin"),
                                     item("/f", data, "unknown.bin", false, false)};
  std::vector<std::string> names;
  auto trusting = make({.progress_interval_ms = 0});
  auto r = trusting.download_all(items, [&](const auto& p) { names.push_back(p.current_file); });
  // trust_size_match accepts the equal size unhashed; neither size nor digest: always fetched.
  EXPECT_EQ(r.skipped, 2u);
  EXPECT_EQ(server_.count("/f"), 1u);
  EXPECT_EQ(read(dir_ / "unknown.bin"), data);
  EXPECT_EQ(names.front(), "Skipped 2 already downloaded");

  put(dir_ / "same-size-other-bytes.bin", pattern(5000, 9));
  // Without trust in sizes the digest decides, so the file with seed 9 is refused here and still
  // accepted by the first manager.
  auto hashing = make({.trust_size_match = false});
  EXPECT_TRUE(download_item_is_valid(hashing, items[0]));
  EXPECT_FALSE(download_item_is_valid(hashing, items[1]));
  EXPECT_TRUE(download_item_is_valid(trusting, items[1]));
  auto upper = items[0];
  for (auto& c : *upper.expected_sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(download_item_is_valid(hashing, upper));
  auto missing = items[0];
  missing.path = dir_ / "nope.bin";
  EXPECT_FALSE(download_item_is_valid(trusting, missing));

  // Everything valid: "Skipped" then "Complete", nothing downloaded.
  std::vector<std::string> again;
  // One item twice: one copy is dropped as a duplicate and the other is found valid, so both count
  // as skipped and none as succeeded.
  auto all = trusting.download_all({items[0], items[0]}, [&](const auto& p) { again.push_back(p.current_file); });
  EXPECT_EQ(all.succeeded, 0u);
  EXPECT_EQ(all.skipped, 2u);
  EXPECT_EQ(again, (std::vector<std::string>{"Skipped 2 already downloaded", "Complete"}));
  // An empty list makes no report at all, not even "Complete".
  EXPECT_EQ(trusting.download_all({}, [&](const auto&) { FAIL(); }).total, 0u);
}

TEST_F(DownloadManagerTest, ALongListInPlaceIsCheckedSideBySide) {
  // Enough files for the checks to be spread over threads: only the absent (some in folders
  // that do not exist yet) and the wrong-sized ones are fetched, a link to the right file counts
  // as in place, and the counts add up.
  std::vector<DownloadItem> items;
  size_t fetched = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string data = pattern(100 + i, i);
    const std::string route = "/many/" + std::to_string(i);
    server_.route(route, Reply::file(data));
    // Multiples of 21 are multiples of 7 too, so items in fresh/ are among those to fetch and
    // their folders are left for the download to make.
    const bool new_folder = i % 21 == 0;
    items.push_back(item(route, data,
                         (new_folder ? "fresh/" : "many/") + std::to_string(i % 16) + "/" + std::to_string(i)));
    // 43 of the 300 numbers are multiples of 7. Number 7 is absent, 14 has a file one byte too
    // long (115 instead of 114), and 42 is absent along with its folder.
    if (i % 7 == 0) {
      ++fetched;
      if (i % 14 == 0 && !new_folder) put(items.back().path, data + "x");
    } else if (i % 11 == 0) {
      put(dir_ / "elsewhere" / std::to_string(i), data);
      stdfs::create_directories(stdfs::path(items.back().path).parent_path());
      stdfs::create_symlink(dir_ / "elsewhere" / std::to_string(i), items.back().path);
    } else {
      put(items.back().path, data);
    }
  }
  auto m = make({.concurrency = 6, .progress_interval_ms = 0});
  std::vector<DownloadBatchProgress> reports;
  auto r = m.download_all(items, [&](const DownloadBatchProgress& p) { reports.push_back(p); });
  EXPECT_EQ(r.skipped, 300 - fetched);
  EXPECT_EQ(r.succeeded, fetched);
  EXPECT_TRUE(r.failed.empty());
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(server_.count("/many/" + std::to_string(i)), i % 7 == 0 ? 1u : 0u) << i;
  for (const auto& i : items) EXPECT_EQ(stdfs::file_size(i.path), *i.expected_size);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().current_file,
            fmt::format("Skipped {} already downloaded", 300 - fetched));
  EXPECT_EQ(reports.back().completed, 300u);
}

TEST_F(DownloadManagerTest, FreshTempFileIsResumedStaleOrFullOnesStartOver) {
  const std::string data = pattern(40'000);
  server_.route("/r", Reply::file(data));
  auto m = make();

  // A minute old and smaller: resumed with a Range from its size.
  put(dir_ / "fresh.download", data.substr(0, 12'345));
  age(dir_ / "fresh.download", std::chrono::seconds(60));
  // Ten minutes old: deleted, fetched from byte 0.
  put(dir_ / "stale.download", data.substr(0, 20'000));
  age(dir_ / "stale.download", std::chrono::seconds(600));
  // Exactly the expected size: corrupt partial, fetched again.
  put(dir_ / "full.download", std::string(40'000, 'x'));

  // full.download has only just been written, so its size alone rules out a resume; its x bytes
  // would fail the final comparison if any were kept.
  auto r = m.download_all({item("/r", data, "fresh.bin"), item("/r", data, "stale.bin"), item("/r", data, "full.bin")});
  ASSERT_TRUE(r.failed.empty()) << r.failed[0].error;
  for (const char* f : {"fresh.bin", "stale.bin", "full.bin"}) EXPECT_EQ(read(dir_ / f), data) << f;
  std::vector<std::string> ranges;
  for (const auto& req : server_.requests("/r")) ranges.push_back(req.header("Range").value_or(""));
  // The three transfers may overlap, so requests arrive in no fixed order. Sorted, an absent Range
  // shows as an empty string and comes first.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "", "bytes=12345-"}));
}

TEST_F(DownloadManagerTest, ServersThatIgnoreOrRefuseTheRange) {
  const std::string data = pattern(30'000);
  Reply ignoring = Reply::ok(data);  // 200 with the whole body to a Range request
  server_.route("/ignore", ignoring);
  server_.handle("/refuse", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Range")) {
      res.status = 416;
      return;
    }
    res.set_content(data, "application/octet-stream");
  });
  // If the 1000 old bytes were kept in front of the full body, the file would come out 31,000
  // bytes long.
  put(dir_ / "ignore.download", data.substr(0, 1000));
  put(dir_ / "refuse.download", std::string(1000, 'q'));
  auto m = make();
  auto r = m.download_all({item("/ignore", data, "ignore.bin"), item("/refuse", data, "refuse.bin")});
  ASSERT_TRUE(r.failed.empty()) << r.failed[0].error;
  EXPECT_EQ(read(dir_ / "ignore.bin"), data);
  EXPECT_EQ(read(dir_ / "refuse.bin"), data);
  auto refused = server_.requests("/refuse");
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].header("Range").value_or(""), "bytes=1000-");
  EXPECT_FALSE(refused[1].header("Range").has_value());
  EXPECT_TRUE(waits_.empty());  // both handled inside the first attempt
}

TEST_F(DownloadManagerTest, AResumeAnsweredFromAnotherOffsetStartsOver) {
  LogCapture logs;
  const std::string data = pattern(30'000);
  Reply skewed = Reply::file(data);
  // The reply starts at byte 7500 although 8000 was asked for. Appending it would repeat 500
  // bytes, so the manager drops the partial and asks again from the start.
  skewed.range_skew = -500;  // 206 from 500 bytes before the offset asked for
  server_.route("/skew", skewed);
  put(dir_ / "skew.download", data.substr(0, 8000));
  auto m = make();
  auto r = m.download_all({item("/skew", data, "skew.bin")});
  ASSERT_TRUE(r.failed.empty()) << r.failed[0].error;
  EXPECT_EQ(read(dir_ / "skew.bin"), data);
  auto reqs = server_.requests("/skew");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[1].header("Range").has_value());
  EXPECT_TRUE(logs.has("instead of 8000"));
}

TEST_F(DownloadManagerTest, TruncatedTransferResumesOnTheNextAttempt) {
  const std::string data = pattern(200'000);
  Reply cut = Reply::file(data);
  // The first reply breaks off after 70,000 of 200,000 bytes; the second can serve the rest. A
  // lost connection keeps the temp file, unlike a digest or size failure, so the second request
  // begins at byte 70,000.
  cut.truncate_at = 70'000;
  server_.route("/cut", {cut, Reply::file(data)});
  auto m = make();
  std::vector<DownloadBatchProgress> seen;
  auto r = m.download_all({item("/cut", data, "cut.bin")}, [&](const auto& p) { seen.push_back(p); });
  ASSERT_TRUE(r.failed.empty()) << r.failed[0].error;
  auto retry = std::find_if(seen.begin(), seen.end(), [](const auto& p) { return p.retrying != 0; });
  ASSERT_NE(retry, seen.end());
  EXPECT_EQ(retry->retry_cause, FailureCause::ConnectionLost) << retry->retry_error;
  EXPECT_EQ(read(dir_ / "cut.bin"), data);
  auto reqs = server_.requests("/cut");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("Range").value_or(""), "bytes=70000-");
  ASSERT_EQ(waits_.size(), 1u);
  EXPECT_GE(waits_[0].count(), 500);
  EXPECT_LE(waits_[0].count(), 625);
}

TEST_F(DownloadManagerTest, AStalledBodyTimesOutAndTheNextAttemptResumesIt) {
  const std::string data = pattern(50'000);
  Reply stalled = Reply::file(data);
  stalled.stall_after = 1000;
  server_.route("/stall", stalled);
  // Long enough that the first 1000 bytes arrive before the limit even on a loaded machine.
  auto m = make({.total_timeout = milliseconds(2000), .max_retries = 1});
  auto r = m.download_all({item("/stall", data, "stall.bin")});
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].error, "Failed after 2 attempts: Download timed out - connection may be unstable");
  EXPECT_EQ(r.failed[0].cause, FailureCause::Timeout);
  auto reqs = server_.requests("/stall");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("Range").value_or(""), "bytes=1000-");
}

TEST_F(DownloadManagerTest, RateLimitWaitsItsRetryAfter) {
  LogCapture logs;
  struct Case {
    std::optional<std::string> header;
    int64_t secs;
  };
  // The wait is capped at 30 seconds, so 120 becomes 30. Text that is no number, a negative number
  // and a missing header fall back to 5, while 0 is taken as given.
  const Case cases[] = {{"120", 30}, {"abc", 5}, {"-4", 5}, {std::nullopt, 5}, {"0", 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string route = "/rl" + std::to_string(i);
    server_.route(route, {Reply::too_many(cases[i].header), Reply::file("ok")});
  }
  std::vector<DownloadItem> items;
  for (size_t i = 0; i < std::size(cases); ++i) items.push_back(item("/rl" + std::to_string(i), "ok", "rl" + std::to_string(i)));
  // One transfer at a time keeps the noted waits in item order; with more, the pairs read below
  // could mix.
  auto m = make({.concurrency = 1});
  auto r = m.download_all(items);
  ASSERT_TRUE(r.failed.empty());
  // Each item: its back-off, then the first retry delay (500..625 ms).
  ASSERT_EQ(waits_.size(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(waits_[2 * i], std::chrono::seconds(cases[i].secs)) << i;
    EXPECT_GE(waits_[2 * i + 1].count(), 500);
  }
  EXPECT_TRUE(logs.has("HTTP 429 for rl0, backing off 30s"));
  // The default of 10 retries makes 11 attempts.
  EXPECT_TRUE(logs.has("Download attempt 1/11 failed for rl0: Rate limited (HTTP 429), retry after 30s"));
}

TEST_F(DownloadManagerTest, IntegrityFailuresClearTheTempAndFinallyFail) {
  LogCapture logs;
  const std::string data = pattern(10'000);
  std::string wrong = data;
  // One flipped bit keeps the length at 10,000, so the size check passes and only the digest
  // reveals it.
  wrong[5000] ^= 1;
  server_.route("/sha", {Reply::file(wrong), Reply::file(data)});
  // This body is complete as sent, with a length of 9000, so it fails as a wrong size and not as a
  // lost connection, and it does so on each attempt.
  server_.route("/short", Reply::file(data.substr(0, 9000)));
  server_.route("/404", Reply::status_only(404));
  auto m = make({.concurrency = 3});
  auto r = m.download_all({item("/sha", data, "sha.bin"), item("/short", data, "short.bin"), item("/404", data, "404.bin")});
  EXPECT_EQ(read(dir_ / "sha.bin"), data);
  auto sha_reqs = server_.requests("/sha");
  ASSERT_EQ(sha_reqs.size(), 2u);
  EXPECT_FALSE(sha_reqs[1].header("Range").has_value());
  EXPECT_TRUE(logs.has("Cleared temp file for sha.bin after integrity error, will download fresh"));
  auto mismatch = logs.matching("failed for sha.bin: SHA1 mismatch: expected " + sha1_of(data) + ", got " + sha1_of(wrong) +
                                " (file size: Some(10000), expected size: Some(10000), download took ");
  EXPECT_EQ(mismatch.size(), 1u);

  ASSERT_EQ(r.failed.size(), 2u);
  EXPECT_EQ(r.succeeded, 1u);
  std::map<std::string, std::string> failed;
  std::map<std::string, FailureCause> causes;
  for (const auto& f : r.failed) failed[f.name] = f.error, causes[f.name] = f.cause;
  // A 404 is retried like other failures, so it uses up all 11 attempts.
  EXPECT_EQ(failed["404.bin"], "Failed after 11 attempts: HTTP 404 Not Found");
  EXPECT_EQ(causes["404.bin"], FailureCause::NotFound);
  EXPECT_EQ(causes["short.bin"], FailureCause::SizeMismatch);
  // Only the start is compared, because the text goes on with a measured duration.
  EXPECT_EQ(failed["short.bin"].rfind("Failed after 11 attempts: Size mismatch: expected 10000 bytes, got 9000 bytes (download took ", 0), 0u)
      << failed["short.bin"];
  EXPECT_EQ(server_.count("/404"), 11u);
  EXPECT_FALSE(stdfs::exists(dir_ / "short.download"));
  EXPECT_TRUE(logs.has("Retry 10/10 for 404.bin after "));
}

TEST_F(DownloadManagerTest, ABodyPastThePublishedSizeStopsAtOnce) {
  const std::string data = pattern(10'000);
  Reply endless;
  endless.generated_bytes = 1ull << 30;  // 1 GiB for a 10 kB asset
  Reply undeclared = endless;
  // The same body without its length announced: the excess shows only while bytes arrive, whereas
  // the declared reply gives itself away in its header.
  undeclared.undeclared = true;
  server_.route("/declared", endless);
  server_.route("/undeclared", undeclared);
  auto m = make({.max_retries = 1});
  auto r = m.download_all({item("/declared", data, "a.bin"), item("/undeclared", data, "b.bin")});
  ASSERT_EQ(r.failed.size(), 2u);
  for (const auto& f : r.failed) {
    EXPECT_EQ(f.error, "Failed after 2 attempts: Size mismatch: expected 10000 bytes, got more") << f.name;
  }
  for (const char* f : {"a.bin", "b.bin", "a.download", "b.download"}) EXPECT_FALSE(stdfs::exists(dir_ / f)) << f;
}

TEST_F(DownloadManagerTest, RetryDelaysDoubleUpToThirtyTwoSeconds) {
  // Each step doubles the last: 500 times 2 to the power n - 1, reaching the cap of 32,000 at n =
  // 7.
  const int64_t bases[] = {500, 1000, 2000, 4000, 8000, 16000, 32000, 32000, 32000, 32000};
  for (uint32_t n = 1; n <= 10; ++n) {
    EXPECT_EQ(manager_retry_delay(n, 0).count(), bases[n - 1]);
    // The second argument adds up to a quarter of the base and then wraps. For n = 1, 125 adds 125
    // and gives 625, while 126 wraps to 0 and gives 500 again.
    EXPECT_EQ(manager_retry_delay(n, static_cast<uint64_t>(bases[n - 1] / 4)).count(), bases[n - 1] + bases[n - 1] / 4);
    EXPECT_EQ(manager_retry_delay(n, static_cast<uint64_t>(bases[n - 1] / 4 + 1)).count(), bases[n - 1]);
  }
}

TEST_F(DownloadManagerTest, TempFileTakenAwayDuringTheDownload) {
  const std::string data = pattern(64'000);
  // Like a scanner quarantining the temp file while the body is still arriving; for "good",
  // a correct copy reaches the destination meanwhile.
  auto handler = [this, data](std::string stem, bool place_copy) {
    // Stem, data and flag are captured by value because the content provider runs after the
    // handler has returned.
    return [this, data, stem, place_copy](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          data.size(), "application/octet-stream",
          [this, data, stem, place_copy](size_t off, size_t, httplib::DataSink& sink) {
            // httplib calls the provider again with a larger offset until the declared length is
            // out. The first half goes at once; the pause before the second gives the client time
            // to create the temp file that is then removed.
            if (off == 0) return sink.write(data.data(), 32'000);
            std::this_thread::sleep_for(milliseconds(100));
            std::error_code ec;
            stdfs::remove(dir_ / (stem + ".download"), ec);
            if (place_copy) put(dir_ / (stem + ".bin"), data);
            return sink.write(data.data() + 32'000, data.size() - 32'000);
          });
    };
  };
  server_.handle("/good", handler("good", true));
  server_.handle("/lost", handler("lost", false));
  // With no retries the outcome belongs to the one attempt. On POSIX systems an open file survives
  // the removal of its name, so the client can write all 64,000 bytes and notice the loss only
  // when it goes back to the file for the digest.
  auto m = make({.max_retries = 0});
  auto r = m.download_all({item("/good", data, "good.bin"), item("/lost", data, "lost.bin")});
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.succeeded, 1u);
  EXPECT_EQ(read(dir_ / "good.bin"), data);
  EXPECT_EQ(r.failed[0].name, "lost.bin");
  const std::string& msg = r.failed[0].error;
  EXPECT_EQ(r.failed[0].cause, FailureCause::FileMissing);
  EXPECT_EQ(msg.rfind("Failed after 1 attempts: SHA1 compute error: temp file disappeared after download (wrote 64000 bytes in ", 0), 0u) << msg;
  EXPECT_NE(msg.find("path: \"" + (dir_ / "lost.download").string() + "\"). This may be caused by antivirus software quarantining the file."),
            std::string::npos) << msg;
}

TEST_F(DownloadManagerTest, ProgressIsThrottledButCompleteAlwaysComes) {
  std::vector<DownloadItem> items;
  for (int i = 0; i < 12; ++i) {
    server_.route("/p" + std::to_string(i), Reply::file("x" + std::to_string(i)));
    items.push_back(item("/p" + std::to_string(i), "x" + std::to_string(i), "p" + std::to_string(i)));
  }
  // An interval of one hour suppresses the reports for single files, the first one included;
  // "Complete" is exempt from the limit.
  auto quiet = make({.progress_interval_ms = 3'600'000});
  std::vector<std::string> seen;
  auto r = quiet.download_all(items, [&](const auto& p) { seen.push_back(p.current_file); });
  EXPECT_EQ(r.succeeded, 12u);
  EXPECT_EQ(seen, std::vector<std::string>{"Complete"});

  for (auto& i : items) stdfs::remove(i.path);
  auto chatty = make({.progress_interval_ms = 0});
  seen.clear();
  chatty.download_all(items, [&](const auto& p) { seen.push_back(p.current_file); });
  EXPECT_EQ(seen.size(), 13u);
}

// A batch whose transfers fail says so while they retry, long before an item finishes, and says
// when the retries are over, however long the reports are throttled otherwise.
TEST_F(DownloadManagerTest, RetriesAreReportedAsTheyStartAndWhenTheyEnd) {
  const std::string data = pattern(3000);
  // One item on the calling thread; eight over the helper threads' shards as well.
  for (int count : {1, 8}) {
    SCOPED_TRACE(count);
    std::vector<DownloadItem> items;
    for (int i = 0; i < count; ++i) {
      // The route carries the count and the number, so each item gets its own sequence of two 503
      // replies and a file, untouched by the other round.
      const std::string route = "/busy" + std::to_string(count) + "-" + std::to_string(i);
      server_.route(route, {Reply::status_only(503), Reply::status_only(503), Reply::file(data)});
      items.push_back(item(route, data, "busy" + std::to_string(count) + "/" + std::to_string(i)));
    }
    auto m = make({.concurrency = 12, .progress_interval_ms = 3'600'000});
    std::vector<DownloadBatchProgress> seen;
    auto r = m.download_all(items, [&](const auto& p) { seen.push_back(p); });
    ASSERT_TRUE(r.failed.empty());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_GE(seen[0].retrying, 1u);
    EXPECT_EQ(seen[0].retry_error, "HTTP 503 Service Unavailable");
    EXPECT_EQ(seen[0].retry_cause, FailureCause::HttpStatus);
    // The attempt to come, of all the item has; over several threads another item may already be
    // on its third by the time the first report goes out.
    if (count == 1) EXPECT_EQ(seen[0].retry_attempt, 2u);
    else EXPECT_TRUE(seen[0].retry_attempt == 2u || seen[0].retry_attempt == 3u) << seen[0].retry_attempt;
    EXPECT_EQ(seen[0].retry_attempts, 11u);
    EXPECT_EQ(seen[0].current_file.rfind("busy", 0), 0u) << seen[0].current_file;
    if (count == 1) EXPECT_EQ(seen[0].completed, 0u);  // over several threads one may be through by then
    EXPECT_EQ(seen.back().current_file, "Complete");
    EXPECT_EQ(seen.back().retrying, 0u);
    EXPECT_EQ(seen[seen.size() - 2].retrying, 0u) << "the end of the retries is reported before the batch ends";
  }

  // A server that is gone: every attempt fails to connect, and the final failure ends the retry.
  auto gone = item("/x", data, "gone.bin");
  // Nothing is expected to listen on port 1, so the connection is refused at once and no reply
  // exists to explain the failure.
  gone.url = "http://127.0.0.1:1/x";
  auto m = make({.progress_interval_ms = 3'600'000, .max_retries = 2});
  std::vector<DownloadBatchProgress> seen;
  auto r = m.download_all({gone}, [&](const auto& p) { seen.push_back(p); });
  ASSERT_EQ(r.failed.size(), 1u);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].retrying, 1u);
  EXPECT_EQ(seen[0].retry_error, "Failed to connect");
  EXPECT_EQ(seen[0].retry_cause, FailureCause::Unreachable);
  EXPECT_EQ(seen[0].retry_attempts, 3u);
  EXPECT_EQ(r.failed[0].cause, FailureCause::Unreachable);
  EXPECT_EQ(seen.back().retrying, 0u);
  EXPECT_TRUE(seen.back().retry_error.empty());
  EXPECT_FALSE(seen.back().retry_cause.has_value());
  EXPECT_EQ(seen.back().retry_attempt, 0u);
}

TEST_F(DownloadManagerTest, ConcurrencyBoundsTransfersInFlight) {
  std::atomic<int> now{0}, peak{0};
  const std::string data = pattern(2000);
  server_.handle("/c", [&](const httplib::Request&, httplib::Response& res) {
    int n = ++now;
    int p = peak.load();
    // Raises the peak without a lock. A failed exchange reloads p with the current peak, so the
    // loop ends once n is stored or another thread has stored at least as much.
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
    // Holding each request for 30 ms makes overlap likely. httplib sends the reply after the
    // handler returns, so the count is lowered before the client can start a replacement, and the
    // peak stays within the limit.
    std::this_thread::sleep_for(milliseconds(30));
    --now;
    res.set_content(data, "application/octet-stream");
  });
  std::vector<DownloadItem> items;
  for (int i = 0; i < 24; ++i) items.push_back(item("/c", data, "c/" + std::to_string(i)));
  auto m = make({.concurrency = 6});
  auto r = m.download_all(items);
  EXPECT_EQ(r.succeeded, 24u);
  EXPECT_LE(peak.load(), 6);
  EXPECT_GE(peak.load(), 2);  // and they do overlap on the one thread
  auto single = download_file_resumable(m, item("/c", data, "single.bin"));
  ASSERT_TRUE(single.ok()) << single.error();
  EXPECT_EQ(*single, 2000u);
}

// A disk that cannot take a file ends the whole batch at once: the failing file is tried once,
// the transfers in flight stop (these never send a byte; the batch does not wait for them),
// what is still to come is not started, and what was finished stays.
TEST_F(DownloadManagerTest, AFileThatNoRetryCanWriteEndsTheWholeBatch) {
  // 256 KiB hold the four small files of about 1 kB each but not the 1 MiB one. Where the disk
  // cannot be mounted the test is skipped.
  test::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const stdfs::path folder = disk.path() / "objects";
  auto on_disk = [&](const std::string& route, const std::string& data, const std::string& name) {
    DownloadItem i = item(route, data, name);
    i.path = folder / name;
    return i;
  };
  std::vector<DownloadItem> items;
  std::vector<std::string> small;
  for (int i = 0; i < 4; ++i) {
    small.push_back(pattern(1000 + i, i));
    server_.route("/small" + std::to_string(i), Reply::file(small.back()));
    items.push_back(on_disk("/small" + std::to_string(i), small.back(), "small" + std::to_string(i)));
  }
  // Sent once the small files are in place, so that they are finished files of this batch.
  const std::string big = pattern(1 << 20, 9);
  Reply big_reply = Reply::file(big);
  // Holds back the big reply until the four small files carry their final names. Otherwise the
  // full disk could end the batch before they were done, and succeeded would not reach 4.
  big_reply.before = [&] {
    corvalith::testing::eventually([&] {
      for (int i = 0; i < 4; ++i)
        if (!stdfs::exists(folder / ("small" + std::to_string(i)))) return false;
      return true;
    });
  };
  server_.route("/big", big_reply);
  items.push_back(on_disk("/big", big, "big"));
  // With the big file they fill all seven places, so the later items wait for a free one.
  Reply silent = Reply::file(pattern(5000));
  silent.stall_after = 0;
  server_.route("/silent", silent);
  for (int i = 0; i < 6; ++i) items.push_back(on_disk("/silent", pattern(5000), "silent" + std::to_string(i)));
  server_.route("/later", Reply::file(pattern(100)));
  for (int i = 0; i < 30; ++i) items.push_back(on_disk("/later", pattern(100), "later" + std::to_string(i)));

  auto m = make({.concurrency = 7});
  // Runs aside so that a batch that hangs fails the test after 90 seconds. The stalled replies are
  // then released, because the future from std::async waits in its destructor for the call to end.
  auto run = std::async(std::launch::async, [&] { return m.download_all(items); });
  if (run.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    server_.release_stalls();
    FAIL() << "the batch went on after a file could not be written";
  }
  const DownloadBatchResult r = run.get();
  ASSERT_TRUE(r.write_failure.has_value());
  EXPECT_EQ(r.write_failure->folder, folder);
  EXPECT_EQ(r.write_failure->os_error, ENOSPC);
  // Only the file that met the error is listed as failed; the six cancelled transfers and the 30
  // that did not start are in neither succeeded nor failed.
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].name, "big");
  // The text has no "Failed after" prefix, since no attempts are counted for an error that a retry
  // cannot cure.
  EXPECT_EQ(r.failed[0].error, "Write error: No space left on device (os error 28)");
  EXPECT_EQ(r.failed[0].cause, FailureCause::DiskFull);
  EXPECT_EQ(write_failure_cause(*r.write_failure), FailureCause::DiskFull);
  EXPECT_EQ(server_.count("/big"), 1u);
  EXPECT_TRUE(waits_.empty()) << "nothing was tried again";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read(folder / ("small" + std::to_string(i))), small[i]);
  EXPECT_EQ(r.succeeded, 4u);
  EXPECT_FALSE(stdfs::exists(folder / "silent0"));
  EXPECT_EQ(server_.count("/later"), 0u);
  EXPECT_EQ(write_failure_text(*r.write_failure),
            "Download stopped: there is not enough disk space to write to " + folder.string() +
                " (No space left on device (os error 28)). Free some space on that drive and try again.");

  // A drive that takes no writes at all: the folder cannot even be made, and no request goes out.
  test::SmallDisk read_only(64 * 1024, true);
  ASSERT_TRUE(read_only.mounted()) << read_only.why();
  DownloadItem one = item("/small0", small[0], "one");
  one.path = read_only.path() / "libraries" / "one.jar";
  const auto before = server_.count("/small0");
  auto ro = m.download_all({one});
  ASSERT_TRUE(ro.write_failure.has_value());
  EXPECT_EQ(ro.write_failure->os_error, EROFS);
  ASSERT_EQ(ro.failed.size(), 1u);
  EXPECT_EQ(ro.failed[0].error, "Failed to create directory: Read-only file system (os error 30)");
  EXPECT_EQ(ro.failed[0].cause, FailureCause::NoPermission);
  EXPECT_EQ(server_.count("/small0"), before);
  EXPECT_EQ(write_failure_text(*ro.write_failure),
            "Download stopped: " + (read_only.path() / "libraries").string() +
                " is on a read-only drive (Read-only file system (os error 30)). Make the drive writable and try again.");
}

// Links planted at a file's temporary name or at the file itself: the download never writes
// through them (nor resumes through them); the finished file takes the link's place.
TEST_F(DownloadManagerTest, APlantedLinkIsNeverWrittenThrough) {
  const stdfs::path outside = dir_ / "outside";
  test::plant_files(outside, {{"victim", "outside file"}});
  const stdfs::path game = dir_ / "game";
  const std::string data = pattern(20'000, 3);
  server_.route("/lib", Reply::file(data));
  struct Case {
    const char* name;
    std::function<void(const stdfs::path& file, const stdfs::path& temp)> plant;
  };
  // Each case sets one trap before the download. The victim is 12 bytes long and just written, so
  // seen through a link it would pass for a young partial of the 20,000-byte file and be resumed.
  // The hard link needs its own case because it looks like a regular file to a test for symbolic
  // links.
  const Case cases[] = {
      {"a dangling link at the temporary name",
       [&](const stdfs::path&, const stdfs::path& temp) { stdfs::create_symlink(outside / "made", temp); }},
      {"a link at the temporary name to a young, shorter file",
       [&](const stdfs::path&, const stdfs::path& temp) { stdfs::create_symlink(outside / "victim", temp); }},
      {"a second name of an outside file at the temporary name",
       [&](const stdfs::path&, const stdfs::path& temp) { stdfs::create_hard_link(outside / "victim", temp); }},
      {"a link at the destination",
       [&](const stdfs::path& file, const stdfs::path&) { stdfs::create_symlink(outside / "victim", file); }},
  };
  auto m = make();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = test::tree_picture(outside);
    DownloadItem i = item("/lib", data, "x");
    // A new number for each case, since a finished file from an earlier case would be skipped as
    // valid.
    i.path = game / "libraries" / ("lib" + std::to_string(n++) + "-1.0.jar");
    stdfs::create_directories(stdfs::path(i.path).parent_path());
    // Asks the downloader's own naming function, so the link lies exactly where the temp file will
    // go: lib0-1.0.jar gives lib0-1.0.download.
    c.plant(i.path, replace_extension_for_temp(i.path, "download"));
    auto r = m.download_all({i});
    ASSERT_TRUE(r.failed.empty()) << r.failed[0].error;
    EXPECT_EQ(test::tree_picture(outside), before);
    // symlink_status looks at the entry itself; following a link would report its target as a
    // regular file and hide that the link is still there.
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(i.path)));
    EXPECT_TRUE(read(i.path) == data);
    // A dangling link counts as absent to a plain exists(path), so the entry itself is asked
    // about.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(replace_extension_for_temp(i.path, "download"))));
  }

  // A whole libraries folder shared through a link is used as it stands.
  const stdfs::path shared = dir_ / "shared-libraries";
  stdfs::create_directories(shared);
  // Only links at the file names are replaced. A linked parent folder is followed, and the missing
  // com folder is created behind it.
  test::plant_folder_link(shared, dir_ / "game2" / "libraries");
  DownloadItem i = item("/lib", data, "shared");
  i.path = dir_ / "game2" / "libraries" / "com" / "a-1.0.jar";
  auto r = m.download_all({i});
  ASSERT_TRUE(r.failed.empty()) << r.failed[0].error;
  EXPECT_TRUE(read(shared / "com" / "a-1.0.jar") == data);
}

}  // namespace

// A batch through the proxy the variables name: the proxy's refusal of its credentials is
// told as such, and with the right ones every file comes through it.
TEST_F(DownloadManagerTest, ABatchThroughAProxyNamesItsRefusal) {
  if (!std::filesystem::exists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed (./dev test installs it)";
  const int port = corvalith::testing::free_loopback_port();
  const auto conf = dir_ / "tinyproxy.conf";
  // The temporary stream closes at the end of this statement, so the config is fully written
  // before the proxy reads it.
  std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nBasicAuth alice s3cret\n";
  platform::SpawnRequest spawn;
  spawn.program = "/usr/bin/tinyproxy";
  // -d keeps tinyproxy in the foreground, so the child held here is the proxy itself and killing
  // it ends the proxy.
  spawn.args = {"-d", "-c", conf.string()};
  spawn.capture_output = true;
  auto spawned = platform::spawn(spawn);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Child>>(spawned));
  auto& proxy = *std::get<std::unique_ptr<platform::Child>>(spawned);
  // Stops and reaps the proxy even when an ASSERT returns early. It is declared after spawned, so
  // it is destroyed first, while the child object still exists.
  struct Stop {
    platform::Child& child;
    ~Stop() {
      (void)child.kill();
      child.wait();
    }
  } stop{proxy};
  // Spawning can return before the proxy accepts connections; without this wait the first download
  // could fail to connect instead of being refused.
  ASSERT_TRUE(corvalith::testing::eventually([&] { return corvalith::testing::loopback_listens(port); }));

  const std::string data = pattern(5000);
  server_.route("/f", Reply::file(data));
  // Both spellings are cleared because an entry for the loopback address would send requests to
  // the test server directly, past the proxy.
  corvalith::testing::ScopedEnv no("no_proxy", std::nullopt), no_upper("NO_PROXY", std::nullopt);
  // The wrong password goes first, so the server's request count of 0 proves that nothing got past
  // the proxy and that there is no direct fallback.
  for (const std::string password : {"wrong", "s3cret"}) {
    corvalith::testing::ScopedEnv via("http_proxy", "http://alice:" + password + "@127.0.0.1:" + std::to_string(port));
    auto m = make({.concurrency = 2, .progress_interval_ms = 0, .max_retries = 1});
    const auto r = m.download_all({item("/f", data, password + "/f.bin")}, nullptr);
    if (password == "wrong") {
      ASSERT_EQ(r.failed.size(), 1u);
      EXPECT_EQ(r.failed[0].error,
                fmt::format("Failed after 2 attempts: The proxy 127.0.0.1:{} refused the credentials", port));
      EXPECT_EQ(r.failed[0].cause, FailureCause::ProxyRefused);
      // A single file through the HTTP client: the same cause, told by the client.
      auto one = robust_downloader_new(small_file_config(), m.clock());
      ASSERT_TRUE(one.ok());
      auto st = one->download(server_.url("/f"), dir_ / "one.bin", net::ExpectedHash::none());
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), fmt::format("Request failed: The proxy 127.0.0.1:{} refused the credentials", port));
      EXPECT_EQ(cause_of(st.failure()), FailureCause::ProxyRefused);
      EXPECT_EQ(server_.count("/f"), 0u);
    } else {
      EXPECT_TRUE(r.failed.empty()) << r.failed[0].error;
      EXPECT_EQ(read(dir_ / "s3cret/f.bin"), data);
      const auto seen = server_.requests("/f");
      // One request in all, because the round with the wrong password left none. The Via header is
      // added by the proxy, which shows the file did not come directly.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_NE(seen[0].header("via").value_or("").find("tinyproxy"), std::string::npos);
    }
  }
}
