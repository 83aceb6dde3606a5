/*
 * Checks how raw machine figures become the rounded, optional values shown to the user and written
 * to the log. Most tests build a RawFacts by hand, pass it to `collect_from` and compare the
 * HardwareInfo or its JSON; one reads the real machine. The snapshot and the list of log sinks are
 * shared by the whole process, so the snapshot test needs to run before anything else in the
 * process has stored one, and both logging tests clear the sinks they add.
 */
#include "commands/hardware/hardware.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "test_env.h"

namespace corvalith::commands::hardware {
namespace {

constexpr uint64_t kGiB = 1'073'741'824;

// Eight equal brands stand for eight logical cores, padded with spaces that must be trimmed.
// `/boot` is listed ahead of `/`, so a result of 465.8 GiB proves that the root disk is chosen by
// its mount point and not by its place in the list.
RawFacts typical() {
  RawFacts f;
  f.cpu_brands = std::vector<std::string>(8, "  AMD Ryzen 7 5800X 8-Core Processor  ");
  f.mem_total_bytes = 17'179'869'184;
  f.mem_available_bytes = 8'589'934'592;
  f.disks = {{"/boot", 1 * kGiB, kGiB / 2}, {"/", 500'107'862'016, 100 * kGiB}};
  return f;
}

TEST(Hardware, CommandJsonKeepsDeclaredOrderAndWritesNulls) {
  // 500,107,862,016 bytes are 465.76 GiB, shown as 465.8; less the 100 available that leaves
  // 365.76, shown as 365.8. Memory is in whole MiB: 17,179,869,184 bytes give 16384.
  EXPECT_EQ(to_command_json(collect_from(typical())).dump(),
            R"({"cpuModel":"AMD Ryzen 7 5800X 8-Core Processor","cpuLogicalCores":8,"ramUsedMb":8192,)"
            R"("ramTotalMb":16384,"diskUsedGb":365.8,"diskTotalGb":465.8,"ramAvailableMb":8192,"diskAvailableGb":100.0})");
  // Unknown values keep their keys and are written as null.
  EXPECT_EQ(to_command_json(HardwareInfo{}).dump(),
            R"({"cpuModel":null,"cpuLogicalCores":null,"ramUsedMb":null,"ramTotalMb":null,)"
            R"("diskUsedGb":null,"diskTotalGb":null,"ramAvailableMb":null,"diskAvailableGb":null})");
}

TEST(Hardware, ReportJsonSortsKeys) {
  auto j = to_report_json(collect_from(typical()));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cpuLogicalCores", "cpuModel", "diskAvailableGb", "diskTotalGb",
                                            "diskUsedGb", "ramAvailableMb", "ramTotalMb", "ramUsedMb"}));
  EXPECT_TRUE(to_report_json(HardwareInfo{})["cpuModel"].is_null());
}

TEST(Hardware, EdgeCases) {
  // `change` edits a fresh copy of `typical()`, and `check` looks at what `collect_from` makes of
  // it, so a case states just what differs from a normal machine.
  struct Case {
    const char* name;
    std::function<void(RawFacts&)> change;
    std::function<void(const HardwareInfo&)> check;
  };
  const std::vector<Case> cases = {
      {"no system disk: first non-zero disk in list order",
       [](RawFacts& f) { f.disks = {{"/proc", 0, 0}, {"/data", 268'435'456, 0}, {"/big", 900 * kGiB, 0}}; },
       [](const HardwareInfo& h) {
         // `/proc` is passed over for its size of 0, and `/data` wins over the larger `/big`
         // because it comes first.
         EXPECT_EQ(h.disk_total_gb, 0.3);  // exactly 0.25 GiB: halves away from zero
         EXPECT_EQ(h.disk_used_gb, 0.3);
         EXPECT_EQ(h.disk_available_gb, 0.0);
       }},
      {"system disk of size 0 gives no disk even when others have space",
       [](RawFacts& f) { f.disks = {{"/data", 100 * kGiB, kGiB}, {"/", 0, 0}}; },
       [](const HardwareInfo& h) {
         // `/` is settled on before its size is looked at, so there is no fallback to `/data`.
         EXPECT_FALSE(h.disk_total_gb);
         EXPECT_FALSE(h.disk_used_gb);
         EXPECT_FALSE(h.disk_available_gb);
       }},
      {"no disks", [](RawFacts& f) { f.disks.clear(); }, [](const HardwareInfo& h) { EXPECT_FALSE(h.disk_total_gb); }},
      {"more available than total counts as nothing used",
       [](RawFacts& f) { f.disks = {{"/", 10 * kGiB, 11 * kGiB}}; },
       [](const HardwareInfo& h) {
         // 10 GiB less 11 GiB would wrap around in unsigned arithmetic; the used figure stops at 0
         // while the available one is passed on as it is.
         EXPECT_EQ(h.disk_used_gb, 0.0);
         EXPECT_EQ(h.disk_available_gb, 11.0);
       }},
      {"available equal to total: no used figure",
       [](RawFacts& f) { f.mem_available_bytes = f.mem_total_bytes; },
       [](const HardwareInfo& h) {
         // Memory differs from disks here: nothing used is reported as no figure, not as 0.
         EXPECT_FALSE(h.ram_used_mb);
         EXPECT_EQ(h.ram_total_mb, 16384u);
         EXPECT_EQ(h.ram_available_mb, 16384u);
       }},
      {"under one MiB is present as 0",
       [](RawFacts& f) {
         f.mem_total_bytes = 1'048'575;
         f.mem_available_bytes = 1;
       },
       [](const HardwareInfo& h) {
         // 1,048,575 bytes are one short of a MiB and round down to 0. An empty optional is not
         // equal to 0, so these lines also check that the figures are present.
         EXPECT_EQ(h.ram_total_mb, 0u);
         EXPECT_EQ(h.ram_available_mb, 0u);
         EXPECT_EQ(h.ram_used_mb, 0u);
       }},
      {"no memory figures",
       [](RawFacts& f) { f.mem_total_bytes = f.mem_available_bytes = 0; },
       [](const HardwareInfo& h) {
         EXPECT_FALSE(h.ram_total_mb);
         EXPECT_FALSE(h.ram_available_mb);
         EXPECT_FALSE(h.ram_used_mb);
       }},
      {"brand of spaces only",
       [](RawFacts& f) { f.cpu_brands = {"   ", "Other"}; },
       [](const HardwareInfo& h) {
         // The model comes from the first brand alone; `Other` does not step in, though it still
         // counts as a core.
         EXPECT_FALSE(h.cpu_model);
         EXPECT_EQ(h.cpu_logical_cores, 2u);
       }},
      {"no processors",
       [](RawFacts& f) { f.cpu_brands.clear(); },
       [](const HardwareInfo& h) {
         EXPECT_FALSE(h.cpu_model);
         EXPECT_FALSE(h.cpu_logical_cores);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawFacts f = typical();
    c.change(f);
    c.check(collect_from(f));
  }
}

TEST(Hardware, RealMachineFacts) {
  const RawFacts f = read_raw_facts();
  EXPECT_FALSE(f.cpu_brands.empty());
  EXPECT_GT(f.mem_total_bytes, 0u);
  bool has_root = false;
  // `==` binds tighter than `|=`, so this sets the flag once any mount point is `/`.
  for (const auto& d : f.disks) has_root |= d.mount_point == "/";
  EXPECT_TRUE(has_root);
  const HardwareInfo h = collect_from(f);
  EXPECT_EQ(h.cpu_logical_cores, f.cpu_brands.size());
  EXPECT_TRUE(h.ram_total_mb);
  EXPECT_TRUE(h.disk_total_gb);
}

class LineSink : public log::Sink {
 public:
  void write(const log::Record&, const std::string& line) override {
    // The snapshot is collected on another thread, which may write while the test thread reads
    // `lines`.
    std::lock_guard lock(m);
    lines.push_back(line);
  }
  std::mutex m;
  std::vector<std::string> lines;
};

TEST(Hardware, SnapshotIsSetOnceFromTheStartThreadAndLogged) {
  EXPECT_FALSE(snapshot().has_value());
  // The sink has to be in place before the start, or the line would be missed. The lines are read
  // as soon as the snapshot is visible, so the line must be logged before the snapshot is stored.
  auto sink = std::make_shared<LineSink>();
  log::add_sink(sink);
  start_hardware_snapshot();
  corvalith::testing::eventually([] { return snapshot().has_value(); });
  ASSERT_TRUE(snapshot().has_value());
  log::clear_sinks();
  {
    std::lock_guard lock(sink->m);
    ASSERT_EQ(sink->lines.size(), 1u);
    const auto& line = sink->lines[0];
    EXPECT_NE(line.find("][DEBUG][corvalith_lib::commands::hardware] [hardware] collected: cpu="), std::string::npos);
    EXPECT_NE(line.find(" MiB disk=Some("), std::string::npos) << line;
  }
  // A copy of the first snapshot, compared after the second store to show that the later value was
  // dropped.
  const auto first = *snapshot();
  HardwareInfo other;
  other.cpu_model = "replacement";
  store_snapshot(other);
  EXPECT_EQ(snapshot()->cpu_model, first.cpu_model);
}

TEST(Hardware, DebugLineForms) {
  auto sink = std::make_shared<LineSink>();
  log::add_sink(sink);
  RawFacts f;
  f.cpu_brands = {"Intel \"Core\""};
  f.mem_total_bytes = 16 * kGiB;
  // Available equals total, which gives `ram=None`; the disk has 0 available, so used and total
  // are both 16.0.
  f.mem_available_bytes = 16 * kGiB;
  f.disks = {{"/", 16 * kGiB, 0}};
  log_collected(collect_from(f));
  log::clear_sinks();
  ASSERT_EQ(sink->lines.size(), 1u);
  const auto& line = sink->lines[0];
  // Starts the comparison at `[hardware]`, leaving out the changing front part of the line. Quotes
  // inside the brand come out escaped with a backslash.
  EXPECT_EQ(line.substr(line.find("] [hardware]") + 2),
            "[hardware] collected: cpu=Some(\"Intel \\\"Core\\\"\") cores=Some(1) ram=None/Some(16384) MiB "
            "disk=Some(16.0)/Some(16.0) GiB");
}

}  // namespace
}  // namespace corvalith::commands::hardware
