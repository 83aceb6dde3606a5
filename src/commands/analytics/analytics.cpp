#include "commands/analytics/analytics.h"

#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "net/endpoints.h"
#include "net/url.h"

namespace corvalith::commands::analytics {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::analytics";

struct SessionRequest {
  std::string session_id;
};

const rec::Record<SessionRequest>& record_of(const SessionRequest*) {
  static const rec::Record<SessionRequest> r("SessionRequest",
                                             {
                                                 rec::required("sessionId", &SessionRequest::session_id),
                                             });
  return r;
}

// The two session calls differ only in their path and their log texts.
struct SessionTexts {
  std::string_view path, first, success, transport, status;
};

const SessionTexts& texts(SessionCall which) {
  static const SessionTexts heartbeat{"/api/playercount/heartbeat", "Sending heartbeat for session: {}",
                                      "Heartbeat sent successfully for session: {}", "Heartbeat request failed: {}",
                                      "Heartbeat failed with status {}: {}"};
  static const SessionTexts end{"/api/playercount/disconnect", "Ending session: {}", "Session ended successfully: {}",
                                "End session request failed: {}", "End session failed with status {}: {}"};
  return which == SessionCall::Heartbeat ? heartbeat : end;
}

bool success(long status) { return status >= 200 && status <= 299; }

// A body as text for a message; bytes that are not UTF-8 become U+FFFD.
std::string body_text(const std::string& body) { return fs::display(std::filesystem::path(body)); }

const std::vector<net::Header> kAcceptJson = {{"Accept", "application/json"}};

// What an answer of the maker's API may hold: the relay hands the page documents, a session
// call only shows the body of a refusal.
constexpr uint64_t kMaxRelayAnswer = 8u << 20;
constexpr uint64_t kMaxSessionAnswer = 64u << 10;

// The relay's request: its redirects stay under the API base, so a page's body never goes
// elsewhere.
net::HttpRequest relay_request(std::string url, std::optional<std::string> body) {
  net::HttpRequest r;
  r.url = std::move(url);
  r.headers = kAcceptJson;
  if (body) {
    r.method = "POST";
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(body);
  }
  r.redirects_within = net::base_url(net::Endpoint::MakerApi);
  r.max_body = kMaxRelayAnswer;
  return r;
}

}  // namespace

Status send_session(SessionCall which, const std::string& session_id, const net::HttpClientConfig& preset) {
  const SessionTexts& t = texts(which);
  log::debug(kTarget, "{}", fmt::format(fmt::runtime(t.first), log::cut(session_id)));
  CV_ASSIGN(auto client, net::build_http_client(preset));
  const std::string body = to_compact(rec::write(SessionRequest{session_id}));
  auto reply = client->send(net::bounded_json_post(net::Endpoint::MakerApi, t.path, body, kMaxSessionAnswer));
  if (!reply.ok()) {
    log::error(kTarget, "{}", fmt::format(fmt::runtime(t.transport), reply.error->text));
    return fail("Request failed: {}", reply.error->text);
  }
  if (success(reply.response.status)) {
    log::debug(kTarget, "{}", fmt::format(fmt::runtime(t.success), log::cut(session_id)));
    return {};
  }
  const std::string status = net::status_text(reply.response.status);
  const std::string text = body_text(reply.response.body);
  log::error(kTarget, "{}", fmt::format(fmt::runtime(t.status), status, log::cut(text)));
  return fail("Server returned {}: {}", status, text);
}

Result<std::string> relay_target(std::string_view url) {
  const std::string base_text = net::base_url(net::Endpoint::MakerApi);
  auto refused = [&] {
    return fail("Request failed: the address is outside the launcher's API ({}), so it was not requested", base_text);
  };
  auto target = net::parse_url(url);
  if (!target.ok() || !net::url_within(target->url, base_text)) return refused();
  return target->url;
}

namespace {

// One relayed request: the refusal, the transport failure or a status outside 2xx end it
// with their log line ("API fetch ..." or "API POST ..."); a success answers the body.
Result<std::string> relay(const std::string& url, std::string_view verb, std::optional<std::string> body,
                          const net::HttpClientConfig& preset) {
  auto target = relay_target(url);
  if (!target.ok()) {
    log::warn(kTarget, "API {} refused for {}: not under the API base", verb, log::cut(url));
    return std::move(target).take_error();
  }
  CV_ASSIGN(auto client, net::build_http_client(preset));
  auto reply = client->send(relay_request(std::move(*target), std::move(body)));
  if (!reply.ok()) {
    log::error(kTarget, "API {} failed for {}: {}", verb, log::cut(url), reply.error->text);
    return fail("Request failed: {}", reply.error->text);
  }
  if (!success(reply.response.status)) {
    const std::string status = net::status_text(reply.response.status);
    const std::string text = body_text(reply.response.body);
    log::error(kTarget, "API {} failed with status {} for {}: {}", verb, status, log::cut(url), log::cut(text));
    return fail("Server returned {}: {}", status, text);
  }
  return std::move(reply.response.body);
}

}  // namespace

Result<std::string> fetch_api(const std::string& url, const net::HttpClientConfig& preset) {
  log::debug(kTarget, "Fetching API: {}", log::cut(url));
  CV_ASSIGN(std::string text, relay(url, "fetch", std::nullopt, preset));
  // Objects' keys in byte order, a repeated key's last value; written without a tree, since
  // an answer may be megabytes and several may be under way.
  auto doc = compact_sorted(text);
  std::string().swap(text);
  if (!doc.ok()) {
    log::error(kTarget, "Failed to parse JSON from {}: {}", log::cut(url), doc.error());
    return fail("Failed to parse JSON: {}", doc.error());
  }
  log::debug(kTarget, "API fetch successful for {}", log::cut(url));
  return doc;
}

Result<std::string> post_api(const std::string& url, const Json& body, const net::HttpClientConfig& preset) {
  log::debug(kTarget, "POST API: {}", log::cut(url));
  CV_ASSIGN(std::string text, relay(url, "POST", to_compact(Value(body)), preset));
  auto doc = compact_sorted(text);
  std::string().swap(text);
  log::debug(kTarget, "API POST successful for {}", log::cut(url));
  return doc.ok() ? std::move(doc).value() : std::string("{}");
}

}  // namespace corvalith::commands::analytics
