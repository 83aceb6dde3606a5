/*
 * Takes an update from download to replaced program file. Packages are built in memory with
 * libarchive and signed with a throwaway key, then install() is run on a small shell script that
 * stands for the program. As the script prints its version, running it afterwards shows which
 * version is on disk, and a look at its folder shows whether anything was left behind. The
 * download tests serve a package over TLS and compare both the bytes received and the order of the
 * progress events.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>

#include "core/fs.h"
#include "platform/platform.h"
#include "shell/updater/updater.h"
#include "support/archive_bomb.h"
#include "support/fixture_server.h"
#include "support/minisign_tool.h"
#include "support/tls_server.h"
#include "test_env.h"

namespace corvalith::shell::updater {
namespace {

namespace stdfs = std::filesystem;
using test::MinisignKey;
using test::TlsServer;

// The text is a runnable script: for 2.3.0 it prints `2.3.0` and a line end, which is what the
// tests compare.
std::string program_text(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

// A ZIP or tar.gz in memory holding `files` (name, content).
std::string archive_of(bool zip, const std::vector<std::pair<std::string, std::string>>& files) {
  // libarchive writes straight into this buffer and cannot grow it, so the finished archive must
  // fit in 1 MiB. The string must not be resized until the archive is closed.
  std::string out(1 << 20, '\0');
  size_t used = 0;
  ::archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // Format and filter have to be chosen before the archive is opened.
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    // Stored without execute permission, so the 0755 expected after an installation cannot have
    // come from the archive.
    archive_entry_set_perm(e, 0644);
    // The size goes into the header, so it must be set before the header is written; data beyond
    // it would not be stored.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    // The writer does not take over the entry, so it is freed here for each file.
    archive_entry_free(e);
  }
  // Closing writes the end of the archive and the last compressed bytes, and only then is `used`
  // final. Cutting the string to length earlier would lose the tail.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// A tar.gz holding `files`, then an entry `name` that links (hard or symbolic) to `target`.
std::string tar_with_link(const std::vector<std::pair<std::string, std::string>>& files, bool hard,
                          const std::string& name, const std::string& target) {
  std::string out(1 << 20, '\0');
  size_t used = 0;
  ::archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  // Writes the entry and frees it, so callers must not touch `e` afterwards.
  auto add = [&](archive_entry* e, const std::string& content) {
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  };
  for (const auto& [n, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, n.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    add(e, content);
  }
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_perm(e, 0755);
  // In a tar archive a hard link is an entry of regular type that names another entry, while a
  // symbolic link has a type of its own. Code that looks only at the type would take the hard link
  // for an ordinary file.
  if (hard) {
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_hardlink(e, target.c_str());
  } else {
    archive_entry_set_filetype(e, AE_IFLNK);
    archive_entry_set_symlink(e, target.c_str());
  }
  // A link entry has no content of its own, only the target's name.
  archive_entry_set_size(e, 0);
  add(e, "");
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// A failure to start is returned as text, so the comparison in the test fails and shows the
// reason.
std::string run_program(const stdfs::path& p) {
  auto r = platform::run_captured({.program = p, .capture_output = true}, std::chrono::seconds(60));
  return r.ok() ? r->out : "failed to run: " + r.error();
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() / "corvalith";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is made executable and run.
    std::ofstream(program_) << program_text("2.2.0");
    stdfs::permissions(program_, stdfs::perms(0755));
  }
  // Only the program itself may remain in its folder: no half-written update beside it.
  void expect_folder_clean() const {
    size_t n = 0;
    // Adds one for each entry that is not the program itself.
    for (const auto& e : stdfs::directory_iterator(dir_.path())) n += e.path() != program_;
    EXPECT_EQ(n, 0u);
  }
  // Signs exactly the bytes given. A test that hands install() other bytes with this offer gets a
  // signature mismatch. The download address stays unset because the package is passed in
  // directly.
  Offer offer_signed(const std::string& package, const MinisignKey& by) const {
    Offer o;
    o.version = "2.3.0";
    o.signature = by.sign(package);
    return o;
  }
  testing::TempDir dir_;
  stdfs::path program_;
  MinisignKey key_;
};

// The program is accepted bare, as an archive entry with its own name in some folder, or as the
// only file of an archive under another name. The zip puts README.txt first, so taking the first
// entry would not pass.
TEST_F(Install, VerifiedPackageReplacesTheProgramWhichRunsAsTheNewVersion) {
  const std::string next = program_text("2.3.0");
  struct Case {
    const char* name;
    std::string package;
  } cases[] = {
      {"the program itself", next},
      {"zip", archive_of(true, {{"README.txt", "read me"}, {"bin/corvalith", next}})},
      {"tar.gz", archive_of(false, {{"corvalith-2.3.0/corvalith", next}, {"LICENSE", "l"}})},
      {"zip with one file of another name", archive_of(true, {{"launcher", next}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the old version back, so that a case which installs nothing cannot pass on the result
    // of the case before it.
    std::ofstream(program_, std::ios::trunc) << program_text("2.2.0");
    auto st = install(offer_signed(c.package, key_), c.package, key_.pubkey_base64(), program_, {});
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(run_program(program_), "2.3.0\n");
    struct stat sb;
    ASSERT_EQ(::stat(program_.c_str(), &sb), 0);
    // Holds for the bare program, which carries no mode at all, as well as for the archive entries
    // stored as 0644.
    EXPECT_EQ(sb.st_mode & 0777, 0755u);
    expect_folder_clean();
  }
}

// Refusals come from two stages. The first three cases fail on the signature; the others are
// properly signed by the expected key and fail on what the archive holds.
TEST_F(Install, RefusedPackageLeavesTheProgramUntouched) {
  MinisignKey other;
  const std::string next = program_text("2.3.0");
  Offer tampered = offer_signed(next, key_);
  Offer not_b64 = offer_signed(next, key_);
  not_b64.signature = "*** not a signature ***";
  // Two files, neither named corvalith: with just one, the rule for a single file of another name
  // would accept it.
  const std::string no_program = archive_of(true, {{"a.txt", "a"}, {"b.txt", "b"}});
  // Again two ordinary files, so that bin/next cannot be chosen as the only file and the link is
  // the sole entry with the program's name.
  const std::vector<std::pair<std::string, std::string>> two = {{"bin/next", next}, {"LICENSE", "l"}};
  const std::string hard_link = tar_with_link(two, true, "corvalith", "bin/next");
  const std::string sym_link = tar_with_link(two, false, "corvalith", "/bin/sh");
  const std::string empty_program = archive_of(true, {{"corvalith", ""}});
  // 64 MiB of zero bytes, which compress to a small package. The entry has the right name and the
  // package a valid signature, so the bound on unpacking is what stops it.
  const std::string bomb = test::make_bomb(test::BombFormat::TarGz, {}, "corvalith", 64u << 20);

  struct Case {
    const char* name;
    Offer offer;
    std::string package;
    std::string text;
  } cases[] = {
      {"another key", offer_signed(next, other), next,
       "The signature was created with a different key than the one provided"},
      {"tampered package", tampered, next + "rm -rf ~\n", "The signature verification failed"},
      {"signature not Base64", not_b64, next, "The signature "},
      {"archive without the program", offer_signed(no_program, key_), no_program,
       "The update package holds no program file named corvalith"},
      // Links carry no program of their own, whatever their name.
      {"program as a hard link", offer_signed(hard_link, key_), hard_link,
       "The update package holds no program file named corvalith"},
      {"program as a symbolic link", offer_signed(sym_link, key_), sym_link,
       "The update package holds no program file named corvalith"},
      {"empty program", offer_signed(empty_program, key_), empty_program, "The update package is empty"},
      // Signed or not, a package is never unpacked past its bound.
      {"program that unpacks past its bound", offer_signed(bomb, key_), bomb,
       "Failed to read the update package: the archive unpacks to more than "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = install(c.offer, c.package, key_.pubkey_base64(), program_, {});
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().starts_with(c.text)) << st.error();
    // The old version must still run, not merely exist. As every case leaves it in place, it need
    // not be written again between cases.
    EXPECT_EQ(run_program(program_), "2.2.0\n");
    expect_folder_clean();
  }
}

// Arguments stay separate elements after /ARGS, with spaces and quotes as given and no quoting
// added at this stage.
TEST(NsisArguments, EachArgumentStaysItsOwn) {
  EXPECT_EQ(platform::nsis_update_args({"--profile", "my profile", "a\"b"}),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--profile", "my profile", "a\"b"}));
}

// Has its own server and needs no program on disk, since download() returns the package as bytes.
class Download : public ::testing::Test {
 protected:
  TlsServer server_;
  testing::ScopedEnv ca_{"SSL_CERT_FILE", TlsServer::ca_file()};
};

TEST_F(Download, EventsInOrderWithAndWithoutContentLength) {
  const std::string body(70'000, 'x');
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
    test::TlsReply reply{200, body, "application/octet-stream"};
    // A chunked reply has no Content-Length, so the total size is unknown when the download
    // starts.
    if (chunked) reply.chunked_pieces = 10'000;
    server_.route("/pkg", reply);
    Offer o;
    o.download_url = server_.base_url() + "/pkg";
    std::vector<Json> events;
    auto r = download(o, {}, [&](const Json& e) { events.push_back(e); });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, body);

    // At least Started, one Progress and Finished. How many Progress events come depends on how
    // the data arrives, so the number is not fixed.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    // An unknown length is left out of the event rather than sent as zero.
    if (chunked) EXPECT_FALSE(events.front()["data"].contains("contentLength"));
    else EXPECT_EQ(events.front()["data"]["contentLength"], body.size());
    EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
    size_t sum = 0;
    // Skips the first and last event. Writing `i + 1 < size` avoids a subtraction on an unsigned
    // size. The chunk lengths are amounts per event, not running totals, so they must add up to
    // 70,000.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<size_t>();
    }
    EXPECT_EQ(sum, body.size());
    EXPECT_EQ(server_.requests().back().headers["accept"], "application/octet-stream");
  }
}

// No route exists for this path, so the server answers 404. The status is judged before Started is
// sent, and a listener thus never sees a download that begins and does not end.
TEST_F(Download, ErrorStatusFailsWithoutEvents) {
  Offer o;
  o.download_url = server_.base_url() + "/missing";
  std::vector<Json> events;
  auto r = download(o, {}, [&](const Json& e) { events.push_back(e); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Download request failed with status: 404 Not Found");
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace corvalith::shell::updater

namespace corvalith::shell::updater {
namespace {

// The rule covers the address in the offer and the address a redirect leads to. The first is
// refused with a message of its own; the second shows up as a failed request.
TEST_F(Download, PackageOnlyOverHttps) {
  test::FixtureServer plain;
  plain.route("/pkg", test::Reply::ok("package"));
  test::TlsReply moved{301, ""};
  moved.location = plain.url("/pkg");
  server_.route("/moved", moved);
  struct Case {
    const char* name;
    std::string url;
    std::string text;
  } cases[] = {
      {"plain address", plain.url("/pkg"), "The update package address must use a secure protocol like `https`."},
      {"redirect to plain http", server_.base_url() + "/moved", "error sending request for url ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Offer o;
    o.download_url = c.url;
    auto r = download(o, {}, [](const Json&) {});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.text)) << r.error();
  }
  // Checked once after both cases: neither the direct address nor the redirect may have reached
  // the plain server.
  EXPECT_EQ(plain.count("/pkg"), 0u);
}

}  // namespace
}  // namespace corvalith::shell::updater
