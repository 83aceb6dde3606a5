/*
 * Keeps one atomic flag: the exchange tells a slot whether it set the flag first, and only that
 * slot clears it.
 */
#include "commands/downloader/download_state.h"

namespace corvalith::commands::downloader {

namespace {
std::atomic<bool> g_download_in_progress{false};
}

bool download_in_progress() { return g_download_in_progress.load(); }

DownloadSlot::DownloadSlot() : acquired_(!g_download_in_progress.exchange(true)) {}

DownloadSlot::~DownloadSlot() {
  if (acquired_) g_download_in_progress.store(false);
}

}  // namespace corvalith::commands::downloader
