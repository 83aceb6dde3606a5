/*
 * Exercises the commands that read a local file, fetch a URL and show the file dialog, mostly by
 * sending JSON text through `call`. A path becomes readable by first coming out of the dialog:
 * `pick` installs a dialog that answers with it and runs `show_file_dialog`, and `read_file_bytes`
 * then accepts that same text. The installed dialog is state that outlives a test body, so the
 * fixture removes it. Fetches go to a FixtureServer started in the test, and the size and time
 * limits are checked on `fetch_remote_bytes` directly.
 */
#include "commands/files/files.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "commands/settings/data_home.h"
#include "support/fixture_server.h"

namespace corvalith::commands::files {
namespace {

namespace stdfs = std::filesystem;

using Answer = test::HomeAnswer;

class FilesTest : public test::DataHome {
 protected:
  // One test installs lambdas that hold its local variables by reference. Those variables are gone
  // when the body ends, so the dialog must be removed here; it also lets the next test start with
  // none installed.
  ~FilesTest() override { set_file_dialog(nullptr); }

  // The player chooses `path` in the file dialog.
  void pick(const stdfs::path& path) {
    // The path is captured by value because the lambda stays installed after `pick` returns.
    set_file_dialog([path](const FileDialogRequest&) -> std::optional<std::string> { return path.string(); });
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(call("show_file_dialog", R"({"title":"Choose a skin","filters":[]})").value(), path.string());
  }
  Answer read_bytes(const stdfs::path& path) {
    return call("read_file_bytes", Json{{"path", path.string()}}.dump());
  }
};

TEST_F(FilesTest, ReadFileBytes) {
  // The length 6 is needed because the text holds a NUL, where a plain C string would end. The
  // bytes 89 50 4E 47 00 FF come back as the decimal array below.
  write(home() / "skin.png", std::string("\x89PNG\x00\xff", 6));
  write(home() / "empty", "");
  // The missing file and the folder are picked too, so that their reads get past the pick check
  // and reach their own errors. All four picks come before the first read, so a later pick must
  // not cancel an earlier one.
  for (const auto& p : {home() / "skin.png", home() / "empty", home() / "none", home()}) pick(p);
  EXPECT_EQ(call("read_file_bytes", Json{{"path", (home() / "skin.png").string()}}.dump()).json,
            "[137,80,78,71,0,255]");
  EXPECT_EQ(call("read_file_bytes", Json{{"path", (home() / "empty").string()}}.dump()).json, "[]");
  EXPECT_EQ(call("read_file_bytes", Json{{"path", (home() / "none").string()}}.dump()).error(),
            "File does not exist");
  EXPECT_TRUE(call("read_file_bytes", Json{{"path", home().string()}}.dump())
                  .error()
                  .starts_with("Failed to read file: Is a directory"));
}

TEST_F(FilesTest, ReadsOnlyRegularFilesTheDialogChose) {
  write(home() / "skin.png", "png");
  write(home() / ".ssh" / "id_ed25519", "PRIVATE KEY");
  // Only what the dialog answered, exactly as it answered it.
  for (const stdfs::path& p : {home() / ".ssh" / "id_ed25519", stdfs::path("/etc/passwd"), home() / "skin.png",
                               home() / "." / "skin.png"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(read_bytes(p).error(), kNotPickedText);
    // `skin.png` is refused before it is picked and read after. The last path, with the extra `.`
    // in it, names the same file and is still refused, since the text differs.
    if (p == home() / "skin.png") {
      pick(p);
      EXPECT_EQ(read_bytes(p).json, "[112,110,103]");
    }
  }

  // A FIFO or a device is refused at once instead of waiting for a writer or reading forever.
  const auto fifo = home() / "skin-fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pick(fifo);
  pick("/dev/null");
  // The read runs on its own thread so that a blocked open shows up as a timeout instead of
  // hanging the whole test run.
  auto answer = std::async(std::launch::async, [&] { return read_bytes(fifo); });
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "read_file_bytes waits on a FIFO";
    // Opening the write end and closing it again gives the blocked reader its end of file. Without
    // this `answer.get()` would wait forever.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the stuck read end
    ::close(fd);
  }
  EXPECT_EQ(answer.get().error(), "Failed to read file: not a regular file");
  EXPECT_EQ(read_bytes("/dev/null").error(), "Failed to read file: not a regular file");

  // The limit is 16 MiB: a skin or a cape is a few kilobytes.
  const auto large = home() / "large.png";
  write(large, "");
  // Growing the file by `resize_file` writes no data, so one byte past the limit costs almost
  // nothing. Cutting it to 3 below leaves three zero bytes, and the earlier pick still holds.
  stdfs::resize_file(large, kMaxReadBytes + 1);
  pick(large);
  EXPECT_EQ(read_bytes(large).error(), "Failed to read file: the file is larger than 16777216 bytes");
  stdfs::resize_file(large, 3);
  EXPECT_EQ(read_bytes(large).json, "[0,0,0]");

  // A path cut at a NUL would name another file.
  EXPECT_EQ(read_file_bytes(std::string("skin.png\0.txt", 12)).error(), "invalid path: NUL is not allowed");
}

TEST_F(FilesTest, FetchRemoteBytesOverLoopback) {
  test::FixtureServer server;
  server.route("/skin.png", test::Reply::ok(std::string("\x01\x02\xfe", 3), "image/png"));
  server.route("/missing", test::Reply::status_only(404));
  server.route("/teapot", test::Reply::status_only(418));
  server.route("/odd", test::Reply::status_only(599));
  // A relative `Location` on the same server is followed, so the caller gets the bytes of
  // `/skin.png`.
  server.handle("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/skin.png");
  });
  // The first address is plain http, so a check of the given URL alone would let this one through;
  // the redirect target has to be limited as well.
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

  // The file really exists, so the refusal below comes from the scheme and not from a missing
  // file.
  write(home() / "secret.txt", "secret");
  for (const std::string url : {"file://" + (home() / "secret.txt").string(), std::string("ftp://127.0.0.1/x"),
                                std::string("gopher://127.0.0.1/"), std::string("/etc/passwd")}) {
    SCOPED_TRACE(url);
    Answer a = fetch(url);
    EXPECT_EQ(a.error(), "Request failed: only http and https addresses can be fetched");
  }
  EXPECT_TRUE(fetch("http://127.0.0.1:1/").error().starts_with("Request failed: "));
}

TEST_F(FilesTest, FetchRefusesBodiesPastItsLimit) {
  test::FixtureServer server;
  test::Reply huge;
  // 256 MiB, far past the limit. `/huge` and `/undeclared` differ in one flag and must end in the
  // same error.
  huge.generated_bytes = 256u << 20;
  test::Reply undeclared = huge;
  undeclared.undeclared = true;
  test::Reply at_limit;
  // The limit itself is allowed: a body of exactly `kMaxFetchBytes` arrives whole.
  at_limit.generated_bytes = kMaxFetchBytes;
  server.route("/huge", huge);
  server.route("/undeclared", undeclared);
  server.route("/at-limit", at_limit);
  for (const char* path : {"/huge", "/undeclared"}) {
    auto r = fetch_remote_bytes(server.url(path));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "Failed to read response bytes: the answer is larger than 16 MiB");
  }
  auto whole = fetch_remote_bytes(server.url("/at-limit"));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->size(), kMaxFetchBytes);
}

TEST_F(FilesTest, FetchGivesUpAtItsTimeLimit) {
  test::FixtureServer server;
  test::Reply slow = test::Reply::ok("late");
  // The headers come after 3000 ms while the fetch may take 200 ms, so the limit runs out long
  // before any answer.
  slow.delay_headers = std::chrono::milliseconds(3000);
  server.route("/slow", slow);
  auto r = fetch_remote_bytes(server.url("/slow"), std::chrono::milliseconds(200));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Request failed: ")) << r.error();
  server.release_stalls();
}

TEST_F(FilesTest, FileDialogGoesThroughTheInstalledDialog) {
  const std::string args = R"({"title":"Choose a skin","filters":[{"name":"PNG Image","extensions":["png","PNG"]},{"name":"All","extensions":[]}]})";
  // This call must come before `set_file_dialog`. Having no dialog gives `null`, the same answer
  // as a player who cancels.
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
  // `seen` still held two filters from the call before, so an empty list shows that the new
  // request reached the dialog.
  EXPECT_TRUE(seen.filters.empty());
  // An empty `filters` list is accepted above, but leaving the key out is an error.
  EXPECT_TRUE(call("show_file_dialog", R"({"title":"t"})").error().starts_with("invalid args `filters`"));
}

}  // namespace
}  // namespace corvalith::commands::files
