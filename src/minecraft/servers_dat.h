// The game's multiplayer server list `servers.dat` and the partner servers a launch puts at
// its top. Entries read from a file keep every tag they carry (the game stores icons and
// flags beside `name` and `ip`), so a rewrite loses nothing of the player's list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/folder.h"
#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "minecraft/nbt/nbt.h"

namespace corvalith::minecraft {

struct PartnerServerInfo {
  std::string name;
  std::string ip;
  uint16_t port = 0;
};

struct ServerEntry {
  std::string name;
  std::string ip;
  // The whole entry as read, `name` and `ip` included; empty for a new entry (then only
  // `name` and `ip` are written).
  nbt::Compound tags;
};

struct ServerList {
  std::vector<ServerEntry> servers;
};

// Refuses gzip data and any list entry without exactly one String `name` and `ip`.
Result<ServerList> read_servers_dat(std::string_view bytes);
Result<std::string> write_servers_dat(const ServerList& list);

// "§6★ §f{name}" with ip, or ip:port when the port is not 25565.
ServerEntry partner_entry(const PartnerServerInfo& p);

// The `partners` argument: a list of {name, ip, port}, read strictly.
Result<std::vector<PartnerServerInfo>> read_partner_servers(const jr::Node& list);

// Puts the first two partners at the top of `servers.dat` in the open game folder. Never
// fails: problems are logged. A file that cannot be read (a link in its place included, which
// is never followed) is kept aside before the new one is written.
void write_quick_join_servers(const fs::Folder& game_dir, const std::vector<PartnerServerInfo>& partners);

}  // namespace corvalith::minecraft
