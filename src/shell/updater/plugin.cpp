/*
 * Serves the page's update commands as background tasks and keeps the offers that checks have
 * found. A check stores its offer in a shared map and answers with a number, the rid; an install
 * must pass that rid back, so the page picks an offer but does not supply its address or
 * signature. The map and its counter are shared between tasks and guarded by one mutex, which is
 * not held during network work. A bad argument ends the command with an error text.
 */
#include "shell/updater/plugin.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

#include "core/events.h"
#include "core/log.h"
#include "core/runtime.h"
#include "platform/platform.h"
#include "shell/updater/updater.h"

namespace corvalith::shell::updater {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::shell::updater";

std::mutex g_offers_mutex;
std::map<uint64_t, Offer> g_offers;  // guarded by g_offers_mutex
uint64_t g_next_rid = 1;             // guarded by g_offers_mutex

// Null counts as missing, and so does every key when args is not an object.
bool present(const Value& args, const char* key) {
  return args.is_object() && args.contains(key) && !args[key].is_null();
}

// A float such as 5.0 and a negative number are refused, so a later get<uint64_t> cannot wrap -1
// into a huge value.
bool whole(const Value& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

Result<std::optional<std::chrono::milliseconds>> read_timeout(const Value& args) {
  if (!present(args, "timeout")) return std::optional<std::chrono::milliseconds>();
  const Value& t = args["timeout"];
  if (!whole(t)) return fail("invalid args `timeout` for command `updater`: expected milliseconds");
  return std::optional<std::chrono::milliseconds>(std::chrono::milliseconds(t.get<uint64_t>()));
}

Result<std::vector<net::Header>> read_headers(const Value& args) {
  std::vector<net::Header> out;
  if (!present(args, "headers")) return out;
  if (!args["headers"].is_object()) return fail("invalid args `headers` for command `updater`: expected a map");
  for (const auto& [k, v] : args["headers"].items()) {
    if (!v.is_string()) return fail("invalid args `headers` for command `updater`: expected text values");
    // A line break in a name or value would let the page write headers of its own.
    using namespace std::string_view_literals;
    const std::string value = v.get<std::string>();
    // The sv suffix matters: the set holds a NUL, and as a plain C string it would end there and
    // lose the blank and tab after it. Names refuse colons and blanks too, while values may
    // contain them.
    const bool name_ok = !k.empty() && k.find_first_of(":\r\n\0 \t"sv) == std::string::npos;
    if (!name_ok || value.find_first_of("\r\n\0"sv) != std::string::npos)
      return fail("invalid args `headers` for command `updater`: a header may not hold a line break");
    out.push_back({k, value});
  }
  return out;
}

std::string offer_json(uint64_t rid, const Offer& o) {
  Json j = {{"rid", rid}, {"currentVersion", o.current_version}, {"version", o.version}};
  if (o.date) j["date"] = *o.date;
  if (o.body) j["body"] = *o.body;
  j["rawJson"] = o.raw_json;
  return to_compact(j);
}

Result<std::string> run_check(const Value& args, const Config& config) {
  // A page may not choose another feed, an older signed package or its own proxy.
  for (const char* key : {"target", "allowDowngrades", "proxy", "headers"})
    if (present(args, key)) return fail("The update check does not accept `{}` from the page", key);
  Settings s;
  s.endpoints = config.updater.endpoints;
  s.pubkey = config.updater.pubkey;
  s.current_version = config.version;
  const auto facts = platform::system_facts();
  s.target = facts.os;
  s.arch = facts.arch;
  CV_ASSIGN(s.timeout, read_timeout(args));

  CV_ASSIGN(std::optional<Offer> offer, check(s));
  // Answers are JSON text, so "no update" is the word null, not an empty string.
  if (!offer) return std::string("null");
  std::lock_guard lock(g_offers_mutex);
  const uint64_t rid = g_next_rid++;
  // The answer must be built before the offer is moved into the map. Counting goes on after an
  // offer is erased, so an old rid does not come to name a newer offer.
  std::string answer = offer_json(rid, *offer);
  g_offers.emplace(rid, std::move(*offer));
  return answer;
}

Result<std::string> run_download_and_install(const Value& args, const Config& config,
                                             const std::function<Result<InstallPlace>()>& place) {
  if (!present(args, "rid") || !whole(args["rid"]))
    return fail("invalid args `rid` for command `download_and_install`: expected a whole number");
  const uint64_t rid = args["rid"].get<uint64_t>();
  std::optional<uint64_t> channel;
  if (present(args, "onEvent")) {
    if (!whole(args["onEvent"]))
      return fail("invalid args `onEvent` for command `download_and_install`: expected a channel");
    channel = args["onEvent"].get<uint64_t>();
  }
  DownloadOptions options;
  CV_ASSIGN(options.timeout, read_timeout(args));
  CV_ASSIGN(options.headers, read_headers(args));

  Offer offer;
  {
    // Works on a copy so that the lock is released before the download and other tasks can store
    // offers meanwhile.
    std::lock_guard lock(g_offers_mutex);
    auto it = g_offers.find(rid);
    if (it == g_offers.end()) return fail("No update offer with the handle {}", rid);
    offer = it->second;
  }
  log::info(kTarget, "Downloading version {} from {}", offer.version, offer.download_url);
  const std::string event = channel ? channel_event(*channel) : std::string();
  CV_ASSIGN(std::string package, download(offer, options, [&](const Json& e) {
              if (channel) events::emit(event, e);
            }));
  // Asked for after the download, so a failure there ends the command before place is called.
  CV_ASSIGN(InstallPlace where, place());
  CV_TRY(install(offer, package, config.updater.pubkey, where.program, where.args));
  log::info(kTarget, "Installed version {} over {}", offer.version, where.program.string());
  // Reached after a successful install: a failed download or install leaves the offer in the map,
  // and the page can try the same rid again.
  std::lock_guard lock(g_offers_mutex);
  g_offers.erase(rid);
  return std::string("null");
}

}  // namespace

std::string channel_event(uint64_t id) { return fmt::format("channel://{}", id); }

bool run_command(const std::string& name, const Value& args, const Config& config,
                 std::function<Result<InstallPlace>()> place, Done done) {
  if (name == "check") {
    // The task may outlive this call, so it holds copies of args, config and done, not the
    // references passed in.
    runtime::spawn([args, config, done] { done(run_check(args, config)); });
    return true;
  }
  if (name == "download_and_install") {
    runtime::spawn([args, config, place, done] {
      auto r = run_download_and_install(args, config, place);
      if (!r) log::error(kTarget, "Update installation failed: {}", r.error());
      done(std::move(r));
    });
    return true;
  }
  return false;
}

}  // namespace corvalith::shell::updater
