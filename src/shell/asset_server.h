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

  const std::string* header(std::string_view name) const;
};

class AssetServer {
 public:
  // `csp` is the configured policy text (empty: no policy header); `origin` goes into
  // Access-Control-Allow-Origin.
  AssetServer(const AssetTable& table, std::string csp, std::string origin);

  // `request_path` is the URL's path, possibly with query and fragment.
  AssetResponse answer(std::string_view request_path) const;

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
// Decimal text of a random 64-bit number from the OS's secure source.
std::string make_nonce();

}  // namespace corvalith::shell
