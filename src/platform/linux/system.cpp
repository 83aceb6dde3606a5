/*
 * Reports facts about the machine from /proc/meminfo, os-release and uname, and supplies the fixed
 * platform profiles. The architecture has two sources: the profile uses the one compiled in, while
 * system_facts asks the kernel first and falls back to the compiled one.
 */
#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace corvalith::platform {

namespace {

std::string compiled_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

// A value of os-release: optionally quoted, with shell-style backslash escapes.
std::string os_release_value(std::string v) {
  // The size check keeps a lone quote, which is both first and last character, from being taken as
  // a pair.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    const char q = v.front();
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      // Only double quotes honour escapes: "a\"b" gives a"b. The bound stops a backslash from
      // swallowing the closing quote.
      if (q == '"' && v[i] == '\\' && i + 2 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  return v;
}

std::optional<std::string> pretty_name(const char* file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    // 12 is the length of "PRETTY_NAME=".
    if (line.rfind("PRETTY_NAME=", 0) == 0) return os_release_value(line.substr(12));
  }
  return std::nullopt;
}

}  // namespace

std::optional<MemoryStatus> memory_status() {
  std::ifstream in("/proc/meminfo");
  if (!in) return std::nullopt;
  std::optional<uint64_t> total, available;
  std::string key;
  uint64_t value = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    if (!(ls >> key >> value)) continue;
    ls >> unit;
    // A line of 2048 kB becomes 2097152 bytes.
    const uint64_t bytes = unit == "kB" ? value * 1024 : value;
    if (key == "MemTotal:") total = bytes;
    if (key == "MemAvailable:") available = bytes;
  }
  if (!total || !available) return std::nullopt;
  return MemoryStatus{*total, *available};
}

const PlatformProfile& current_profile() {
  static const PlatformProfile p{"linux", compiled_arch(), "linux", ':', ""};
  return p;
}

PlatformProfile windows_profile() { return PlatformProfile{"windows", "x86_64", "windows", ';', ".exe"}; }

SystemFacts system_facts() {
  SystemFacts f;
  f.os = "linux";
  auto name = pretty_name("/etc/os-release");
  // Also tried when the first file exists but has no PRETTY_NAME line.
  if (!name) name = pretty_name("/usr/lib/os-release");
  f.os_version = name.value_or("Linux");
  struct utsname u;
  // A 32-bit build on a 64-bit kernel can report x86_64 here while current_profile says x86.
  f.arch = ::uname(&u) == 0 ? std::string(u.machine) : compiled_arch();
  return f;
}

}  // namespace corvalith::platform
