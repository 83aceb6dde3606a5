#include "commands/files/files.h"

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "core/ascii.h"
#include "core/fs.h"
#include "core/runtime.h"
#include "core/safe_path.h"
#include "net/http.h"
#include "net/http_presets.h"

namespace corvalith::commands::files {

namespace {

std::mutex g_picked_mu;          // guards g_picked
std::set<std::string> g_picked;  // every path the file dialog answered in this run

bool was_picked(const std::string& path) {
  std::lock_guard lock(g_picked_mu);
  return g_picked.count(path) > 0;
}

}  // namespace

Result<std::string> read_file_bytes(const std::string& path) {
  CV_ASSIGN(const auto checked, outside_path(path));
  // The page could otherwise read any file of the player's (a private key, a password store).
  if (!was_picked(path)) return fail(std::string(kNotPickedText));
  struct stat st {};
  if (::stat(checked.c_str(), &st) != 0) return fail("File does not exist");
  try {
    auto data = fs::read_file(checked, kMaxReadBytes);
    if (!data) return fail("Failed to read file: {}", data.error());
    return std::move(data).value();
  } catch (const std::bad_alloc& e) {
    return fail("Failed to read file: {}", e.what());
  }
}

namespace {

bool http_scheme(const std::string& url) {
  auto colon = url.find("://");
  if (colon == std::string::npos) return false;
  const std::string scheme = ascii::to_lower(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

}  // namespace

Result<std::string> fetch_remote_bytes(const std::string& url, std::chrono::milliseconds timeout) {
  // Local files and other protocols are not ours to fetch for the page.
  if (!http_scheme(url)) return fail("Request failed: only http and https addresses can be fetched");
  auto client = net::build_http_client(net::client_preset(net::ClientPreset::PageFetch));
  if (!client) return fail("Failed to build HTTP client: {}", client.error());
  net::HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.max_body = kMaxFetchBytes;
  net::HttpReply reply = (*client)->send(request);
  const long status = reply.response.status;
  // A refused or endless redirect leaves the 3xx status behind: still no answer.
  if (reply.error && (status == 0 || reply.error->kind == net::HttpErrorKind::Request))
    return fail("Request failed: {}", reply.error->text);
  if (status < 200 || status > 299) return fail("HTTP {}", net::status_text(status));
  if (reply.error) return fail("Failed to read response bytes: {}", reply.error->text);
  return std::move(reply.response.body);
}

std::string bytes_json_text(std::string_view bytes) {
  // Each byte's decimal text with its comma, made once.
  static const auto table = [] {
    std::array<std::pair<std::array<char, 4>, uint8_t>, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
      const std::string d = std::to_string(v) + ",";
      std::copy(d.begin(), d.end(), t[v].first.begin());
      t[v].second = static_cast<uint8_t>(d.size());
    }
    return t;
  }();
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  char chunk[4096 + 4];
  size_t used = 0;
  for (unsigned char b : bytes) {
    std::memcpy(chunk + used, table[b].first.data(), 4);
    used += table[b].second;
    if (used >= 4096) {
      out.append(chunk, used);
      used = 0;
    }
  }
  out.append(chunk, used);
  if (!bytes.empty()) out.pop_back();  // the last comma
  out.push_back(']');
  return out;
}

namespace {
std::mutex g_dialog_mu;  // guards g_dialog
FileDialog g_dialog;
}  // namespace

void set_file_dialog(FileDialog dialog) {
  std::lock_guard lock(g_dialog_mu);
  g_dialog = std::move(dialog);
}

std::optional<std::string> show_file_dialog(const FileDialogRequest& request) {
  FileDialog dialog;
  {
    std::lock_guard lock(g_dialog_mu);
    dialog = g_dialog;
  }
  // Held outside the lock: the dialog waits for the player.
  if (!dialog) return std::nullopt;
  std::optional<std::string> chosen;
  {
    runtime::WaitScope waiting;
    chosen = dialog(request);
  }
  if (chosen) {
    std::lock_guard lock(g_picked_mu);
    g_picked.insert(*chosen);
  }
  return chosen;
}

}  // namespace corvalith::commands::files
