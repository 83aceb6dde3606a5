/*
 * Checks how interface files packed into the program are found, unpacked and served. The first
 * tests build small tables in memory with TestTable, pass them to an AssetServer with the built-in
 * policy, and examine the body, type and headers of its answers. The last ones read the table
 * linked into the program and compare it with the folder it was packed from. An AssetTable holds
 * only pointers into storage owned elsewhere, so a TestTable has to outlive the server that uses
 * it.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "shell/asset_server.h"
#include "shell/config.h"
#include "support/log_capture.h"
#include "test_env.h"
#include "test_paths.h"

namespace corvalith::shell {
namespace {

namespace stdfs = std::filesystem;

// The size goes in as the capacity of the buffer and comes back as the length written, which is
// why the string is cut afterwards.
std::string brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table built in the test, the way the embedder lays it out.
struct TestTable {
  // This vector and the ones below own what the table points to. A copy of the struct would carry
  // a table that still points into the original, so instances are built in place and not copied.
  std::vector<std::string> keys;
  std::string blob;
  std::vector<EmbeddedAsset> entries;
  std::vector<int32_t> slots;
  std::vector<std::string> hash_texts;
  std::vector<std::string_view> hashes;
  AssetTable table{};

  TestTable(const std::vector<std::pair<std::string, std::string>>& files,
            const std::vector<std::string>& script_hashes = {}) {
    keys.reserve(files.size());
    // Offset and packed length of each file in the blob: if the first packs to 10 bytes, the
    // second starts at offset 10.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const auto& [key, data] : files) {
      keys.push_back(key);
      const std::string packed = brotli(data);
      spans.emplace_back(blob.size(), packed.size());
      blob += packed;
    }
    for (size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], spans[i].first, spans[i].second});
    uint64_t seed = 0;
    slots.assign(64, -1);
    // Tries seeds until every key falls into a slot of its own, as the slots have no room for
    // collisions. The mask 63 works as a remainder because there are 64 slots. Two equal keys, or
    // more than 64 keys, would keep this loop running forever.
    for (;; ++seed) {
      std::fill(slots.begin(), slots.end(), -1);
      bool ok = true;
      for (size_t i = 0; i < keys.size() && ok; ++i) {
        auto& s = slots[asset_hash(keys[i], seed) & 63];
        if (s != -1) ok = false;
        s = static_cast<int32_t>(i);
      }
      if (ok) break;
    }
    // All texts are copied before any view is taken, because growing the vector afterwards could
    // move short strings and leave the views dangling.
    hash_texts = script_hashes;
    for (const auto& h : hash_texts) hashes.push_back(h);
    table = AssetTable{entries.data(), entries.size(), slots.data(), slots.size(), seed,
                       reinterpret_cast<const unsigned char*>(blob.data()), hashes.data(),
                       hashes.size(), nullptr, 0, nullptr, 0, false};
  }
};

// Only the eight signature bytes are real PNG, which is enough for a type judged by content.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-picture";
// Two style elements, so that a nonce for each element can be told from one nonce for the whole
// page.
const std::string kPage =
    "<html><head><style nonce=\"__CORVALITH_STYLE_NONCE__\">a{}</style>"
    "<style nonce=\"__CORVALITH_STYLE_NONCE__\">b{}</style></head></html>";

// A directive missing from the policy gives an empty list, so callers fail in their comparison and
// need no separate check.
std::vector<std::string> sources_of(const std::string& csp, const std::string& directive) {
  for (const auto& [name, sources] : parse_csp(csp))
    if (name == directive) return sources;
  return {};
}

// Only decimal nonces match. A placeholder left in the page is not counted, so the number of
// results also shows whether each one was replaced.
std::vector<std::string> nonces_in(const std::string& body) {
  std::vector<std::string> out;
  std::regex re("nonce=\"([0-9]+)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(BuiltinPolicy, OnlyADevelopmentBuildListsThePlainHttpLocalService) {
  // Lifts the plain http loopback addresses that the test program sets by default; they would
  // otherwise end up in the policy examined here.
  testing::CompiledEndpoints compiled;
  const std::string csp = builtin_config().csp;
  // The tests build as the release does (RelWithDebInfo) unless configured otherwise.
  EXPECT_EQ(csp.find("http://localhost:3001") == std::string::npos, release_build()) << csp;
  // "https:" does not contain "http:", since the s comes before the colon, so this search finds
  // plain http sources only.
  if (release_build()) EXPECT_EQ(csp.find("http:"), std::string::npos) << csp;
}

TEST(AssetServer, EntryPageCarriesTheRemoteBasesInForce) {
  testing::CompiledEndpoints compiled;
  const std::string page = R"(<html><head><meta name="corvalith-endpoints" content="__CORVALITH_ENDPOINTS__"></head></html>)";
  TestTable t({{"/index.html", page}});
  {
    AssetServer server(t.table, builtin_config().csp, kOrigin);
    const auto r = server.answer("/");
    // The addresses are JSON inside an HTML attribute, so their quotes have to be escaped; a bare
    // one would end the attribute early.
    EXPECT_NE(r.body.find(R"(content="{&quot;api&quot;:&quot;https://)"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("__CORVALITH_ENDPOINTS__"), std::string::npos);
  }
  // A mirror chosen by environment reaches the page and its policy; the compiled policy stays.
  testing::ScopedEnv api("CORVALITH_API_URL", "http://127.0.0.1:4567/");
  testing::ScopedEnv files("CORVALITH_FILES_URL", "https://files.test:8443");
  // Read after both variables are set, because the policy takes its addresses from the environment
  // in force at the time of the call.
  const std::string csp = builtin_config().csp;
  AssetServer server(t.table, csp, kOrigin);
  const auto r = server.answer("/index.html");
  // The slash at the end of the API address given above is gone here, so the page can append paths
  // that begin with one.
  EXPECT_NE(r.body.find(R"({&quot;api&quot;:&quot;http://127.0.0.1:4567&quot;,&quot;files&quot;:&quot;https://files.test:8443&quot;})"),
            std::string::npos)
      << r.body;
  for (const char* directive : {"connect-src", "img-src"}) {
    const auto sources = sources_of(csp, directive);
    EXPECT_NE(std::find(sources.begin(), sources.end(), "http://127.0.0.1:4567"), sources.end()) << directive;
    EXPECT_NE(std::find(sources.begin(), sources.end(), "https://files.test:8443"), sources.end()) << directive;
  }
}

TEST(AssetServer, EntryPageGetsFreshNoncesAndThePolicy) {
  TestTable t({{"/index.html", kPage}, {"/assets/a.js", "x"}},
              {"'sha256-AAAA'", "'sha256-BBBB'"});
  AssetServer server(t.table, builtin_config().csp, kOrigin);
  const AssetResponse root = server.answer("/");
  const AssetResponse index = server.answer("/index.html");
  for (const auto* r : {&root, &index}) {
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->content_type, "text/html");
    ASSERT_NE(r->header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r->header("Access-Control-Allow-Origin"), "corvalith://localhost");
    ASSERT_NE(r->header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(r->body.find("__CORVALITH"), std::string::npos);
  }
  const auto n1 = nonces_in(root.body), n2 = nonces_in(index.body);
  ASSERT_EQ(n1.size(), 2u);
  ASSERT_EQ(n2.size(), 2u);
  // Nonces differ between the elements of one page and also between two answers; a value computed
  // once for the server would fail the second check.
  EXPECT_NE(n1[0], n1[1]);
  EXPECT_NE(n1[0], n2[0]);
  const std::string csp = *root.header("Content-Security-Policy");
  const auto style = sources_of(csp, "style-src");
  // The sources already in the policy come first, followed by the nonces in the order of their
  // elements in the page.
  const std::vector<std::string> expected_style = {"'self'", "'unsafe-inline'", "'nonce-" + n1[0] + "'", "'nonce-" + n1[1] + "'"};
  EXPECT_EQ(style, expected_style);
  const std::vector<std::string> expected_script = {"'self'", "'sha256-AAAA'", "'sha256-BBBB'"};
  EXPECT_EQ(sources_of(csp, "script-src"), expected_script);
  EXPECT_EQ(sources_of(csp, "default-src"), std::vector<std::string>{"'self'"});
}

TEST(AssetServer, FallbacksAnswerTheEntryPageAndSayWhy) {
  TestTable t({{"/index.html", kPage},
               {"/about.html", "<p>about</p>"},
               {"/docs/index.html", "<p>docs</p>"},
               {"/Corvalith Logo.png", kPng}});
  AssetServer server(t.table, builtin_config().csp, kOrigin);
  test::LogCapture logs;
  // The cases walk through the fallbacks: the name with .html added, index.html inside a folder of
  // that name, and at last the entry page. "/docs/" loses its slash before the lookup, so the log
  // names "/docs". A null log line marks a file found directly.
  struct Case {
    const char* request;
    std::string body_part;
    const char* type;
    const char* log_line;
  } cases[] = {
      {"/about", "about", "text/html", "Asset `/about` not found; fallback to /about.html"},
      {"/docs/", "docs", "text/html", "Asset `/docs` not found; fallback to /docs/index.html"},
      {"/settings", "<style", "text/html", "Asset `/settings` not found; fallback to index.html"},
      // The type follows the file actually served, not the name asked for.
      {"/missing.svg", "<style", "text/html", "Asset `/missing.svg` not found; fallback to index.html"},
      {"/missing.js?v=1#top", "<style", "text/html", "Asset `/missing.js` not found; fallback to index.html"},
      {"/Corvalith%20Logo.png", "rest-of-picture", "image/png", nullptr},
      {"/Corvalith%20Logo.png?x=%FF", "rest-of-picture", "image/png", nullptr},
  };
  for (const auto& c : cases) {
    const AssetResponse r = server.answer(c.request);
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.request;
    EXPECT_EQ(r.content_type, c.type) << c.request;
    if (c.log_line) EXPECT_TRUE(logs.has(c.log_line)) << c.log_line;
  }
  // The policy goes with the entry page even when it is reached by fallback, while a picture is
  // sent without one.
  EXPECT_EQ(server.answer("/settings").header("Content-Security-Policy") != nullptr, true);
  EXPECT_EQ(server.answer("/Corvalith%20Logo.png").header("Content-Security-Policy"), nullptr);
}

TEST(AssetServer, MissingEntryPageIs500) {
  TestTable t(std::vector<std::pair<std::string, std::string>>{{"/other.txt", "x"}});
  AssetServer server(t.table, builtin_config().csp, kOrigin);
  // With no entry page the last fallback has nothing to serve, so the answer is an error in plain
  // text. The body names the decoded key, with a space in place of %20.
  const AssetResponse r = server.answer("/nothing%20here");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.body, "asset not found: /nothing here");
}

TEST(AssetServer, KeysAreDecodedOnce) {
  EXPECT_EQ(asset_key(""), "/index.html");
  EXPECT_EQ(asset_key("/"), "/index.html");
  // The query and the fragment are not part of the key.
  EXPECT_EQ(asset_key("/a%20b.png?q#f"), "/a b.png");
  EXPECT_EQ(asset_key("/x/"), "/x");
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD. The expected literal
  // is split because the "a" would otherwise be read as another hexadecimal digit of the escape
  // before it.
  EXPECT_EQ(asset_key("/%FFa"), "/\xEF\xBF\xBD" "a");
  // An incomplete escape stays as written.
  EXPECT_EQ(asset_key("/%2"), "/%2");
  EXPECT_EQ(asset_key("/%C3%A9"), "/\xC3\xA9");
}

TEST(AssetServer, ContentTypes) {
  // A known extension decides, whatever its letter case. The bytes matter only without one:
  // "/a.dat" holding a PNG signature is a picture, while "/a.unknown" holding "x" falls back to
  // text/html.
  const std::pair<std::pair<const char*, std::string>, const char*> cases[] = {
      {{"/a.css", "x"}, "text/css"},
      {{"/a.js", "x"}, "text/javascript"},
      {{"/a.json", "{}"}, "application/json"},
      {{"/a.svg", kPng}, "image/svg+xml"},  // never judged by its bytes
      {{"/a.ico", "x"}, "image/vnd.microsoft.icon"},
      {{"/a.txt", "x"}, "text/plain"},
      {{"/a.bin", "x"}, "application/octet-stream"},
      {{"/a.woff2", "x"}, "font/woff2"},
      {{"/a.wasm", "x"}, "application/wasm"},
      {{"/a.webp", "x"}, "image/webp"},
      {{"/a.map", "x"}, "application/json"},
      {{"/a.dat", kPng}, "image/png"},
      {{"/noext", "x"}, "text/html"},
      {{"/a.unknown", "x"}, "text/html"},
      {{"/a.JS", "x"}, "text/javascript"},
  };
  for (const auto& [in, type] : cases) EXPECT_EQ(content_type_for(in.first, in.second), type) << in.first;
}

// ---- the table linked into the program ----

stdfs::path ui_source_dir(const AssetTable& t) {
  // The project root lies two levels above the test data folder. The macro must not end in a
  // slash, since parent_path would then remove only that slash. The placeholder flag tells which
  // folder the linked table was packed from.
  const stdfs::path root = stdfs::path(CORVALITH_TEST_DATA_DIR).parent_path().parent_path();
  return t.placeholder ? root / "tools/ui_placeholder" : root / "ui/dist";
}

std::string read_all(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256_b64(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // The 32 digest bytes become 44 characters, and EVP_EncodeBlock adds a NUL that its return value
  // does not count, so 45 of the 64 bytes are used.
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

TEST(EmbeddedAssets, EveryInterfaceFileIsThereAndRoundTrips) {
  const AssetTable& t = embedded_table();
  const stdfs::path dir = ui_source_dir(t);
  size_t files = 0;
  std::vector<std::pair<std::string, std::string>> js;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + stdfs::relative(e.path(), dir).generic_string();
    const EmbeddedAsset* a = find_asset(t, key);
    ASSERT_NE(a, nullptr) << key;
    auto bytes = decompress(t, *a);
    ASSERT_TRUE(bytes.has_value()) << key;
    const std::string original = read_all(e.path());
    // Pages are only checked for markup, so a packed page may differ from its source; every other
    // file has to match byte for byte.
    if (key.ends_with(".html")) {
      EXPECT_NE(bytes->find("<"), std::string::npos);
    } else {
      EXPECT_EQ(*bytes, original) << key;
    }
    if (key.ends_with(".js")) js.emplace_back(key, sha256_b64(original));
  }
  // Each file on disk was found above, so equal counts mean that the table holds no extra entries.
  EXPECT_EQ(t.count, files);
  EXPECT_EQ(find_asset(t, "/no/such/file"), nullptr);

  // The hashes are compared by index, so this order has to match the table's, which ignores case:
  // "/a.js" comes before "/B.js", although plain byte order would put the capital first.
  std::sort(js.begin(), js.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [](char x, char y) { return std::tolower(x) < std::tolower(y); });
  });
  ASSERT_EQ(t.script_hash_count, js.size());
  for (size_t i = 0; i < js.size(); ++i) {
    EXPECT_EQ(t.script_hashes[i], js[i].second) << js[i].first;
    // The quoted prefix takes 8 characters, the base64 text 44 and the closing quote 1, which
    // makes 53.
    EXPECT_EQ(t.script_hashes[i].size(), 53u);
  }

  // The served policy carries every one of them after 'self'.
  AssetServer server(t, builtin_config().csp, kOrigin);
  const AssetResponse page = server.answer("/");
  ASSERT_NE(page.header("Content-Security-Policy"), nullptr);
  const auto script = sources_of(*page.header("Content-Security-Policy"), "script-src");
  // An ASSERT, because the loop below indexes the list up to this size.
  ASSERT_EQ(script.size(), js.size() + 1);
  EXPECT_EQ(script[0], "'self'");
  for (size_t i = 0; i < js.size(); ++i) EXPECT_EQ(script[i + 1], js[i].second);
}

TEST(EmbeddedAssets, IconsAreThePicturesOfTheirSizes) {
  const AssetTable& t = embedded_table();
  // A PNG starts with 8 signature bytes, then the length and the name of its first chunk, 4 bytes
  // each. The width therefore sits at offset 16 and the height at 20, both big-endian.
  auto png_size = [](std::string_view png) {
    auto be32 = [&](size_t at) {
      // Each byte passes through uint8_t first, since a signed char of 0x80 or more would spread
      // its sign into the higher bits. The width 512 is stored as 00 00 02 00.
      return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
             (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    return std::make_pair(be32(16), be32(20));
  };
  const auto app = resource(t, "app_icon");
  const auto tray = resource(t, "tray_icon");
  // More than 24 bytes guarantees that both size fields, which end at offset 23, can be read.
  ASSERT_GT(app.size(), 24u);
  ASSERT_GT(tray.size(), 24u);
  // The name has no extension, so the type here comes from the bytes alone.
  EXPECT_EQ(content_type_for("/x", app), "image/png");
  EXPECT_EQ(png_size(app), std::make_pair(512u, 512u));
  EXPECT_EQ(png_size(tray), std::make_pair(64u, 64u));
}

}  // namespace
}  // namespace corvalith::shell
