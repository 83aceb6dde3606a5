/*
 * Runs each resolver call on a detached thread and hands its answer to a callback held in a shared
 * PendingLookup. The lock in that object decides between finish and abandon, so the callback is
 * either run or dropped, not both. lookup_host builds the blocking form on top: it waits on a
 * condition variable that the callback signals, and gives up at the limit.
 */
#include "platform/name_lookup.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "core/runtime.h"

namespace corvalith::platform {

std::string LookupResult::error_text() const {
  if (code == EAI_SYSTEM) return std::strerror(system_error);
  return ::gai_strerror(code);
}

void PendingLookup::abandon() {
  // Declared outside the locked block so that the callback and its captures are destroyed after
  // mu_ is released.
  std::function<void(LookupResult)> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(done_);
  }
}

void PendingLookup::finish(LookupResult result) {
  std::lock_guard lock(mu_);
  if (!done_) return;
  auto done = std::move(done_);
  done_ = nullptr;
  done(std::move(result));
}

namespace {

LookupResult system_lookup(const std::string& host, uint16_t port, int family) {
  LookupResult r;
  addrinfo hints{};
  hints.ai_family = family;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  r.code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (r.code == EAI_SYSTEM) r.system_error = errno;
  if (r.code != 0) return r;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    LookupAddress out;
    std::memcpy(&out.storage, a->ai_addr, a->ai_addrlen);
    out.length = a->ai_addrlen;
    r.addresses.push_back(out);
  }
  ::freeaddrinfo(list);
  return r;
}

}  // namespace

std::shared_ptr<PendingLookup> start_lookup(std::string host, uint16_t port, int family,
                                            std::function<void(LookupResult)> done) {
  auto pending = std::make_shared<PendingLookup>(std::move(done));
  try {
    std::thread([pending, host = std::move(host), port, family] {
      pending->finish(system_lookup(host, port, family));
    }).detach();
  } catch (const std::system_error& e) {
    LookupResult r;
    r.code = EAI_SYSTEM;
    r.system_error = e.code().value();
    pending->finish(std::move(r));
  }
  return pending;
}

LookupResult lookup_host(std::string_view host, uint16_t port, std::chrono::milliseconds limit, int family) {
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<LookupResult> result;  // guarded by mu
  };
  auto answer = std::make_shared<Answer>();
  // When no thread could be started, this callback has already run by the time start_lookup
  // returns, and the wait below ends at once.
  auto pending = start_lookup(std::string(host), port, family, [answer](LookupResult r) {
    std::lock_guard lock(answer->mu);
    answer->result = std::move(r);
    answer->cv.notify_all();
  });
  {
    runtime::WaitScope waiting;
    std::unique_lock lock(answer->mu);
    if (answer->cv.wait_for(lock, limit, [&] { return answer->result.has_value(); })) return std::move(*answer->result);
  }
  // Called without answer->mu held: finish holds mu_ while the callback takes answer->mu, so the
  // opposite order here could deadlock.
  pending->abandon();
  // The answer may have come between the wait's end and the abandon.
  std::lock_guard lock(answer->mu);
  if (answer->result) return std::move(*answer->result);
  LookupResult late;
  late.code = EAI_AGAIN;
  late.timed_out = true;
  return late;
}

}  // namespace corvalith::platform
