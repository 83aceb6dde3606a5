// Answers that carry whole files: read_file_bytes of a 16 MiB file (the limit) through the
// dispatcher, and the largest embedded asset served as stored versus decoded. Prints the time
// and the peak memory of each; the numbers are for reading, nothing here fails on them.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "commands/files/files.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "shell/asset_server.h"

namespace {

using namespace corvalith;
using Clock = std::chrono::steady_clock;

// ru_maxrss is in KiB on Linux, so the division gives MiB. It is the high-water mark of the whole
// process and never falls, so a reading includes whatever ran earlier.
long peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void file_bytes() {
  const auto file = std::filesystem::temp_directory_path() / "corvalith-answer-bench.png";
  {
    // The fixed seed gives the same bytes on every run, so runs can be compared.
    std::mt19937 rng(7);
    std::string bytes(commands::files::kMaxReadBytes, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  commands::files::set_file_dialog(
      [&](const commands::files::FileDialogRequest&) -> std::optional<std::string> { return file.string(); });
  (void)commands::files::show_file_dialog({});
  lib::Registry r;
  commands::files::bind(r);
  // The 16 MiB string written above is already freed, but the peak still counts it. The later
  // reading therefore grows only by what the answer needs beyond that earlier high.
  const long before = peak_mib();
  const auto start = Clock::now();
  std::promise<size_t> size;
  lib::Call c;
  c.name = "read_file_bytes";
  c.payload = "{\"path\":\"" + file.string() + "\"}";
  // Only the length is passed on through the promise; the text itself is dropped when the callback
  // returns.
  c.respond = [&](bool, std::string json) { size.set_value(json.size()); };
  lib::dispatch(std::move(c), r);
  // Blocks until respond has run, which also keeps the promise it captures by reference alive for
  // long enough.
  const size_t answer = size.get_future().get();
  std::printf("read_file_bytes 16 MiB: %.0f ms, answer %zu bytes, peak %ld MiB (was %ld MiB)\n", ms_since(start),
              answer, peak_mib(), before);
  std::filesystem::remove(file);
}

void largest_asset() {
  const shell::AssetTable& t = shell::embedded_table();
  const shell::EmbeddedAsset* big = nullptr;
  // The strict comparison keeps the first of several equally large scripts. A table without any
  // .js entry leaves big null, and the measurement is left out.
  for (size_t i = 0; i < t.count; ++i)
    if (t.entries[i].path.ends_with(".js") && (!big || t.entries[i].size > big->size)) big = &t.entries[i];
  if (!big) return;
  shell::AssetServer server(t, "", "http://127.0.0.1");
  // Each form is asked for twice, in turn, so that a first-time cost can be told from a repeated
  // one.
  for (bool stored : {false, true, false, true}) {
    const auto start = Clock::now();
    auto a = server.answer(big->path, stored);
    std::printf("asset %.*s %s: %.1f ms, %zu bytes\n", static_cast<int>(big->path.size()), big->path.data(),
                stored ? "as stored" : "decoded", ms_since(start), stored ? a.brotli_body.size() : a.body.size());
  }
}

}  // namespace

int main() {
  file_bytes();
  largest_asset();
}
