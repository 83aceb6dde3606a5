/*
 * Runs the update check against a local TLS server that plays the release feed and looks at the
 * three outcomes: an offer, no offer, or an error text. A test routes a reply on the feed path,
 * calls check() with settings whose endpoint template fills to that path, then reads the result. A
 * result that is ok but holds no value means that there is nothing newer. The request record of
 * the servers shows what was asked, which matters where a feed must be refused before or after
 * contact.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/updater/updater.h"
#include "support/fixture_server.h"
#include "support/tls_server.h"
#include "test_env.h"

namespace corvalith::shell::updater {
namespace {

using test::TlsReply;
using test::TlsServer;

// Must equal the endpoint template of settings() once linux and x86_64 are filled in; otherwise
// the check asks for a path without a route.
constexpr const char* kFeedPath = "/updates/linux-x86_64/latest.json";

// Two platforms are listed so that a test can tell whether the right entry was picked. `extra`
// lands after the `platforms` object and before the last brace, so it must start with a comma, as
// in `,"extra":[]`.
std::string manifest(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-11-02T10:00:00+01:00",)"
         R"("platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p","signature":"c2ln"},)"
         R"("windows-x86_64":{"url":"https://127.0.0.1/w","signature":"d2lu"}})" + extra + "}";
}

class UpdateCheck : public ::testing::Test {
 protected:
  // Target and architecture are fixed rather than taken from the host, so the expected path and
  // platform key are the same on every machine. The running version 2.2.0 is what the versions in
  // the cases are measured against.
  Settings settings() const {
    Settings s;
    s.endpoints = {server_.base_url() + "/updates/{{target}}-{{arch}}/latest.json"};
    s.current_version = "2.2.0";
    s.target = "linux";
    s.arch = "x86_64";
    return s;
  }
  TlsServer server_;
  // The server's certificate comes from a test CA, so the HTTPS client has to be pointed at that
  // CA before a test makes a request.
  testing::ScopedEnv ca_{"SSL_CERT_FILE", TlsServer::ca_file()};
};

TEST_F(UpdateCheck, NewerReleaseIsOfferedWithThePlatformsPackage) {
  server_.route(kFeedPath, {200, manifest("2.3.0")});
  auto r = check(settings());
  ASSERT_TRUE(r.ok()) << r.error();
  // The outer result tells whether the check worked, the inner optional whether there is an offer;
  // hence the double dereference below.
  ASSERT_TRUE(r->has_value());
  const Offer& o = **r;
  EXPECT_EQ(o.version, "2.3.0");
  EXPECT_EQ(o.current_version, "2.2.0");
  // The manifest says 10:00 at +01:00, which is 09:00 in UTC.
  EXPECT_EQ(o.date, "2026-11-02T09:00:00Z");
  EXPECT_EQ(o.body, "Fixes");
  EXPECT_EQ(o.download_url, "https://127.0.0.1/p");
  EXPECT_EQ(o.signature, "c2ln");
  // The raw manifest is kept whole, with the entries of platforms that were not chosen.
  EXPECT_EQ(o.raw_json["platforms"]["windows-x86_64"]["url"], "https://127.0.0.1/w");

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["accept"], "application/json");
  EXPECT_TRUE(reqs[0].headers["user-agent"].starts_with("corvalith-updater/"));
}

// Without a `platforms` object, the address and signature are taken from the top level. The absent
// `pub_date` and `notes` give empty optionals, not errors.
TEST_F(UpdateCheck, FlatManifestCarriesItsOwnPackage) {
  server_.route(kFeedPath, {200, R"({"version":"3.0.0-rc.1","url":"https://h/u","signature":"s"})"});
  auto r = check(settings());
  ASSERT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "null" : r.error());
  EXPECT_EQ((*r)->download_url, "https://h/u");
  EXPECT_FALSE((*r)->date.has_value());
  EXPECT_FALSE((*r)->body.has_value());
}

// None of these versions ranks above 2.2.0, and none is an error. A pre-release ranks below its
// release, so 2.2.0-beta.1 is older than the running 2.2.0.
TEST_F(UpdateCheck, NoUpdate) {
  struct Case {
    const char* name;
    TlsReply reply;
  } cases[] = {
      {"204", {204, ""}},
      {"equal version", {200, manifest("2.2.0")}},
      {"older version", {200, manifest("2.1.9")}},
      {"pre-release of the running version", {200, manifest("2.2.0-beta.1")}},
      // An equal version answers null even when our platform is missing.
      {"equal without our platform", {200, R"({"version":"2.2.0","platforms":{}})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Routes the same path anew, so each case depends on the latest reply taking the place of the
    // one before.
    server_.route(kFeedPath, c.reply);
    auto r = check(settings());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value());
  }
}

// In the 500 case the body is a valid manifest of a much newer version, so that only the status
// can cause the failure. The cases on missing fields use a newer version, because an equal one
// would answer with no update before the package is looked at.
TEST_F(UpdateCheck, Failures) {
  struct Case {
    const char* name;
    TlsReply reply;
    std::string text;  // the start of the error
  } cases[] = {
      {"404", {404, "not here"}, "Could not fetch a valid release JSON from the remote"},
      {"500", {500, manifest("9.0.0")}, "Could not fetch a valid release JSON from the remote"},
      {"no version", {200, R"({"notes":"x","url":"u","signature":"s"})"}, "missing field `version`"},
      {"version not semantic", {200, R"({"version":"2.3","url":"u","signature":"s"})"},
       "invalid semantic version `2.3`"},
      {"not JSON", {200, "<html>"}, "expected value"},
      {"pub_date not RFC 3339", {200, R"({"version":"2.3.0","pub_date":"2 November 2026","url":"u","signature":"s"})"},
       "invalid value for `pub_date`: "},
      {"platform key missing", {200, R"({"version":"2.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"},
       "the platform `linux-x86_64` was not found on the response `platforms` object"},
      {"flat without url", {200, R"({"version":"2.3.0","signature":"s"})"},
       "the `url` field was not set on the updater response"},
      {"flat without signature", {200, R"({"version":"2.3.0","url":"u"})"},
       "the `signature` field was not set on the updater response"},
      {"platform entry without signature", {200, R"({"version":"2.3.0","platforms":{"linux-x86_64":{"url":"u"}}})"},
       "missing field `signature`"},
      // Never read as another value: no re-parse without a limit.
      {"nested beyond the limit",
       {200, manifest("2.3.0", ",\"extra\":" + std::string(20000, '[') + std::string(20000, ']'))},
       "recursion limit exceeded at line 1 column "},
      {"pub_date out of range", {200, R"({"version":"2.3.0","pub_date":"2026-02-30T00:00:00Z","url":"u","signature":"s"})"},
       "invalid value for `pub_date`: input is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route(kFeedPath, c.reply);
    auto r = check(settings());
    ASSERT_FALSE(r.ok());
    // Only the start is compared, since some messages go on with details such as a column number.
    EXPECT_TRUE(r.error().starts_with(c.text)) << r.error();
  }
}

// Any date RFC 3339 can write is offered as the same instant in UTC, however far off.
TEST_F(UpdateCheck, FarDatesAreOfferedExactly) {
  // The offset can move the date: 01:00 at +01:00 becomes midnight UTC, still in year 0000. A
  // fraction of .5 is written as .500, while nine digits stay nine. The first element spells out
  // std::pair so that the list's type can be deduced; the braces after it convert to that type.
  for (auto [given, offered] : {std::pair{"2300-01-01T00:00:00Z", "2300-01-01T00:00:00Z"},
                                {"9999-12-31T23:59:59.999999999+00:00", "9999-12-31T23:59:59.999999999Z"},
                                {"0000-01-01T01:00:00.5+01:00", "0000-01-01T00:00:00.500Z"}}) {
    SCOPED_TRACE(given);
    server_.route(kFeedPath, {200, std::string(R"({"version":"2.3.0","pub_date":")") + given +
                                       R"(","url":"https://h/u","signature":"s"})"});
    auto r = check(settings());
    ASSERT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "null" : r.error());
    // An empty optional never equals a text, so a dropped date fails here too.
    EXPECT_EQ((*r)->date, offered);
  }
}

TEST_F(UpdateCheck, OnlyHttpsFeedsAreAsked) {
  Settings s = settings();
  // Only the scheme differs from the usual endpoint: host, port and path are those of the running
  // server.
  s.endpoints = {"http://127.0.0.1:" + std::to_string(server_.port()) + "/updates/{{target}}-{{arch}}/latest.json"};
  auto r = check(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_TRUE(server_.requests().empty());
}

// The first hop is HTTPS and passes the endpoint rule, so this covers the address that comes back
// from the server. The plain server holds a valid newer manifest: if the redirect were followed,
// the check would succeed and the test would fail.
TEST_F(UpdateCheck, RedirectToPlainHttpIsNotFollowed) {
  test::FixtureServer plain;
  plain.route(kFeedPath, test::Reply::json(manifest("2.3.0")));
  TlsReply moved{302, ""};
  moved.location = plain.url(kFeedPath);
  server_.route(kFeedPath, moved);
  auto r = check(settings());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("error sending request for url (")) << r.error();
  // The error alone would not show that the plain server was left alone; its count does.
  EXPECT_EQ(plain.count(kFeedPath), 0u);
}

TEST_F(UpdateCheck, UnreachableFeedNamesTheAddress) {
  Settings s = settings();
  {
    // The server lives only in this block. Its address is read while it runs, and its destruction
    // before check() leaves nobody listening there.
    TlsServer gone;
    s.endpoints = {gone.base_url() + "/latest.json"};
  }
  auto r = check(s);
  ASSERT_FALSE(r.ok());
  // The text is compared whole, so the address must appear exactly as configured and with no cause
  // added after it.
  EXPECT_EQ(r.error(), "error sending request for url (" + s.endpoints[0] + ")");
}

// Braces may be written as they are or as %7B and %7D, and both forms are filled. The inserted
// value is itself percent-encoded, in the path and in the query alike: `2.2.0+b 1` becomes
// `2.2.0%2Bb%201`, so the plus sign cannot be read as a space.
TEST(UpdateEndpoint, PlaceholdersPlainAndPercentEncoded) {
  Settings s;
  s.target = "linux";
  s.arch = "x86_64";
  s.current_version = "2.2.0+b 1";
  EXPECT_EQ(fill_endpoint("https://f/{{target}}-%7B%7Barch%7D%7D/{{current_version}}?v=%7B%7Bcurrent_version%7D%7D", s),
            "https://f/linux-x86_64/2.2.0%2Bb%201?v=2.2.0%2Bb%201");
}

}  // namespace
}  // namespace corvalith::shell::updater
