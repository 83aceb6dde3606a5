// Helpers of the Java tests: small runtime archives built in the test, fake `java` scripts,
// the events a test emitted, and a private launcher folder.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/events.h"
#include "net/checksum.h"
#include "test_env.h"

namespace corvalith::test::java {

inline constexpr const char* kDebianJava = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink };
  std::string name;
  Kind kind = File;
  std::string data;  // content, or the link's target
  int mode = 0644;
};

inline std::string make_tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  ::archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](::archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.name.c_str());
    archive_entry_set_perm(ae, e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(ae, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_symlink(ae, e.data.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_hardlink(ae, e.data.c_str());
        break;
    }
    archive_write_header(a, ae);
    if (e.kind == Entry::File) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A `bin/java` that runs Debian's Java with the arguments it was given.
inline std::string java_script() { return std::string("#!/bin/sh\nexec ") + kDebianJava + " \"$@\"\n"; }

// A whole small runtime: <release>/, <release>/bin/, <release>/bin/java, <release>/release.
inline std::vector<Entry> runtime_entries(const std::string& release) {
  return {{release + "/", Entry::Dir, "", 0755},
          {release + "/bin/", Entry::Dir, "", 0755},
          {release + "/bin/java", Entry::File, java_script(), 0755},
          {release + "/release", Entry::File, "JAVA_VERSION=\"test\"\n", 0644}};
}

inline std::string sha256_hex(const std::string& bytes) {
  net::Digest d(net::HashKind::Sha256);
  d.update(bytes);
  return d.finish_hex();
}

inline void write_file(const std::filesystem::path& p, const std::string& body, int mode = 0644) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << body;
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
}

// A fake `java` that prints `err` on its error output (and `out` on its standard output)
// and ends with `code`.
inline void write_fake_java(const std::filesystem::path& p, const std::string& err, int code = 0,
                            const std::string& out = "") {
  std::string body = "#!/bin/sh\n";
  if (!out.empty()) body += "printf '%s' '" + out + "'\n";
  body += "/bin/cat >&2 <<'CORVALITH_EOF'\n" + err + "CORVALITH_EOF\n";
  body += "exit " + std::to_string(code) + "\n";
  write_file(p, body, 0755);
}

// Records every event emitted while alive.
class Events {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
    std::string text;
  };
  Events() {
    events::set_delivery([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mu_);
      list_.push_back({name, nlohmann::ordered_json::parse(payload), payload});
    });
  }
  ~Events() { events::set_delivery(nullptr); }
  std::vector<Event> all() const {
    std::lock_guard lock(mu_);
    return list_;
  }
  // "stage:current" of every event, in order.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& e : all())
      out.push_back(e.payload["stage"].get<std::string>() + ":" + std::to_string(e.payload["current"].get<uint64_t>()));
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> list_;
};

// HOME and XDG_DATA_HOME in a temporary folder: the launcher folder is <tmp>/data/Corvalith.
class Home {
 public:
  Home()
      : home_("HOME", dir_.path().string()), data_("XDG_DATA_HOME", (dir_.path() / "data").string()) {}
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path launcher() const { return dir_.path() / "data" / "Corvalith"; }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv home_, data_;
};

}  // namespace corvalith::test::java
