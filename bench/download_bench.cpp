// Downloads a batch through the download manager and reports the result.
// Usage: download_bench <list> <concurrency>
//   <list>: one item per line, "url<TAB>size<TAB>sha1<TAB>destination".
// Exits 1 when any item failed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "downloading/download_manager.h"

using namespace corvalith::downloading;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_bench <list> <concurrency>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::vector<DownloadItem> items;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string url, size, sha1, dest;
    // The checks stop at the first missing field, so blank or short lines are passed over. The
    // last read has no tab delimiter and takes the rest of the line: "u", "5", "abc" and "/x/y"
    // separated by tabs give a size of 5 and the path /x/y.
    if (!std::getline(f, url, '\t') || !std::getline(f, size, '\t') || !std::getline(f, sha1, '\t') ||
        !std::getline(f, dest))
      continue;
    DownloadItem item;
    item.url = url;
    item.expected_size = std::stoull(size);
    item.expected_sha1 = sha1;
    item.path = dest;
    item.name = dest;
    items.push_back(std::move(item));
  }
  DownloadManagerConfig config;
  config.concurrency = static_cast<uint32_t>(std::stoul(argv[2]));
  auto manager = download_manager_new(config);
  if (!manager) {
    std::fprintf(stderr, "%s\n", manager.error().c_str());
    return 2;
  }
  // Started after the list is read and the manager is built, so the seconds cover the batch alone.
  auto start = std::chrono::steady_clock::now();
  auto result = manager->download_all(std::move(items));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("items %u succeeded %u skipped %u failed %zu in %.2fs\n", result.total, result.succeeded,
              result.skipped, result.failed.size(), secs);
  // Prints at most five failures; with 12 failed items the summary above still says 12.
  for (size_t i = 0; i < result.failed.size() && i < 5; ++i)
    std::fprintf(stderr, "failed: %s: %s\n", result.failed[i].first.c_str(), result.failed[i].second.c_str());
  // Skipped items do not count against the run: only a failed one turns the exit code to 1.
  return result.failed.empty() ? 0 : 1;
}
