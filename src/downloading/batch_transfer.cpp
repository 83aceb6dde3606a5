#include "downloading/batch_transfer.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "core/fs.h"
#include "core/log.h"
#include "core/random.h"
#include "core/runtime.h"
#include "downloading/download_check.h"
#include "downloading/failure_kind.h"
#include "downloading/file_sink.h"
#include "downloading/robust_downloader.h"
#include "downloading/transfer_failure.h"
#include "net/checksum.h"
#include "net/json_request.h"
#include "net/system_proxy.h"

namespace corvalith::downloading {

namespace {

constexpr std::string_view kTarget = "corvalith_lib::downloading::download_manager";
// Larger reads than curl's 16 KiB default: fewer callbacks and syscalls per file.
constexpr long kBufferSize = 128 * 1024;

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

// "bytes 100-199/200" -> 100.
std::optional<uint64_t> content_range_start(const std::string* v) {
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (s.rfind("bytes ", 0) != 0) return std::nullopt;
  s.remove_prefix(6);
  uint64_t n = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + static_cast<uint64_t>(s[i] - '0');
  if (i == 0 || i >= s.size() || s[i] != '-') return std::nullopt;
  return n;
}

enum class Phase { Waiting, Transferring, RateLimited, Finished };
enum class After { Nothing, RestartWithoutRange, RateLimit };

struct Slot {
  DownloadItem item;
  stdfs::path temp;
  uint32_t attempt = 0;
  std::string last_error;
  FailureKind last_kind = FailureKind::Network;
  FailureCause last_cause = FailureCause::ConnectionLost;
  Phase phase = Phase::Waiting;
  Clock::time_point wake;
  uint64_t rate_limit_secs = 0;

  // The current attempt.
  Clock::time_point start;
  CURL* easy = nullptr;
  FileSink sink;
  uint64_t offset = 0;               // resume offset asked for; 0 when none
  bool without_range_retry = false;  // the second request after a 416 or a wrong resume
  long status = 0;
  std::vector<net::Header> head;
  bool head_done = false;
  net::ProxyRoute route;
  std::optional<Failure> failure;  // set by a callback that stopped the transfer
  After after = After::Nothing;
  char errbuf[CURL_ERROR_SIZE] = {0};
  void* owner = nullptr;  // the Shard running it, for curl's callbacks
  bool ok = false;        // the outcome, once finished
  std::string final_error;
  FailureCause final_cause = FailureCause::ConnectionLost;
  bool retrying = false;   // counted in Coordinator::retrying
  bool abandoned = false;  // stopped with its batch, neither done nor failed

  const std::string* header(std::string_view name) const { return net::find_header(head, name); }
};

struct Shard;

// What the shards of one batch share. The item list is fixed before the shards start; an item
// gets its transfer state when a shard takes it and drops it once accounted, so the state of
// a batch stays bounded by its concurrency. The calling thread's shard does all the
// accounting and progress reports.
struct Coordinator {
  const DownloadManager& manager;
  BatchCounters& counters;
  const BatchProgressFn& progress;
  std::vector<DownloadItem> items;
  CURLM* main_multi = nullptr;         // woken when a worker shard finishes an item
  std::atomic<uint32_t> in_flight{0};  // items taken and not yet finished, over all shards
  size_t accounted = 0;                // items accounted; main shard only

  std::mutex mu;  // guards next, finished and write_failure
  size_t next = 0;
  std::vector<std::unique_ptr<Slot>> finished;  // by worker shards, not yet accounted
  std::optional<WriteFailure> write_failure;    // the first one; it stopped the batch
  // Set once with write_failure: every shard drops what it has in flight and takes no more.
  std::atomic<bool> stopped{false};
  std::vector<CURLM*> multis;  // every shard's, to wake them; fixed before they start
  std::mutex wait_mu;          // one RetryClock::on_wait call at a time

  // Items between a failed attempt and their outcome, over all shards, with the last such
  // failure, its item and that item's next attempt (guarded by retry_mu).
  std::atomic<uint32_t> retrying{0};
  std::mutex retry_mu;
  std::string retry_error, retry_item;
  FailureCause retry_cause = FailureCause::ConnectionLost;
  uint32_t retry_attempt = 0, retry_attempts = 0;
  // What the last report said about them; main shard only.
  uint32_t reported_retrying = 0;
  std::string reported_retry_error;
  uint32_t reported_retry_attempt = 0;

  Coordinator(const DownloadManager& m, BatchCounters& c, const BatchProgressFn& p)
      : manager(m), counters(c), progress(p) {}

  std::unique_ptr<Slot> take() {
    size_t i;
    {
      std::lock_guard lock(mu);
      if (next >= items.size() || stopped.load()) return nullptr;
      i = next++;
      in_flight.fetch_add(1);
    }
    auto s = std::make_unique<Slot>();
    s->item = std::move(items[i]);
    s->temp = replace_extension_for_temp(s->item.path, "download");
    return s;
  }
  bool has_more() {
    std::lock_guard lock(mu);
    return next < items.size() && !stopped.load();
  }
  size_t taken() {
    std::lock_guard lock(mu);
    return next;
  }

  // The end of the batch for every shard: what is in flight is dropped, nothing more starts.
  void stop(WriteFailure failure) {
    {
      std::lock_guard lock(mu);
      if (!write_failure) write_failure = std::move(failure);
    }
    stopped.store(true);
    for (CURLM* m : multis) curl_multi_wakeup(m);
  }

  // Every report of the batch; on the calling thread only.
  DownloadBatchProgress snapshot(std::string current_file) {
    DownloadBatchProgress p = counters.snapshot(std::move(current_file), counters.active);
    p.retrying = retrying.load();
    if (p.retrying != 0) {
      std::lock_guard lock(retry_mu);
      p.retry_error = retry_error;
      p.retry_cause = retry_cause;
      p.retry_attempt = retry_attempt;
      p.retry_attempts = retry_attempts;
    }
    reported_retrying = p.retrying;
    reported_retry_error = p.retry_error;
    reported_retry_attempt = p.retry_attempt;
    return p;
  }

  // A change in the retries, reported at once when retrying starts or ends, else throttled.
  void report_retries() {
    if (!progress) return;
    const uint32_t now_retrying = retrying.load();
    std::string error, item;
    uint32_t attempt = 0;
    if (now_retrying != 0) {
      std::lock_guard lock(retry_mu);
      error = retry_error;
      item = retry_item;
      attempt = retry_attempt;
    }
    if (now_retrying == reported_retrying && error == reported_retry_error && attempt == reported_retry_attempt) return;
    const bool turned = (now_retrying == 0) != (reported_retrying == 0);
    const auto now = Clock::now();
    if (!turned && now - counters.last_report < std::chrono::milliseconds(manager.config().progress_interval_ms))
      return;
    counters.last_report = now;
    counters.active = in_flight.load();
    progress(snapshot(now_retrying != 0 ? item : std::string()));
  }

  // Counters and the throttled report for one finished item; on the calling thread only.
  void account(const Slot& s) {
    ++accounted;
    counters.active = in_flight.load();
    if (s.abandoned) return;
    ++counters.completed;
    if (s.ok) {
      ++counters.succeeded;
      counters.bytes_downloaded += s.sink.bytes();
    } else {
      counters.failed.push_back({s.item.name, s.final_error, s.final_cause});
    }
    auto now = Clock::now();
    if (now - counters.last_report < std::chrono::milliseconds(manager.config().progress_interval_ms)) return;
    counters.last_report = now;
    if (progress) progress(snapshot(s.item.name));
  }
  void drain() {
    std::vector<std::unique_ptr<Slot>> done;
    {
      std::lock_guard lock(mu);
      done.swap(finished);
    }
    for (const auto& s : done) account(*s);
    report_retries();
  }
};

// One multi handle with its share of the batch's concurrency, run by one thread.
struct Shard {
  Coordinator& co;
  const DownloadManager& manager;
  const DownloadManagerConfig& config;
  const uint32_t limit;
  const bool is_main;
  net::HttpClient options;  // carries the shared client options; its own pool is unused
  CURLM* multi = nullptr;
  std::vector<std::unique_ptr<Slot>> live;  // slots in flight (waiting or transferring)
  std::vector<CURL*> spare;
  std::set<stdfs::path> made_dirs;

  Shard(Coordinator& c, uint32_t lim, bool main)
      : co(c),
        manager(c.manager),
        config(c.manager.config()),
        limit(lim),
        is_main(main),
        options(c.manager.client_config()) {
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(std::max<uint32_t>(1, config.max_idle_per_host)));
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  }

  ~Shard() {
    for (auto& s : live) {
      if (s->easy) {
        curl_multi_remove_handle(multi, s->easy);
        curl_easy_cleanup(s->easy);
        s->easy = nullptr;
      }
      s->sink.close();
    }
    for (CURL* e : spare) curl_easy_cleanup(e);
    if (multi) curl_multi_cleanup(multi);
  }

  // ---- the loop ------------------------------------------------------------------------

  bool finished_all() {
    if (!live.empty() || co.has_more()) return false;
    if (!is_main) return true;
    co.drain();
    return co.accounted == co.taken();
  }

  // After a stop: every slot in flight ends here, its partial file kept for a later resume.
  void abandon_all() {
    for (auto& s : live) {
      if (s->phase == Phase::Finished) continue;
      release_easy(*s);
      s->sink.close();
      s->abandoned = true;
      finish(*s, false, {});
    }
  }

  void fill() {
    while (live.size() < limit) {
      auto s = co.take();
      if (!s) break;
      s->owner = this;
      Slot& slot = *live.emplace_back(std::move(s));
      begin_attempt(slot);
    }
    prune();
  }

  // Finished slots leave: the main shard's are accounted already, a worker's go to the main
  // shard to be accounted there.
  void prune() {
    bool handed = false;
    for (auto it = live.begin(); it != live.end();) {
      if ((*it)->phase != Phase::Finished) {
        ++it;
        continue;
      }
      if (!is_main) {
        std::lock_guard lock(co.mu);
        co.finished.push_back(std::move(*it));
        handed = true;
      }
      it = live.erase(it);
    }
    if (handed) curl_multi_wakeup(co.main_multi);
  }

  void run() {
    for (;;) {
      if (co.stopped.load()) abandon_all();
      fill();
      if (is_main) co.drain();
      if (finished_all()) break;
      if (live.size() < limit && co.has_more()) continue;

      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Slot* s = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&s));
        CURLcode code = msg->data.result;
        on_done(*s, code);
      }
      fire_timers();
      if (co.stopped.load()) abandon_all();
      prune();
      if (is_main) co.drain();
      if (finished_all()) break;
      if (live.size() < limit && co.has_more()) continue;
      curl_multi_poll(multi, nullptr, 0, poll_timeout_ms(), nullptr);
    }
  }

  int poll_timeout_ms() {
    long curl_ms = -1;
    curl_multi_timeout(multi, &curl_ms);
    int64_t ms = curl_ms < 0 ? 1000 : curl_ms;
    auto now = Clock::now();
    for (const auto& s : live) {
      if (s->phase != Phase::Waiting && s->phase != Phase::RateLimited) continue;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s->wake - now).count();
      ms = std::min<int64_t>(ms, std::max<int64_t>(0, left + 1));
    }
    return static_cast<int>(std::clamp<int64_t>(ms, 0, 1000));
  }

  void fire_timers() {
    auto now = Clock::now();
    // A copy: firing may finish a slot, which the caller prunes afterwards.
    std::vector<Slot*> due;
    for (const auto& s : live)
      if ((s->phase == Phase::Waiting || s->phase == Phase::RateLimited) && s->wake <= now) due.push_back(s.get());
    for (Slot* s : due) {
      if (s->phase == Phase::Waiting) {
        start_transfer(*s);
      } else {
        attempt_failed(*s, Failure{fmt::format("Rate limited (HTTP 429), retry after {}s", s->rate_limit_secs),
                                   FailureKind::HttpStatus, 429});
      }
    }
  }

  // ---- one item's attempts --------------------------------------------------------------

  void begin_attempt(Slot& s) {
    if (s.attempt == 0) {
      start_transfer(s);
      return;
    }
    if (spoils_partial_file(s.last_kind)) {
      fs::remove_quietly(s.temp);
      log::info(kTarget, "Cleared temp file for {} after integrity error, will download fresh", s.item.name);
    }
    auto delay = manager_retry_delay(s.attempt, random::jitter_engine()());
    log::info(kTarget, "Retry {}/{} for {} after {}", s.attempt, config.max_retries, s.item.name,
              net::compact_duration(delay));
    wait(s, delay, Phase::Waiting);
  }

  void wait(Slot& s, std::chrono::milliseconds d, Phase phase) {
    const auto& clock = manager.clock();
    if (clock.on_wait) {
      std::lock_guard lock(co.wait_mu);
      clock.on_wait(d);
    }
    s.wake = Clock::now() + clock.scaled(d);
    s.phase = phase;
  }

  void start_transfer(Slot& s) {
    s.phase = Phase::Transferring;
    s.start = Clock::now();
    stdfs::path dir = stdfs::path(s.item.path).parent_path();
    if (!dir.empty() && !made_dirs.count(dir)) {
      std::error_code ec;
      stdfs::create_directories(dir, ec);
      if (ec) return attempt_failed(s, disk_failure(ec.value(), "Failed to create directory: {}", fs::os_error(ec)));
      made_dirs.insert(dir);
    }
    const uint64_t offset = FileSink::resume_offset(s.temp, s.item);
    s.without_range_retry = false;
    launch(s, offset);
  }

  CURL* take_easy() {
    if (!spare.empty()) {
      CURL* e = spare.back();
      spare.pop_back();
      curl_easy_reset(e);
      return e;
    }
    return curl_easy_init();
  }

  void launch(Slot& s, uint64_t offset) {
    s.offset = offset;
    s.sink.reset();
    s.status = 0;
    s.head.clear();
    s.head_done = false;
    s.failure.reset();
    s.after = After::Nothing;
    s.errbuf[0] = 0;
    CURL* e = take_easy();
    if (!e) return attempt_failed(s, Failure{"Network error: cannot create a transfer handle", FailureKind::Request});
    s.easy = e;
    options.apply_options(e);
    s.route = net::route_through_proxy(e, s.item.url);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(e, CURLOPT_URL, s.item.url.c_str());
    if (offset > 0) curl_easy_setopt(e, CURLOPT_RANGE, fmt::format("{}-", offset).c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &s);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Shard::on_header_cb);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Shard::on_write_cb);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
    curl_multi_add_handle(multi, e);
  }

  static size_t on_header_cb(char* data, size_t size, size_t n, void* user) {
    auto& s = *static_cast<Slot*>(user);
    size_t len = size * n;
    const net::HeadLine line = net::read_head_line(std::string_view(data, len));
    switch (line.kind) {
      case net::HeadLine::Kind::Status:
        s.head.clear();
        s.status = line.status;
        return len;
      case net::HeadLine::Kind::End:
        if (s.status >= 100 && s.status < 200) return len;
        if (s.status >= 300 && s.status < 400 && s.header("location")) return len;  // followed
        s.head_done = true;
        return static_cast<Shard*>(s.owner)->on_head(s) ? len : 0;
      case net::HeadLine::Kind::Field:
        s.head.push_back(line.field);
        return len;
      case net::HeadLine::Kind::Other:
        return len;
    }
    return len;
  }

  static size_t on_write_cb(char* data, size_t size, size_t n, void* user) {
    auto& s = *static_cast<Slot*>(user);
    size_t len = size * n;
    if (!s.sink.is_open()) return 0;
    if (auto st = s.sink.write(s.temp, s.item.expected_size, data, len); !st) {
      s.failure = std::move(st).failure();
      return 0;
    }
    return len;
  }

  bool open_fresh(Slot& s) {
    if (auto st = s.sink.open_fresh(s.temp, s.item.expected_sha1.has_value()); !st) {
      s.failure = std::move(st).failure();
      return false;
    }
    return true;
  }

  bool open_for_resume(Slot& s) {
    if (auto st = s.sink.open_for_resume(s.temp, s.offset, s.item.expected_sha1.has_value()); !st) {
      s.failure = std::move(st).failure();
      return false;
    }
    return true;
  }

  // The head of the final response: decides what happens to the body.
  bool on_head(Slot& s) {
    const long status = s.status;
    if (auto refused = net::proxy_refusal(s.route, 0, status, s.head)) {
      s.failure = Failure{std::move(*refused), FailureKind::ProxyRefused};
      return false;
    }
    if (status == 429) {
      s.rate_limit_secs = net::retry_after_seconds(s.header("retry-after"), 30);
      s.after = After::RateLimit;
      return false;
    }
    const bool ranged = s.offset > 0 && !s.without_range_retry;
    if (status == 206 && ranged) {
      auto from = content_range_start(s.header("content-range"));
      if (from != s.offset) {
        // Appending a range that starts elsewhere would corrupt the file: start over.
        log::warn(kTarget, "Resume of {} answered from byte {} instead of {}, downloading from the start", s.item.name,
                  from ? std::to_string(*from) : std::string("?"), s.offset);
        fs::remove_quietly(s.temp);
        s.after = After::RestartWithoutRange;
        return false;
      }
      const std::string* cl = s.header("content-length");
      std::optional<uint64_t> length;
      if (cl) {
        net::HttpResponse r;
        r.headers = s.head;
        length = r.content_length();
      }
      log::debug(kTarget, "Resuming download of {} from byte {} (content-length: {})", s.item.name, s.offset,
                 log::debug_optional(length));
      return open_for_resume(s);
    }
    if (status == 416 && ranged) {
      fs::remove_quietly(s.temp);
      s.after = After::RestartWithoutRange;
      return false;
    }
    if (status < 200 || status > 299) {
      s.failure = Failure{fmt::format("HTTP {}", net::status_text(status)), FailureKind::HttpStatus, status};
      return false;
    }
    if (s.offset > 0) fs::remove_quietly(s.temp);
    return open_fresh(s);
  }

  void release_easy(Slot& s) {
    if (!s.easy) return;
    curl_multi_remove_handle(multi, s.easy);
    spare.push_back(s.easy);
    s.easy = nullptr;
  }

  void on_done(Slot& s, CURLcode code) {
    long connect_code = 0;
    if (s.easy) curl_easy_getinfo(s.easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    release_easy(s);
    if (s.after == After::RestartWithoutRange) {
      s.sink.close();
      s.without_range_retry = true;
      s.offset = 0;
      launch(s, 0);
      return;
    }
    if (s.after == After::RateLimit) {
      s.sink.close();
      log::warn(kTarget, "HTTP 429 for {}, backing off {}s", s.item.name, s.rate_limit_secs);
      wait(s, std::chrono::seconds(s.rate_limit_secs), Phase::RateLimited);
      return;
    }
    if (s.failure) {
      s.sink.close();
      return attempt_failed(s, *s.failure);
    }
    if (code != CURLE_OK) {
      s.sink.close();
      if (auto refused = net::proxy_refusal(s.route, connect_code, 0, {}))
        return attempt_failed(s, Failure{std::move(*refused), FailureKind::ProxyRefused});
      net::HttpError err = net::http_error_from_curl(code, s.errbuf);
      return attempt_failed(s, Failure{transfer_failure_text(err, s.head_done, s.without_range_retry), kind_of(err)});
    }
    if (!s.sink.is_open() && !open_fresh(s)) return attempt_failed(s, *s.failure);  // empty answer, no head seen
    if (!config.skip_sync) {
      if (auto st = s.sink.sync(); !st) {
        s.sink.close();
        return attempt_failed(s, std::move(st).failure());
      }
    }
    s.sink.close();
    const std::optional<std::string> digest = s.sink.take_digest();
    if (auto st = verify_downloaded_file(s.item, s.temp, s.sink.bytes(), s.start, digest); !st)
      return attempt_failed(s, std::move(st).failure());
    finish(s, true, {});
  }

  void attempt_failed(Slot& s, Failure failure) {
    log::debug(kTarget, "Download attempt {}/{} failed for {}: {}", s.attempt + 1, config.max_retries + 1, s.item.name,
               failure.message);
    if (is_final_write_failure(failure)) {
      // Every other file would meet the same disk: retrying them only delays the answer.
      log::warn(kTarget, "{} cannot be written, the batch stops: {}", s.item.name, failure.message);
      co.stop(WriteFailure{stdfs::path(s.item.path).parent_path(), failure.os_error});
      s.last_error = failure.message;
      s.final_cause = cause_of(failure);
      finish(s, false, std::move(failure.message));
      return;
    }
    s.last_error = std::move(failure.message);
    s.last_kind = failure.kind;
    s.last_cause = cause_of(failure);
    ++s.attempt;
    if (s.attempt > config.max_retries) {
      s.final_cause = s.last_cause;
      finish(s, false, fmt::format("Failed after {} attempts: {}", config.max_retries + 1, s.last_error));
      return;
    }
    if (!s.retrying) {
      s.retrying = true;
      co.retrying.fetch_add(1);
    }
    {
      std::lock_guard lock(co.retry_mu);
      co.retry_error = s.last_error;
      co.retry_cause = s.last_cause;
      co.retry_item = s.item.name;
      co.retry_attempt = s.attempt + 1;
      co.retry_attempts = config.max_retries + 1;
    }
    if (!is_main) curl_multi_wakeup(co.main_multi);
    begin_attempt(s);
  }

  void finish(Slot& s, bool ok, std::string error) {
    s.phase = Phase::Finished;
    s.ok = ok;
    s.final_error = std::move(error);
    if (s.retrying) {
      s.retrying = false;
      co.retrying.fetch_sub(1);
    }
    co.in_flight.fetch_sub(1);
    if (is_main) co.account(s);
  }
};

}  // namespace

struct BatchTransfer::Impl {
  Coordinator co;
  Impl(const DownloadManager& m, BatchCounters& c, const BatchProgressFn& p) : co(m, c, p) {}

  void run(std::vector<DownloadItem> todo) {
    co.items = std::move(todo);
    if (co.items.empty()) return;
    // TLS, hashing and file writes of a large batch keep one thread busy; a few multi handles
    // on a few threads share the concurrency, and only the calling thread reports.
    const uint32_t concurrency = std::max<uint32_t>(1, co.manager.config().concurrency);
    uint32_t shards = std::min<uint32_t>(4, (concurrency + 2) / 3);
    shards = static_cast<uint32_t>(std::clamp<size_t>(std::min<size_t>(shards, co.items.size()), 1, 4));
    std::vector<std::unique_ptr<Shard>> all;
    for (uint32_t i = 0; i < shards; ++i) {
      uint32_t limit = concurrency / shards + (i < concurrency % shards ? 1 : 0);
      all.push_back(std::make_unique<Shard>(co, limit, i == 0));
    }
    co.main_multi = all[0]->multi;
    for (const auto& shard : all) co.multis.push_back(shard->multi);
    std::vector<std::thread> workers;
    for (uint32_t i = 1; i < shards; ++i) workers.emplace_back([&, i] { all[i]->run(); });
    {
      // The batch waits on its servers for most of its life: the pool keeps its strength.
      runtime::WaitScope waiting;
      all[0]->run();
      for (auto& w : workers) w.join();
    }
    co.drain();
    co.counters.write_failure = co.write_failure;
  }
};

BatchTransfer::BatchTransfer(const DownloadManager& manager, BatchCounters& counters, const BatchProgressFn& progress)
    : impl_(std::make_unique<Impl>(manager, counters, progress)) {}

BatchTransfer::~BatchTransfer() = default;

void BatchTransfer::run(std::vector<DownloadItem> todo) { impl_->run(std::move(todo)); }

}  // namespace corvalith::downloading
