#include "commands/mods/mod_support.h"

#include <mutex>

namespace corvalith::commands::mods {
namespace {

std::mutex g_clock_mutex;
net::RetryClock g_clock;  // guarded by g_clock_mutex

}  // namespace

net::RetryClock mod_retry_clock() {
  std::lock_guard lock(g_clock_mutex);
  return g_clock;
}

void set_mod_retry_clock(net::RetryClock clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

}  // namespace corvalith::commands::mods
