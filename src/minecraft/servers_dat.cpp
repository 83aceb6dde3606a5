/*
 * Reads and writes the server list as NBT and merges partner servers into it.
 * write_quick_join_servers runs the whole path: it builds the partner entries, reads the current
 * file, moves it aside if it cannot be understood, drops old entries that a partner replaces, and
 * writes the merged list in one atomic step. The read and write functions below it work on bytes
 * alone, so only that last function touches the disk.
 */
#include "minecraft/servers_dat.h"

#include <algorithm>

#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"

namespace corvalith::minecraft {

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::launcher";

// Goes through all members instead of using Tag::find, which stops at the first match and would
// hide a repeated key.
Result<std::string> entry_string(const nbt::Compound& entry, std::string_view key) {
  const nbt::Tag* found = nullptr;
  for (const auto& [name, tag] : entry) {
    if (name != key) continue;
    if (found) return fail("server entry has `{}` twice", key);
    found = &tag;
  }
  if (!found) return fail("server entry has no `{}`", key);
  if (found->type != nbt::TagType::String) return fail("server entry `{}` is not a String", key);
  return found->text;
}

}  // namespace

Result<ServerList> read_servers_dat(std::string_view bytes) {
  // 1F 8B is the gzip signature. Without this test the NBT reader would report an unknown root tag
  // type 31, which says little about the cause.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    return fail("servers.dat is gzip-compressed");
  }
  CV_ASSIGN(nbt::NamedRoot root, nbt::read(bytes));
  if (root.tag.type != nbt::TagType::Compound) return fail("the root tag is not a Compound");
  const nbt::Tag* servers = root.tag.find("servers");
  if (!servers) return fail("no `servers` list");
  if (servers->type != nbt::TagType::List) return fail("`servers` is not a List");
  ServerList list;
  // Returns before the element type is looked at, since an empty list may be marked as holding End
  // tags.
  if (servers->list.empty()) return list;
  if (servers->list_type != nbt::TagType::Compound) return fail("`servers` does not hold Compounds");
  for (const auto& e : servers->list) {
    ServerEntry entry;
    // The pointer is never null here: each element was read as a Compound, and the reader
    // allocates one for every Compound. One bad entry fails the whole list, so no entry is dropped
    // unnoticed.
    CV_ASSIGN(entry.name, entry_string(*e.compound, "name"));
    CV_ASSIGN(entry.ip, entry_string(*e.compound, "ip"));
    entry.tags = *e.compound;
    list.servers.push_back(std::move(entry));
  }
  return list;
}

Result<std::string> write_servers_dat(const ServerList& list) {
  nbt::Tag servers;
  servers.type = nbt::TagType::List;
  servers.list_type = nbt::TagType::Compound;
  for (const auto& e : list.servers) {
    // `tags` wins over `name` and `ip`: for an entry that was read, a new name must also be set in
    // `tags` to reach the file.
    if (!e.tags.empty()) {
      servers.list.push_back(nbt::Tag::make_compound(e.tags));
    } else {
      servers.list.push_back(
          nbt::Tag::make_compound({{"name", nbt::Tag::string(e.name)}, {"ip", nbt::Tag::string(e.ip)}}));
    }
  }
  nbt::NamedRoot root{"", nbt::Tag::make_compound({{"servers", std::move(servers)}})};
  return nbt::write(root);
}

// Leaves `tags` empty, so write_servers_dat uses the two fields. The decorated name is also what
// finds this entry again at the next launch; with another prefix, older partner entries would no
// longer match and would stay in the list.
ServerEntry partner_entry(const PartnerServerInfo& p) {
  ServerEntry e;
  e.name = fmt::format("§6★ §f{}", p.name);
  e.ip = p.port == 25565 ? p.ip : fmt::format("{}:{}", p.ip, p.port);
  return e;
}

// The unnamed pointer only picks the overload by type and is never read. The record is built on
// the first call and shared afterwards.
const rec::Record<PartnerServerInfo>& record_of(const PartnerServerInfo*) {
  static const rec::Record<PartnerServerInfo> r("PartnerServerInfo",
                                                {
                                                    rec::required("name", &PartnerServerInfo::name),
                                                    rec::required("ip", &PartnerServerInfo::ip),
                                                    rec::required("port", &PartnerServerInfo::port),
                                                });
  return r;
}

Result<std::vector<PartnerServerInfo>> read_partner_servers(const jr::Node& list) {
  return rec::read<std::vector<PartnerServerInfo>>(list);
}

void write_quick_join_servers(const fs::Folder& game_dir, const std::vector<PartnerServerInfo>& partners) {
  std::vector<ServerEntry> fresh;
  for (size_t i = 0; i < partners.size() && i < 2; ++i) fresh.push_back(partner_entry(partners[i]));

  constexpr std::string_view kFile = "servers.dat";
  std::vector<ServerEntry> existing;
  if (game_dir.stat(kFile)) {
    auto bytes = game_dir.read_regular(kFile);
    // A failed read is turned into a failed parse, so both take the branch that keeps the file
    // aside.
    Result<ServerList> parsed = bytes ? read_servers_dat(*bytes) : Result<ServerList>(fail("{}", bytes.error()));
    if (parsed) {
      existing = std::move(parsed->servers);
    } else {
      // The player's entries are in there, unseen: keep the file rather than write over it.
      // Named through the handle, so what is renamed is the entry itself, a link as a link.
      auto aside = fs::keep_aside(game_dir.through_handle() / kFile);
      if (!aside) {
        log::error(kTarget, "Failed to keep unreadable servers.dat aside ({}): {}", parsed.error(), aside.error());
        return;
      }
      log::warn(kTarget, "Unreadable servers.dat ({}) kept as {}", parsed.error(),
                fs::display(game_dir.path() / aside->filename()));
    }
  }

  ServerList list;
  // Copied, not moved: `fresh` is still needed to find replaced entries and for the counts in the
  // log.
  list.servers = fresh;
  size_t kept = 0;
  for (auto& e : existing) {
    // Compares names alone, so a partner with a new address replaces its old entry instead of
    // standing beside it. With two partners and three existing entries, one of them a match, four
    // are written and `kept` is 2.
    bool replaced = std::any_of(fresh.begin(), fresh.end(), [&](const ServerEntry& f) { return f.name == e.name; });
    if (replaced) continue;
    list.servers.push_back(std::move(e));
    ++kept;
  }

  // The bytes are complete before the write starts, so a string that is too long ends the call
  // without a half-written file.
  auto bytes = write_servers_dat(list);
  if (!bytes) {
    log::error(kTarget, "Failed to serialize servers.dat: {}", bytes.error());
    return;
  }
  if (auto st = game_dir.write_atomic(kFile, *bytes); !st) {
    log::error(kTarget, "Failed to write servers.dat: {}", st.error());
    return;
  }
  log::info(kTarget, "Wrote {} servers to servers.dat ({} partner{}, {} existing)", list.servers.size(), fresh.size(),
            fresh.size() == 1 ? "" : "s", kept);
}

}  // namespace corvalith::minecraft
