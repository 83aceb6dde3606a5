#include "commands/files/files.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <mutex>

#include "core/fs.h"
#include "net/http.h"

namespace corvalith::commands::files {

Result<std::vector<uint8_t>> read_file_bytes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("File does not exist");
  auto data = fs::read_file(path);
  if (!data) return fail("Failed to read file: {}", data.error());
  return std::vector<uint8_t>(data->begin(), data->end());
}

namespace {

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + size * n);
  return size * n;
}

bool http_scheme(const std::string& url) {
  auto colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

}  // namespace

Result<std::vector<uint8_t>> fetch_remote_bytes(const std::string& url, std::chrono::milliseconds timeout) {
  // Local files and other protocols are not ours to fetch for the page.
  if (!http_scheme(url)) return fail("Request failed: only http and https addresses can be fetched");
  static std::once_flag curl_init;
  std::call_once(curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* easy = curl_easy_init();
  if (!easy) return fail("Failed to build HTTP client: {}", "curl_easy_init failed");
  std::vector<uint8_t> body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
  CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  // A refused or endless redirect leaves the 3xx status behind: still no answer.
  if (rc != CURLE_OK && (status == 0 || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_TOO_MANY_REDIRECTS))
    return fail("Request failed: {}", net::http_error_from_curl(rc, errbuf).text);
  if (status < 200 || status > 299) return fail("HTTP {}", net::status_text(status));
  if (rc != CURLE_OK) return fail("Failed to read response bytes: {}", net::http_error_from_curl(rc, errbuf).text);
  return body;
}

Json bytes_to_json(const std::vector<uint8_t>& bytes) {
  Json a = Json::array();
  for (uint8_t b : bytes) a.push_back(b);
  return a;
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
  return dialog(request);
}

}  // namespace corvalith::commands::files
