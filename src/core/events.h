// The one event emitter. Subsystems emit named events with a JSON payload; the shell
// installs the delivery, which hands them to the window on its main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvalith::events {

using Delivery = std::function<void(const std::string& name, const std::string& payload_json)>;

// Replaces the delivery (the shell at start, tests). Without one, events are dropped.
void set_delivery(Delivery d);
void emit(std::string_view name, const Json& payload);

// Whether some page listens to an event now; the shell sets it beside the delivery.
using Listening = std::function<bool(std::string_view name)>;
void set_listening(Listening l);

// An event that must reach a page although it may come before any page listens (a notice of
// the start): delivered at once when a page listens to it, else kept until one does.
// take_kept answers the kept payloads of `name` (JSON texts, in order) for the page that has
// just started to listen, and forgets them: each reaches one page once.
void emit_kept(std::string_view name, const Json& payload);
std::vector<std::string> take_kept(std::string_view name);

}  // namespace corvalith::events
