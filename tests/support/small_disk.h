// A small file system of its own for a test: a tmpfs of a few pages mounted on a fresh folder
// (or mounted read-only), so that a full disk or a read-only drive is the system's own answer,
// not a stand-in. Mounting needs root (or CAP_SYS_ADMIN); where it is refused, mounted() is
// false and why() says so, for GTEST_SKIP. Unmounted and removed when the object ends.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvalith::test {

class SmallDisk {
 public:
  // `bytes` is rounded up to whole pages by the system. With `at`, that folder (made when
  // missing) is the mount point, else a new one under /tmp.
  explicit SmallDisk(size_t bytes, bool read_only = false, std::filesystem::path at = {}) {
    if (at.empty()) {
      char tmpl[] = "/tmp/corvalith-disk-XXXXXX";
      if (!::mkdtemp(tmpl)) {
        why_ = std::string("cannot make a mount point: ") + std::strerror(errno);
        return;
      }
      path_ = tmpl;
      made_ = true;
    } else {
      path_ = std::move(at);
      std::filesystem::create_directories(path_);
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    const unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", flags, options.c_str()) != 0) {
      why_ = "cannot mount a small tmpfs here (" + std::string(std::strerror(errno)) +
             "); this test needs root or CAP_SYS_ADMIN";
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (made_) std::filesystem::remove(path_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return path_; }

  // Writes `name` below the disk until the disk is full; answers the bytes written.
  size_t fill(const std::string& name = "filler") const {
    std::ofstream out(path_ / name, std::ios::binary);
    const std::string block(4096, 'f');
    size_t written = 0;
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) written += block.size();
    return written;
  }

 private:
  std::filesystem::path path_;
  bool made_ = false;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace corvalith::test
