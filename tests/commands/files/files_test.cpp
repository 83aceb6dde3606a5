#include "commands/files/files.h"

#include <httplib.h>

#include "commands/settings/data_home.h"
#include "support/fixture_server.h"

namespace corvalith::commands::files {
namespace {

namespace stdfs = std::filesystem;

using test::Answer;

class FilesTest : public test::DataHome {
 protected:
  ~FilesTest() override { set_file_dialog(nullptr); }
};

TEST_F(FilesTest, ReadFileBytes) {
  write(home() / "skin.png", std::string("\x89PNG\x00\xff", 6));
  write(home() / "empty", "");
  EXPECT_EQ(call("read_file_bytes", Json{{"path", (home() / "skin.png").string()}}.dump()).json,
            "[137,80,78,71,0,255]");
  EXPECT_EQ(call("read_file_bytes", Json{{"path", (home() / "empty").string()}}.dump()).json, "[]");
  EXPECT_EQ(call("read_file_bytes", Json{{"path", (home() / "none").string()}}.dump()).error(),
            "File does not exist");
  EXPECT_TRUE(call("read_file_bytes", Json{{"path", home().string()}}.dump())
                  .error()
                  .starts_with("Failed to read file: Is a directory"));
}

TEST_F(FilesTest, FetchRemoteBytesOverLoopback) {
  test::FixtureServer server;
  server.route("/skin.png", test::Reply::ok(std::string("\x01\x02\xfe", 3), "image/png"));
  server.route("/missing", test::Reply::status_only(404));
  server.route("/teapot", test::Reply::status_only(418));
  server.route("/odd", test::Reply::status_only(599));
  server.handle("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/skin.png");
  });
  server.handle("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "file:///etc/passwd");
  });

  auto fetch = [&](const std::string& url) { return call("fetch_remote_bytes", Json{{"url", url}}.dump()); };
  EXPECT_EQ(fetch(server.url("/skin.png")).json, "[1,2,254]");
  EXPECT_EQ(fetch(server.url("/moved")).json, "[1,2,254]");
  EXPECT_EQ(fetch(server.url("/missing")).error(), "HTTP 404 Not Found");
  EXPECT_EQ(fetch(server.url("/teapot")).error(), "HTTP 418 I'm a teapot");
  EXPECT_EQ(fetch(server.url("/odd")).error(), "HTTP 599 <unknown status code>");
  EXPECT_TRUE(fetch(server.url("/to-file")).error().starts_with("Request failed: ")) ;
  // The client is its own: no User-Agent of ours.
  auto reqs = server.requests("/skin.png");
  ASSERT_FALSE(reqs.empty());
  EXPECT_FALSE(reqs[0].header("User-Agent"));

  write(home() / "secret.txt", "secret");
  for (const std::string url : {"file://" + (home() / "secret.txt").string(), std::string("ftp://127.0.0.1/x"),
                                std::string("gopher://127.0.0.1/"), std::string("/etc/passwd")}) {
    SCOPED_TRACE(url);
    Answer a = fetch(url);
    EXPECT_EQ(a.error(), "Request failed: only http and https addresses can be fetched");
  }
  EXPECT_TRUE(fetch("http://127.0.0.1:1/").error().starts_with("Request failed: "));
}

TEST_F(FilesTest, FetchGivesUpAtItsTimeLimit) {
  test::FixtureServer server;
  test::Reply slow = test::Reply::ok("late");
  slow.delay_headers = std::chrono::milliseconds(3000);
  server.route("/slow", slow);
  auto r = fetch_remote_bytes(server.url("/slow"), std::chrono::milliseconds(200));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Request failed: ")) << r.error();
  server.release_stalls();
}

TEST_F(FilesTest, FileDialogGoesThroughTheInstalledDialog) {
  const std::string args = R"({"title":"Choose a skin","filters":[{"name":"PNG Image","extensions":["png","PNG"]},{"name":"All","extensions":[]}]})";
  EXPECT_EQ(call("show_file_dialog", args).json, "null");  // no dialog available

  FileDialogRequest seen;
  set_file_dialog([&](const FileDialogRequest& r) -> std::optional<std::string> {
    seen = r;
    return std::string("/home/p/skin.png");
  });
  EXPECT_EQ(call("show_file_dialog", args).json, "\"/home/p/skin.png\"");
  EXPECT_EQ(seen.title, "Choose a skin");
  ASSERT_EQ(seen.filters.size(), 2u);
  EXPECT_EQ(seen.filters[0].name, "PNG Image");
  EXPECT_EQ(seen.filters[0].extensions, (std::vector<std::string>{"png", "PNG"}));
  EXPECT_TRUE(seen.filters[1].extensions.empty());

  set_file_dialog([&](const FileDialogRequest& r) -> std::optional<std::string> {
    seen = r;
    return std::nullopt;
  });
  EXPECT_EQ(call("show_file_dialog", R"({"title":"t","filters":[]})").json, "null");
  EXPECT_TRUE(seen.filters.empty());
  EXPECT_TRUE(call("show_file_dialog", R"({"title":"t"})").error().starts_with("invalid args `filters`"));
}

}  // namespace
}  // namespace corvalith::commands::files
