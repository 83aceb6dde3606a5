#include "core/events.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>

namespace corvalith::events {

namespace {
std::mutex g_mutex;                    // guards g_delivery
std::shared_ptr<const Delivery> g_delivery;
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
  // Texts that are not UTF-8 (paths, process output) reach the window with U+FFFD.
  (*d)(std::string(name), payload.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace corvalith::events
