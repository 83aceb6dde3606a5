// The player session reports and the relay of the interface's own requests to the maker's
// API. No state, no retry: each call builds its own client, makes one request and answers.
//
// The relay sends only to addresses under the maker's API base (same scheme, host and port,
// path below the base's); anything else is refused before a request is made, so the page
// cannot point the launcher at other hosts, loopback services or file addresses.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "net/http.h"
#include "net/http_presets.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::analytics {

// Binds send_heartbeat, end_session, fetch_api and post_api.
void bind(lib::Registry& r);

enum class SessionCall { Heartbeat, End };
// POSTs {"sessionId":...} to the heartbeat or disconnect path of the maker's API.
Status send_session(SessionCall which, const std::string& session_id,
                    const net::HttpClientConfig& preset = net::client_preset(net::ClientPreset::Api));

// The address the relay sends to (the parser's own form of `url`), or the refusal.
Result<std::string> relay_target(std::string_view url);

// GET with Accept: application/json; the answer is the document as compact JSON text, its
// objects' keys in byte order (compact_sorted). A body that is not JSON is an error.
Result<std::string> fetch_api(const std::string& url,
                              const net::HttpClientConfig& preset = net::client_preset(net::ClientPreset::Api));
// POST of `body` as compact JSON; the answer as fetch_api's, a body that is not JSON answers {}.
Result<std::string> post_api(const std::string& url, const Json& body,
                             const net::HttpClientConfig& preset = net::client_preset(net::ClientPreset::Api));

}  // namespace corvalith::commands::analytics
