/*
 * Carries out the update steps: check asks the endpoints for a release and builds an Offer,
 * download fetches the offered package into memory, and install verifies it before the platform
 * installer gets it. The caller passes the Offer from step to step; between calls nothing is kept
 * here but the record tables, which are built once. Feed bodies are parsed and then read through
 * those tables, and failures come back as error texts. Downloaded bytes stay unverified until
 * install.
 */
#include "shell/updater/updater.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log.h"
#include "core/record.h"
#include "core/time.h"
#include "net/http_presets.h"
#include "platform/platform.h"
#include "shell/updater/minisign.h"

namespace corvalith::shell::updater {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::shell::updater";

std::string user_agent() { return std::string("corvalith-updater/") + CORVALITH_VERSION; }

// Moving past the inserted text keeps a replacement that itself contains the searched text from
// being scanned again, which could loop forever.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

std::string percent_encode(std::string_view s) {
  std::string out;
  // Unsigned matters: isalnum must not be given negative values, and a byte above 127 must print
  // as two hex digits. 1.0.0+5 becomes 1.0.0%2B5.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

bool is_https(std::string_view url) { return ascii::istarts_with(url, "https://"); }

bool success(long status) { return status >= 200 && status <= 299; }

// The feed's date, normalised to UTC.
struct PubDate {
  Result<std::string> read(const jr::Node& n) const {
    CV_ASSIGN(std::string text, jr::read_string(n));
    auto t = time::parse_rfc3339(text);
    if (!t) return fail("invalid value for `pub_date`: {}", t.error());
    return time::to_rfc3339(*t);
  }
  Json write(const std::string& text) const { return Json(text); }
};

}  // namespace

// The parameter has no name and is not read; its type alone selects this overload. The static is
// built on the first call and shared afterwards.
const rec::Record<PlatformEntry>& record_of(const PlatformEntry*) {
  static const rec::Record<PlatformEntry> r("ReleaseManifestPlatform",
                                            {
                                                rec::required("url", &PlatformEntry::url),
                                                rec::required("signature", &PlatformEntry::signature),
                                            });
  return r;
}

namespace {

const rec::Record<RemoteRelease>& release_record() {
  static const rec::Record<RemoteRelease> r(
      "RemoteRelease", {
                           rec::custom<RemoteRelease>("version", rec::Mode::Required,
                                                      [](const jr::Node& n, RemoteRelease& rel) -> Status {
                                                        CV_ASSIGN(rel.version_text, jr::read_string(n));
                                                        auto v = parse_semver(rel.version_text);
                                                        if (!v) return Error{jr::at(n, v.error())};
                                                        rel.version = std::move(*v);
                                                        return {};
                                                      }),
                           rec::optional("notes", &RemoteRelease::notes),
                           rec::optional("pub_date", &RemoteRelease::pub_date, PubDate{}),
                           rec::optional("platforms", &RemoteRelease::platforms),
                           rec::optional("url", &RemoteRelease::url),
                           rec::optional("signature", &RemoteRelease::signature),
                       });
  return r;
}

std::string request_error_text(const net::HttpError& e, std::string_view url) {
  if (e.kind == net::HttpErrorKind::Decode) return "error decoding response body";
  return fmt::format("error sending request for url ({})", url);
}

Result<std::unique_ptr<net::HttpClient>> client_for(std::optional<std::chrono::milliseconds> timeout) {
  net::HttpClientConfig cfg = net::client_preset(net::ClientPreset::Update);
  if (timeout) cfg.timeout = *timeout;
  return net::build_http_client(cfg);
}

}  // namespace

Result<RemoteRelease> read_release(const jr::Node& manifest) {
  CV_ASSIGN(RemoteRelease rel, release_record().read(manifest));
  // With platforms present the flat fields are not required. Without it both must be there: check
  // dereferences url and signature on the strength of this test.
  if (!rel.platforms) {
    if (!rel.url) return fail("the `url` field was not set on the updater response");
    if (!rel.signature) return fail("the `signature` field was not set on the updater response");
  }
  return rel;
}

std::string fill_endpoint(std::string_view templ, const Settings& s) {
  std::string url(templ);
  // The version is encoded because it can hold a plus sign, which a query may read as a blank;
  // target and arch go in unchanged.
  const std::string version = percent_encode(s.current_version);
  for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"target", s.target},
                             {"arch", s.arch},
                             {"current_version", version}}) {
    // In a format string a doubled brace prints one, so this pattern yields {{target}}; the next
    // line finds the same placeholder written as %7B%7Btarget%7D%7D.
    replace_all(url, fmt::format("{{{{{}}}}}", name), value);
    replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return url;
}

Result<std::optional<Offer>> check(const Settings& s) {
  CV_ASSIGN(SemVer current, parse_semver(s.current_version));
  CV_ASSIGN(auto client, client_for(s.timeout));

  std::optional<std::string> kept;
  std::optional<RemoteRelease> release;
  Json raw;
  // Endpoints are tried in order, and the first readable release ends the search even if it turns
  // out not to be newer. A transport error, a bad status or an unreadable body moves on to the
  // next one.
  for (const auto& templ : s.endpoints) {
    const std::string url = fill_endpoint(templ, s);
    // Tested after filling in, on the address that is really requested. One such endpoint ends the
    // whole check instead of being skipped.
    if (!is_https(url)) return fail("The configured updater endpoint must use a secure protocol like `https`.");

    std::vector<net::Header> headers = {{"Accept", "application/json"}, {"User-Agent", user_agent()}};
    headers.insert(headers.end(), s.headers.begin(), s.headers.end());
    const net::HttpReply reply = client->get(url, headers);
    if (!reply.ok()) {
      kept = request_error_text(*reply.error, url);
      log::error(kTarget, "failed to check for updates: {}", *kept);
      continue;
    }
    // Must come before the success test, since 204 lies within 200 to 299 and has no body to
    // parse. It is a final answer: later endpoints are not asked.
    if (reply.response.status == 204) return std::optional<Offer>();
    if (!success(reply.response.status)) {
      log::error(kTarget, "update endpoint did not respond with a successful status code");
      continue;
    }
    auto tree = jr::parse(reply.response.body);
    // The first error is carried forward: a parse failure becomes the error of read and then of
    // whole, so one test below covers all three steps.
    Result<RemoteRelease> read = tree ? read_release(**tree) : Result<RemoteRelease>(Error{tree.error()});
    // The whole feed goes to the page: a value nested beyond the limit refuses it.
    Result<Json> whole = read ? jr::read_json(**tree) : Result<Json>(Error{read.error()});
    if (!whole) {
      kept = whole.error();
      log::error(kTarget, "failed to deserialize update response: {}", *kept);
      continue;
    }
    if (log::enabled(log::Level::Debug)) log::debug(kTarget, "update response: {}", to_compact(*whole));
    release = std::move(*read);
    raw = std::move(*whole);
    break;
  }
  // A bad status leaves kept alone, so the text comes from the latest transport or reading error;
  // the fallback serves when there was none, for example with no endpoints at all.
  if (!release) return fail(kept.value_or("Could not fetch a valid release JSON from the remote"));
  // Build text does not count: 1.2.0+2 against a running 1.2.0+1 compares as 0 and gives no offer.
  if (compare(release->version, current) <= 0) return std::optional<Offer>();

  Offer offer;
  offer.version = release->version_text;
  offer.current_version = s.current_version;
  offer.date = release->pub_date;
  offer.body = release->notes;
  offer.raw_json = std::move(raw);
  if (release->platforms) {
    const std::string key = s.target + "-" + s.arch;
    auto it = release->platforms->find(key);
    if (it == release->platforms->end())
      return fail("the platform `{}` was not found on the response `platforms` object", key);
    offer.download_url = it->second.url;
    offer.signature = it->second.signature;
  } else {
    offer.download_url = *release->url;
    offer.signature = *release->signature;
  }
  return std::optional<Offer>(std::move(offer));
}

Result<std::string> download(const Offer& offer, const DownloadOptions& options, const EventSink& on_event) {
  if (!is_https(offer.download_url)) return fail("The update package address must use a secure protocol like `https`.");
  CV_ASSIGN(auto client, client_for(options.timeout));
  net::HttpRequest req;
  req.url = offer.download_url;
  req.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent()}};
  req.headers.insert(req.headers.end(), options.headers.begin(), options.headers.end());

  std::string data;
  net::StreamHandlers h;
  h.on_head = [&](const net::HttpResponse& head) {
    // Leaving before the event keeps Started from being reported for an error answer; the status
    // is turned into an error text after the stream.
    if (!success(head.status)) return false;
    Json started = {{"event", "Started"}, {"data", Json::object()}};
    if (auto len = head.content_length()) {
      started["data"]["contentLength"] = *len;
      // Reserve only what a sane package needs; the length is the server's word.
      data.reserve(static_cast<size_t>(std::min<uint64_t>(*len, 512u << 20)));
    }
    on_event(started);
    return true;
  };
  h.on_chunk = [&](std::string_view chunk) {
    data.append(chunk);
    on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    return true;
  };
  const net::HttpReply reply = client->stream(req, h);
  if (!reply.ok()) return fail(request_error_text(*reply.error, req.url));
  if (!success(reply.response.status))
    return fail("Download request failed with status: {}", net::status_text(reply.response.status));
  on_event(Json{{"event", "Finished"}});
  return data;
}

Status install(const Offer& offer, std::string_view package, std::string_view pubkey,
               const std::filesystem::path& program, const std::vector<std::string>& program_args) {
  // Must stay first and check the same bytes that are passed on; CV_TRY returns a failure from
  // here, so install_update is not reached.
  CV_TRY(verify_package(pubkey, offer.signature, package));
  return platform::install_update(package, platform::UpdateInstall{program, program_args});
}

}  // namespace corvalith::shell::updater
