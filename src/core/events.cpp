#include "core/events.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>

namespace corvalith::events {

namespace {
std::mutex g_mutex;  // guards g_delivery and g_listening
std::shared_ptr<const Delivery> g_delivery;
std::shared_ptr<const Listening> g_listening;

// Held across the look at the listeners and the keeping, so that a page that starts to
// listen meanwhile takes what was kept after it was added (its listen takes it after that).
std::mutex g_kept_mutex;
std::vector<std::pair<std::string, std::string>> g_kept;  // name, payload; guarded by g_kept_mutex

std::string dumped(const Json& payload) {
  // Texts that are not UTF-8 (paths, process output) reach the window with U+FFFD.
  return payload.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
}  // namespace

void set_delivery(Delivery d) {
  auto next = d ? std::make_shared<const Delivery>(std::move(d)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_delivery = std::move(next);
}

void emit(std::string_view name, const Json& payload) {
  std::shared_ptr<const Delivery> d;
  {
    std::lock_guard lock(g_mutex);
    d = g_delivery;
  }
  if (!d) return;
  (*d)(std::string(name), dumped(payload));
}

void set_listening(Listening l) {
  auto next = l ? std::make_shared<const Listening>(std::move(l)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_listening = std::move(next);
}

void emit_kept(std::string_view name, const Json& payload) {
  std::shared_ptr<const Listening> listening;
  {
    std::lock_guard lock(g_mutex);
    listening = g_listening;
  }
  std::lock_guard kept(g_kept_mutex);
  if (listening && (*listening)(name)) return emit(name, payload);
  g_kept.emplace_back(std::string(name), dumped(payload));
}

std::vector<std::string> take_kept(std::string_view name) {
  std::vector<std::string> out;
  std::lock_guard kept(g_kept_mutex);
  std::erase_if(g_kept, [&](auto& k) {
    if (k.first != name) return false;
    out.push_back(std::move(k.second));
    return true;
  });
  return out;
}

}  // namespace corvalith::events
