// The process-wide download-in-progress flag: one version download at a time.
#pragma once

#include <atomic>

namespace corvalith::commands::downloader {

// True exactly while a download_version flow runs. Taken by an atomic swap, released by an
// atomic store; nothing else guards it.
bool download_in_progress();

// Takes the flag for its lifetime; released on every exit path of the holder.
class DownloadSlot {
 public:
  // acquired() is false when another download holds the flag.
  DownloadSlot();
  ~DownloadSlot();
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
  bool acquired() const { return acquired_; }

 private:
  bool acquired_ = false;
};

}  // namespace corvalith::commands::downloader
