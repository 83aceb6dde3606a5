// The one event emitter. Subsystems emit named events with a JSON payload; the shell
// installs the delivery, which hands them to the window on its main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvalith::events {

using Delivery = std::function<void(const std::string& name, const std::string& payload_json)>;

// Replaces the delivery (the shell at start, tests). Without one, events are dropped.
void set_delivery(Delivery d);
void emit(std::string_view name, const Json& payload);

}  // namespace corvalith::events
