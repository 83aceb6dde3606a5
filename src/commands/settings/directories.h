// The six directory commands: the launcher and game data folders and the folders below them,
// answered as text for the interface.
#pragma once

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::settings {

void bind_directories(lib::Registry& r);

}  // namespace corvalith::commands::settings
