// Answers the interface's requests from the embedded asset table: fallbacks to the entry
// page, fresh nonces per response, the policy header with the build's script hashes.
// Stateless apart from its inputs; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.h"

namespace corvalith::shell {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Instead of `body`, when answer() could send the file as it is stored: its Brotli stream
  // (the headers then hold "Content-Encoding: br"). Lives as long as the asset table.
  std::string_view brotli_body;
  std::string served_path;  // the asset that answered (the entry page for a fallback)

  const std::string* header(std::string_view name) const;
};

class AssetServer {
 public:
  // `csp` is the configured policy text (empty: no policy header); `origin` goes into
  // Access-Control-Allow-Origin.
  AssetServer(const AssetTable& table, std::string csp, std::string origin);

  // `request_path` is the URL's path, possibly with query and fragment. With `brotli_ok`
  // (the client accepts br) a file that needs no change is answered in its stored form;
  // pages, which get fresh nonces, always come decoded.
  AssetResponse answer(std::string_view request_path, bool brotli_ok = false) const;

  const AssetTable& table() const { return table_; }

 private:
  const AssetTable& table_;
  std::string csp_;
  std::string origin_;
};

// The lookup key: query and fragment dropped, one trailing "/" removed, percent-decoded
// (invalid UTF-8 becomes U+FFFD); empty means "/index.html".
std::string asset_key(std::string_view request_path);
// The type of the served bytes: known signatures first (never for .svg), then the extension.
std::string content_type_for(std::string_view served_path, std::string_view bytes);
// Whether an Accept-Encoding value accepts "br" (without q=0).
bool accepts_brotli(std::string_view accept_encoding);
// A build-hashed file name ("/assets/index-CNlFlQxj.js"): its content never changes under it.
bool is_hashed_asset(std::string_view served_path);
// Decimal text of a random 64-bit number from the OS's secure source.
std::string make_nonce();

}  // namespace corvalith::shell
