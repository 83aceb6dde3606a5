#include <curl/curl.h>
#include <gtest/gtest.h>

#include "net/system_proxy.h"
#include "test_env.h"

namespace corvalith::net {
namespace {

// GIO's answers as libcurl takes them: the first it can use, SOCKS 5 names resolved by the proxy.
TEST(SystemProxy, TheResolversAnswerAsLibcurlTakesIt) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"direct://"}, ""},
      {{}, ""},
      {{"http://proxy.lan:3128"}, "http://proxy.lan:3128"},
      {{"http://al%40ice:p%3Ass@proxy.lan:3128"}, "http://al%40ice:p%3Ass@proxy.lan:3128"},
      {{"https://proxy.lan:443"}, "https://proxy.lan:443"},
      {{"socks5://10.0.0.1:1080", "socks4a://10.0.0.1:1080", "socks4://10.0.0.1:1080"}, "socks5h://10.0.0.1:1080"},
      {{"socks://10.0.0.1:1080"}, "socks5h://10.0.0.1:1080"},
      {{"socks4a://10.0.0.1:1080"}, "socks4a://10.0.0.1:1080"},
      {{"ftp://odd:21", "http://second:8080"}, "http://second:8080"},
      {{"ftp://odd:21"}, ""},
      {{"direct://", "http://never:8080"}, ""},
  };
  for (const auto& [answers, expected] : cases)
    EXPECT_EQ(curl_proxy_for(answers), expected) << (answers.empty() ? "(none)" : answers.front());
}

// What a refusal names: the proxy's host and port, never who it is told the player is.
TEST(SystemProxy, TheAuthorityLeavesTheCredentialsOut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://alice:s3cret@127.0.0.1:8888", "127.0.0.1:8888"},
      {"http://a:b@c@proxy.lan:3128/", "proxy.lan:3128"},
      {"proxy.lan:3128", "proxy.lan:3128"},
      {"http://proxy.lan", "proxy.lan:1080"},
      {"https://proxy.lan", "proxy.lan:443"},
      {"socks5h://u:p@[::1]:1080", "[::1]:1080"},
      {"http://[::1]", "[::1]:1080"},
  };
  for (const auto& [proxy, expected] : cases) EXPECT_EQ(proxy_authority(proxy), expected) << proxy;
}

TEST(SystemProxy, ARefusalIsTheProxysOwnAnswer) {
  const ProxyRoute none;
  ProxyRoute tunnel{"127.0.0.1:8888", false};
  ProxyRoute forwarding{"127.0.0.1:8888", true};
  const std::vector<Header> forwarded = {{"Via", "1.1 host (tinyproxy/1.11.1)"}};
  const std::string refused = "The proxy 127.0.0.1:8888 refused the credentials";
  struct Case {
    const ProxyRoute& route;
    long connect_code;
    long status;
    std::vector<Header> head;
    bool refusal;
  };
  const std::vector<Case> cases = {
      {tunnel, 407, 0, {}, true},  {tunnel, 401, 0, {}, true},      {tunnel, 200, 401, {}, false},
      {tunnel, 200, 407, {}, false}, {forwarding, 0, 407, {}, true}, {forwarding, 0, 401, {}, true},
      {forwarding, 0, 401, forwarded, false}, {forwarding, 0, 200, {}, false},
      {none, 407, 407, {}, false},
  };
  for (const Case& c : cases) {
    auto text = proxy_refusal(c.route, c.connect_code, c.status, c.head);
    EXPECT_EQ(text.has_value(), c.refusal) << c.route.authority << " " << c.connect_code << " " << c.status;
    if (text) EXPECT_EQ(*text, refused);
  }
}

// Through the variables, libcurl picks the proxy; a request is taken as forwarded by it only
// where no_proxy surely leaves it to the proxy.
TEST(SystemProxy, TheVariablesRouteAsLibcurlReadsThem) {
  struct Case {
    std::optional<std::string> http, all, no_proxy;
    std::string url;
    std::string authority;
    bool forwards_plain;
  };
  const std::string proxy = "http://alice:pw@127.0.0.1:3128";
  const std::vector<Case> cases = {
      {proxy, {}, {}, "http://mirror.lan/x", "127.0.0.1:3128", true},
      {proxy, {}, "mirror.lan", "http://mirror.lan/x", "127.0.0.1:3128", false},
      {proxy, {}, ".lan", "http://mirror.lan/x", "127.0.0.1:3128", false},
      {proxy, {}, "LAN", "http://mirror.lan./x", "127.0.0.1:3128", false},
      {proxy, {}, "other.lan, rror.lan", "http://mirror.lan/x", "127.0.0.1:3128", true},
      {proxy, {}, "*", "http://mirror.lan/x", "127.0.0.1:3128", false},
      {proxy, {}, "10.0.0.0/8", "http://mirror.lan/x", "127.0.0.1:3128", false},
      {proxy, {}, {}, "https://mirror.lan/x", "", false},
      {{}, "socks5://p.lan:1080", {}, "https://mirror.lan/x", "p.lan:1080", false},
      {{}, "socks5://p.lan:1080", {}, "http://mirror.lan/x", "p.lan:1080", false},
  };
  for (const Case& c : cases) {
    corvalith::testing::ScopedEnv http("http_proxy", c.http), https("https_proxy", std::nullopt),
        https_upper("HTTPS_PROXY", std::nullopt), all("all_proxy", c.all), all_upper("ALL_PROXY", std::nullopt),
        no("no_proxy", c.no_proxy), no_upper("NO_PROXY", std::nullopt);
    CURL* easy = curl_easy_init();
    const ProxyRoute route = route_through_proxy(easy, c.url);
    curl_easy_cleanup(easy);
    EXPECT_EQ(route.authority, c.authority) << c.url << " " << c.no_proxy.value_or("");
    EXPECT_EQ(route.forwards_plain, c.forwards_plain) << c.url << " " << c.no_proxy.value_or("");
  }
}

}  // namespace
}  // namespace corvalith::net
