/*
 * Checks that the game's server list is written and read correctly, largely by setting it against
 * programs outside this code: a Node script that turns the binary tags into JSON, and a small Java
 * class for the strings. The quick-join tests prepare a temporary folder, call the writer on it,
 * then look at the resulting file or at the captured log lines. The reader tests work on byte
 * strings in memory, some built with the nbt writer and some spliced by hand. Node and the JDK
 * must be installed, or the tests that use them fail.
 */
#include "minecraft/servers_dat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "../commands/launcher/launch_fixtures.h"
#include "platform/platform.h"
#include "test_paths.h"

namespace corvalith::minecraft {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using test::launch::read_file;
using test::launch::write_file;

const stdfs::path kNbtDir = stdfs::path(CORVALITH_TEST_DATA_DIR) / ".." / "nbt";
constexpr const char* kJava = "/usr/lib/jvm/java-17-openjdk-amd64/bin/";

// Waits up to 60 seconds and gives the program's standard output. A program that can't be run
// gives an empty string. A nonzero exit is recorded as a failure together with the error text, but
// the output is still returned, so the caller goes on with whatever was printed.
std::string run(const std::string& program, std::vector<std::string> args) {
  platform::SpawnRequest r;
  r.program = program;
  r.args = std::move(args);
  auto out = platform::run_captured(r, std::chrono::seconds(60));
  EXPECT_TRUE(out.ok()) << program;
  if (!out.ok()) return "";
  EXPECT_EQ(out->exit_code, 0) << program << ": " << out->err;
  return out->out;
}

// prismarine-nbt's reading of a file, as its JSON tag tree.
json independent_read(const stdfs::path& file) {
  // Empty output from a failed run makes the parse throw, which ends the test here instead of
  // comparing against an empty tree.
  return json::parse(run("node", {(kNbtDir / "nbt_tool.js").string(), "read", file.string()}));
}

void independent_write(const json& tree, const stdfs::path& file) {
  // The script takes its input from a file, so the tree stays beside the target, as
  // servers.dat.json for servers.dat.
  const auto in = file.string() + ".json";
  write_file(in, tree.dump());
  run("node", {(kNbtDir / "nbt_tool.js").string(), "write", in, file.string()});
}

json str(const std::string& s) { return {{"type", "string"}, {"value", s}}; }

// A list as the game writes it: entries with an icon and a flag beside name and ip.
json game_file(const std::vector<std::pair<std::string, std::string>>& entries) {
  // An explicit array, so that no entries would give [] and not null.
  json list = json::array();
  for (const auto& [name, ip] : entries) {
    list.push_back({{"name", str(name)}, {"ip", str(ip)}, {"icon", str("iVBORw0KGgo=")},
                    {"acceptTextures", {{"type", "byte"}, {"value", 1}}}});
  }
  return {{"type", "compound"},
          {"name", ""},
          {"value",
           {{"servers", {{"type", "list"}, {"value", {{"type", "compound"}, {"value", list}}}}},
            {"hidden", {{"type", "int"}, {"value", 7}}}}}};
}

// Keeps the order of the file, so comparing the result also checks where each entry stands.
std::vector<std::pair<std::string, std::string>> names_and_ips(const json& tree) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : tree["value"]["servers"]["value"]["value"])
    out.emplace_back(e["name"]["value"].get<std::string>(), e["ip"]["value"].get<std::string>());
  return out;
}

TEST(ServersDat, PartnersGoFirstAndThePlayersEntriesKeepTheirTags) {
  testing::TempDir dir;
  const auto file = dir.path() / "servers.dat";
  // The second entry carries the partner prefix and an outdated address, so the writer must
  // replace it. The last one is the player's own: it has the plain name and the address of a
  // partner, and must survive.
  independent_write(game_file({{"A", "a.example"}, {"§6★ §fHub", "old.example"}, {"B", "b.example"},
                               {"Hub", "192.0.2.10"}}),
                    file);
  test::LogCapture logs;
  // Three partners go in but only two are written, so Third must be absent below. Port 25565 is
  // left out of the ip, while 25566 is appended to it. Of the four old entries one is replaced,
  // which gives 2 + 3 = 5.
  write_quick_join_servers(*fs::Folder::open(dir.path()), {{"Hub", "192.0.2.10", 25565}, {"Arena", "192.0.2.11", 25566},
                                        {"Third", "192.0.2.12", 25565}});

  const json tree = independent_read(file);
  EXPECT_EQ(names_and_ips(tree), (std::vector<std::pair<std::string, std::string>>{
                                     {"§6★ §fHub", "192.0.2.10"},
                                     {"§6★ §fArena", "192.0.2.11:25566"},
                                     {"A", "a.example"},
                                     {"B", "b.example"},
                                     {"Hub", "192.0.2.10"}}));
  const auto& entries = tree["value"]["servers"]["value"]["value"];
  EXPECT_EQ(entries[0].size(), 2u);  // a partner entry holds name and ip only
  EXPECT_EQ(entries[2]["icon"]["value"], "iVBORw0KGgo=");
  EXPECT_EQ(entries[2]["acceptTextures"], (json{{"type", "byte"}, {"value", 1}}));
  EXPECT_TRUE(logs.has("Wrote 5 servers to servers.dat (2 partners, 3 existing)"));

  // The prefixed Hub is matched by name and gets the new address. The prefixed Arena is not in
  // this call's list, yet it stays and now counts as existing: Arena, A, B and the plain Hub make
  // 4, plus 1 partner.
  write_quick_join_servers(*fs::Folder::open(dir.path()), {{"Hub", "192.0.2.99", 25565}});
  EXPECT_EQ(names_and_ips(independent_read(file)).front().second, "192.0.2.99");
  EXPECT_TRUE(logs.has("Wrote 5 servers to servers.dat (1 partner, 4 existing)"));
}

TEST(ServersDat, ModifiedUtf8ReadsBackInJava) {
  testing::TempDir dir;
  // Compiled into the temporary folder, which is then the class path of the java call below.
  run(std::string(kJava) + "javac", {"-d", dir.path().string(), (stdfs::path(CORVALITH_TEST_DATA_DIR) / "launcher" / "ReadUtf.java").string()});
  // NUL, a two-byte, a three-byte and a four-byte (outside the BMP) character.
  const std::string name = std::string("a\0b", 3) + "é★😀";
  ServerList list;
  list.servers.push_back({name, "ip", {}});
  auto bytes = write_servers_dat(list);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // The length of 2 is needed: built from the bare literal, the string would end at its leading
  // NUL and be empty, and an empty string is found at position 0.
  EXPECT_EQ(bytes->find(std::string("\0b", 2)), std::string::npos);  // NUL as C0 80
  write_file(dir.path() / "servers.dat", *bytes);

  const std::string out = run(std::string(kJava) + "java", {"-cp", dir.path().string(), "ReadUtf",
                                                            (dir.path() / "servers.dat").string()});
  // The Java class prints UTF-16 code units in hex. The NUL comes back as 0000, and the four-byte
  // character as the surrogate pair d83d de00.
  EXPECT_EQ(out, "name=00610000006200e92605d83dde00\nip=00690070\n");

  auto back = read_servers_dat(*bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->servers.at(0).name, name);
}

TEST(ServersDat, ReaderAcceptsAndRefuses) {
  auto encode = [](const nbt::Tag& root_value) {
    return *nbt::write({"", root_value});
  };
  // The element type is given apart from the items, so an empty list can claim a type that no item
  // confirms.
  auto servers_list = [](nbt::TagType elem, std::vector<nbt::Tag> items) {
    nbt::Tag l;
    l.type = nbt::TagType::List;
    l.list_type = elem;
    l.list = std::move(items);
    return l;
  };
  auto entry = [](nbt::Compound c) { return nbt::Tag::make_compound(std::move(c)); };
  nbt::Tag number;
  number.type = nbt::TagType::Int;

  const std::string good = encode(nbt::Tag::make_compound(
      {{"servers", servers_list(nbt::TagType::Compound, {entry({{"name", nbt::Tag::string("A")}, {"ip", nbt::Tag::string("a")}})})}}));
  struct Case {
    std::string what, bytes;
    bool ok;
  };
  std::string end_list_nonempty = encode(nbt::Tag::make_compound({{"servers", servers_list(nbt::TagType::End, {})}}));
  // The document ends with the list's four-byte big-endian count and then the End byte of the
  // root. The second byte from the end is therefore the lowest byte of the count, and setting it
  // turns 0 into 1.
  end_list_nonempty[end_list_nonempty.size() - 2] = 1;  // count 1 with element type End
  // The element type matters once the list has items: an empty list of Int is accepted, one
  // holding an Int is refused. An entry needs name and ip, both Strings, and a repeated name is
  // refused.
  const std::vector<Case> cases = {
      {"a whole entry", good, true},
      {"empty list of End", encode(nbt::Tag::make_compound({{"servers", servers_list(nbt::TagType::End, {})}})), true},
      {"empty list of Int", encode(nbt::Tag::make_compound({{"servers", servers_list(nbt::TagType::Int, {})}})), true},
      {"non-empty list of End", end_list_nonempty, false},
      {"gzip", std::string("\x1f\x8b", 2) + good, false},
      {"cut short", good.substr(0, good.size() - 3), false},
      {"no servers", encode(nbt::Tag::make_compound({})), false},
      {"list of Int", encode(nbt::Tag::make_compound({{"servers", servers_list(nbt::TagType::Int, {number})}})), false},
      {"no ip", encode(nbt::Tag::make_compound({{"servers", servers_list(nbt::TagType::Compound, {entry({{"name", nbt::Tag::string("A")}})})}})), false},
      {"name twice", encode(nbt::Tag::make_compound({{"servers", servers_list(nbt::TagType::Compound,
           {entry({{"name", nbt::Tag::string("A")}, {"ip", nbt::Tag::string("a")}, {"name", nbt::Tag::string("B")}})})}})), false},
      {"ip not a String", encode(nbt::Tag::make_compound({{"servers", servers_list(nbt::TagType::Compound,
           {entry({{"name", nbt::Tag::string("A")}, {"ip", number}})})}})), false},
      {"root not a Compound", encode(nbt::Tag::string("x")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_servers_dat(c.bytes).ok(), c.ok) << c.what;

  // A list nested far deeper than any real file fails instead of exhausting the stack.
  std::string deep = std::string("\x0a\x00\x00\x09\x00\x00", 6);
  // Each five bytes declare a list of lists with one element, so each round goes one level deeper
  // without closing any.
  for (int i = 0; i < 100000; ++i) deep += std::string("\x09\x00\x00\x00\x01", 5);
  EXPECT_FALSE(read_servers_dat(deep).ok());
}

TEST(ServersDat, UnreadableFileIsKeptAside) {
  testing::TempDir dir;
  const auto file = dir.path() / "servers.dat";
  // The length of 19 includes the literal's terminating NUL, so the comparison further down has to
  // use the same length.
  write_file(file, std::string("\x1f\x8b compressed list", 19));
  test::LogCapture logs;
  write_quick_join_servers(*fs::Folder::open(dir.path()), {{"Hub", "192.0.2.10", 25565}});
  // The new file must be readable and hold the partner alone, as nothing could be taken over from
  // the old bytes.
  auto back = read_servers_dat(read_file(file));
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->servers.size(), 1u);
  size_t kept = 0;
  for (const auto& e : stdfs::directory_iterator(dir.path())) {
    // A position of 0 means the name starts with this prefix. What follows the prefix is left
    // open; the test asks for exactly one such file, with the old bytes unchanged.
    if (e.path().filename().string().rfind("servers.dat.corrupt-", 0) == 0) {
      ++kept;
      EXPECT_EQ(read_file(e.path()), std::string("\x1f\x8b compressed list", 19));
    }
  }
  EXPECT_EQ(kept, 1u);
}

TEST(ServersDat, OverlongNameIsNotWritten) {
  testing::TempDir dir;
  test::LogCapture logs;
  // NBT stores a string's length in 16 bits, so 65535 bytes is the most it can hold and 70000
  // can't be encoded. The failure is looked for in the log.
  write_quick_join_servers(*fs::Folder::open(dir.path()), {{std::string(70000, 'x'), "192.0.2.10", 25565}});
  EXPECT_TRUE(logs.has("Failed to serialize servers.dat: "));
}

}  // namespace
}  // namespace corvalith::minecraft
