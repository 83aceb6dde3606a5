/*
 * Holds one process-wide retry clock in an internal cell, reached through the getter and setter
 * below.
 */
#include "commands/mods/mod_support.h"

namespace corvalith::commands::mods {
namespace {

net::RetryClockCell g_clock;

}  // namespace

net::RetryClock mod_retry_clock() { return g_clock.get(); }
void set_mod_retry_clock(net::RetryClock clock) { g_clock.set(std::move(clock)); }

}  // namespace corvalith::commands::mods
