/*
 * Gathers processor, memory and disk facts and turns them into a record whose unknown values stay
 * unset. Reading the system is kept apart from the arithmetic, so collect_from works on plain
 * numbers alone. At start a detached thread collects, logs and publishes the record through one
 * atomic pointer. Readers get a copy, or nothing until that has happened.
 */
#include "commands/hardware/hardware.h"

#include <sys/statvfs.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/ascii.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "platform/platform.h"

namespace corvalith::commands::hardware {

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::hardware";
constexpr uint64_t kMiB = 1'048'576;

// 500,107,862,016 bytes are about 465.76 GiB and give 465.8.
double gib_one_decimal(uint64_t bytes) {
  // std::round takes halves away from zero: 0.25 GiB gives 0.3.
  return std::round(static_cast<double>(bytes) * (1.0 / 1073741824.0) * 10.0) / 10.0;
}

// Pseudo and virtual file systems have no disk behind them.
bool is_pseudo_fs(std::string_view type) {
  static const std::string_view kPseudo[] = {
      "proc",       "sysfs",  "cgroup",   "cgroup2",  "devpts",    "mqueue", "debugfs",     "tracefs",
      "securityfs", "pstore", "bpf",      "configfs", "fusectl",   "autofs", "binfmt_misc", "hugetlbfs",
      "rpc_pipefs", "nsfs",   "devtmpfs", "efivarfs", "selinuxfs", "ramfs",  "tmpfs",       "squashfs"};
  // The whole name must match; a type not in the list counts as a disk.
  for (auto p : kPseudo) {
    if (type == p) return true;
  }
  return false;
}

// /proc/self/mounts writes space, tab, newline and backslash as octal escapes.
std::string unescape_mount(std::string_view s) {
  std::string out;
  const auto octal = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
  for (size_t i = 0; i < s.size(); ++i) {
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal digits after it
    // is kept as it is.
    if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Null until the first store; after that the record is neither changed nor freed, so readers need
// no lock.
std::atomic<const HardwareInfo*> g_cell{nullptr};

void hardware_snapshot_thread() {
  HardwareInfo h = collect_hardware_info();
  // Logged before the store, which moves the record away.
  log_collected(h);
  store_snapshot(std::move(h));
}

}  // namespace

const rec::Record<SystemInfo>& record_of(const SystemInfo*) {
  static const rec::Record<SystemInfo> r("SystemInfo", {
                                                           rec::required("os", &SystemInfo::os),
                                                           rec::required("osVersion", &SystemInfo::os_version),
                                                           rec::required("arch", &SystemInfo::arch),
                                                       });
  return r;
}

const rec::Record<HardwareInfo>& record_of(const HardwareInfo*) {
  static const rec::Record<HardwareInfo> r("HardwareInfo",
                                           {
                                               rec::optional("cpuModel", &HardwareInfo::cpu_model),
                                               rec::optional("cpuLogicalCores", &HardwareInfo::cpu_logical_cores),
                                               rec::optional("ramUsedMb", &HardwareInfo::ram_used_mb),
                                               rec::optional("ramTotalMb", &HardwareInfo::ram_total_mb),
                                               rec::optional("diskUsedGb", &HardwareInfo::disk_used_gb),
                                               rec::optional("diskTotalGb", &HardwareInfo::disk_total_gb),
                                               rec::optional("ramAvailableMb", &HardwareInfo::ram_available_mb),
                                               rec::optional("diskAvailableGb", &HardwareInfo::disk_available_gb),
                                           });
  return r;
}

HardwareInfo collect_from(const RawFacts& facts) {
  HardwareInfo h;
  if (!facts.cpu_brands.empty()) {
    std::string model(ascii::trim(facts.cpu_brands.front()));
    // A blank brand leaves the model unset, but its processor still counts below.
    if (!model.empty()) h.cpu_model = std::move(model);
    h.cpu_logical_cores = facts.cpu_brands.size();
  }
  // Zero stands for unknown here. 16 GiB in total with 10 GiB available gives 6144 MiB used; equal
  // readings leave the used value unset.
  const uint64_t total = facts.mem_total_bytes, avail = facts.mem_available_bytes;
  // More available than total cannot be true; read as nothing used rather than wrapping.
  if (total != avail) h.ram_used_mb = (total > avail ? total - avail : 0) / kMiB;
  if (total != 0) h.ram_total_mb = total / kMiB;
  if (avail != 0) h.ram_available_mb = avail / kMiB;

  const Disk* chosen = nullptr;
  bool system_disk_seen = false;
  for (const auto& d : facts.disks) {
    if (d.mount_point == facts.system_mount) {
      chosen = &d;
      // The system mount ends the search even when its size is zero; then the disk fields stay
      // unset and no other disk stands in.
      system_disk_seen = true;
      break;
    }
  }
  if (!system_disk_seen) {
    for (const auto& d : facts.disks) {
      // Without a system mount, the first disk in list order that has a size is taken.
      if (d.total_bytes != 0) {
        chosen = &d;
        break;
      }
    }
  }
  if (chosen && chosen->total_bytes != 0) {
    // Unsigned subtraction would wrap if more were available than the total, so that case reads as
    // zero used.
    const uint64_t used =
        chosen->available_bytes > chosen->total_bytes ? 0 : chosen->total_bytes - chosen->available_bytes;
    h.disk_used_gb = gib_one_decimal(used);
    h.disk_total_gb = gib_one_decimal(chosen->total_bytes);
    h.disk_available_gb = gib_one_decimal(chosen->available_bytes);
  }
  return h;
}

// A source that cannot be read leaves its part empty or zero, which collect_from takes as unknown;
// nothing here fails as a whole.
RawFacts read_raw_facts() {
  RawFacts f;
  {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // One block per logical processor; the brand is its "model name" (none on some ARM boards).
    while (std::getline(in, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string key(ascii::trim(std::string_view(line).substr(0, colon)));
      const std::string value(ascii::trim(std::string_view(line).substr(colon + 1)));
      if (key == "processor") {
        // The empty entry is added before any brand is known, so the processor count holds even
        // where no "model name" follows.
        f.cpu_brands.emplace_back();
      } else if (key == "model name" && !f.cpu_brands.empty()) {
        f.cpu_brands.back() = value;
      }
    }
  }
  if (auto m = platform::memory_status()) {
    f.mem_total_bytes = m->total_bytes;
    f.mem_available_bytes = m->available_bytes;
  }
  std::ifstream mounts("/proc/self/mounts");
  std::string device, mount_point, type, rest;
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream ls(line);
    if (!(ls >> device >> mount_point >> type)) continue;
    if (is_pseudo_fs(type)) continue;
    // statvfs needs the real path: "/media/My\040Disk" must become "/media/My Disk" first.
    const std::string mp = unescape_mount(mount_point);
    struct statvfs vfs;
    if (::statvfs(mp.c_str(), &vfs) != 0) continue;
    // Block counts are in units of f_frsize, widened to 64 bits before multiplying. f_bavail
    // leaves out blocks reserved for privileged users, so collect_from counts those as used.
    f.disks.push_back(
        {mp, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize, static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize});
  }
  return f;
}

void log_collected(const HardwareInfo& h) {
  // Returns early so that the values are not formatted for a line nobody will see.
  if (!log::enabled(log::Level::Debug)) return;
  log::debug(kTarget, "[hardware] collected: cpu={} cores={} ram={}/{} MiB disk={}/{} GiB",
             log::debug_optional(h.cpu_model), log::debug_optional(h.cpu_logical_cores),
             log::debug_optional(h.ram_used_mb), log::debug_optional(h.ram_total_mb),
             log::debug_optional(h.disk_used_gb), log::debug_optional(h.disk_total_gb));
}

HardwareInfo collect_hardware_info() { return collect_from(read_raw_facts()); }

SystemInfo system_info() {
  const auto facts = platform::system_facts();
  // Only "linux" is given a display name; another system's name is repeated as its version.
  return {facts.os, facts.os == "linux" ? "Linux" : facts.os, facts.arch};
}

Json to_json(const SystemInfo& s) { return rec::write(s); }

Json to_command_json(const HardwareInfo& h) { return rec::write(h); }

Value to_report_json(const HardwareInfo& h) { return Value(rec::write(h)); }

std::optional<HardwareInfo> snapshot() {
  // The acquire load pairs with the release in store_snapshot, so a pointer that is not null leads
  // to a fully built record.
  const HardwareInfo* p = g_cell.load(std::memory_order_acquire);
  if (!p) return std::nullopt;
  return *p;
}

void store_snapshot(HardwareInfo h) {
  auto* fresh = new HardwareInfo(std::move(h));
  const HardwareInfo* expected = nullptr;
  // Only the exchange that finds null publishes its record. A later one deletes its own copy,
  // which no reader has seen, and the first stays valid.
  if (!g_cell.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
}

void start_hardware_snapshot() {
  try {
    // Nobody joins this thread, so callers of snapshot must be ready for an empty answer.
    std::thread(hardware_snapshot_thread).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", fs::os_error(e.code()).c_str());
    // _Exit runs no destructors or exit handlers and may leave buffered output unwritten, so the
    // streams are flushed first.
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

}  // namespace corvalith::commands::hardware
