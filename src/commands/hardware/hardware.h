// The hardware snapshot: gathered once shortly after start, kept in a process-wide cell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record_fwd.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::hardware {

// Binds get_system_info.
void bind(lib::Registry& r);

// The running platform as the interface and the reports name it. The version is the family
// name only ("Linux"), as the Windows form gives only "Windows".
struct SystemInfo {
  std::string os;          // "linux"
  std::string os_version;  // "Linux"
  std::string arch;        // "x86_64"
};
const rec::Record<SystemInfo>& record_of(const SystemInfo*);
SystemInfo system_info();
// {os, osVersion, arch}
Json to_json(const SystemInfo& s);

struct HardwareInfo {
  std::optional<std::string> cpu_model;
  std::optional<uint64_t> cpu_logical_cores;
  std::optional<uint64_t> ram_used_mb;
  std::optional<uint64_t> ram_total_mb;
  std::optional<double> disk_used_gb;
  std::optional<double> disk_total_gb;
  std::optional<uint64_t> ram_available_mb;
  std::optional<double> disk_available_gb;
};

const rec::Record<HardwareInfo>& record_of(const HardwareInfo*);

// What the readers of the system give; collect_from turns it into the record.
struct Disk {
  std::string mount_point;
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};
struct RawFacts {
  std::vector<std::string> cpu_brands;  // one per logical processor
  uint64_t mem_total_bytes = 0;
  uint64_t mem_available_bytes = 0;
  std::vector<Disk> disks;         // in list order
  std::string system_mount = "/";  // the disk that counts as the system disk
};

HardwareInfo collect_from(const RawFacts& facts);
RawFacts read_raw_facts();  // /proc/cpuinfo, /proc/meminfo, /proc/self/mounts + statvfs
HardwareInfo collect_hardware_info();
// The start thread's debug line: "[hardware] collected: cpu=Some(\"...\") cores=Some(8) ...".
void log_collected(const HardwareInfo& h);

// Command form: all eight keys in declared order, nulls written.
Json to_command_json(const HardwareInfo& h);
// Report form: keys in ascending byte order.
Value to_report_json(const HardwareInfo& h);

// The once-set cell. A second store is dropped.
std::optional<HardwareInfo> snapshot();
void store_snapshot(HardwareInfo h);
// Starts the plain start-up thread that collects and stores the snapshot.
void start_hardware_snapshot();

}  // namespace corvalith::commands::hardware
