/*
 * Checks how version documents and asset indexes are parsed, refused and written back. Stored real
 * documents show that actual data is accepted and survives a round trip, while small documents
 * built by doc() change one detail at a time to reach a certain rule or error text. The asset
 * index has a faster reader of its own, so its results and errors are compared with those of the
 * general record reader. Error texts are part of what is tested, so a change of wording in the
 * reader breaks these tests.
 */
#include "minecraft/version/version_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/record.h"
#include "minecraft/version/asset_index.h"
#include "test_paths.h"

namespace corvalith::minecraft::version {
namespace {

// A missing file is recorded as a failure and gives an empty string, so the parser that receives
// it fails as well.
std::string fixture(const std::string& rel) {
  auto text = fs::read_file(std::string(CORVALITH_FIXTURES_DIR) + "/" + rel);
  EXPECT_TRUE(text.ok()) << rel;
  return text.ok() ? *text : std::string();
}

// The smallest valid version document; tests splice one member in or out.
std::string doc(const std::string& extra = "", const std::string& without = "") {
  // The values are raw JSON text, which is why strings carry their own quotes.
  std::vector<std::pair<std::string, std::string>> members = {
      {"id", R"("1.0")"},
      {"type", R"("release")"},
      {"mainClass", R"("a.Main")"},
      {"libraries", "[]"},
      {"downloads", R"({"client": {"sha1": "ab", "size": 1, "url": "http://x/c.jar"}})"},
      {"assetIndex", R"({"id": "1", "sha1": "cd", "size": 2, "totalSize": 3, "url": "http://x/1.json"})"},
      {"assets", R"("1")"},
  };
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : members) {
    if (k == without) continue;
    // The inner parentheses make the right side a std::string first; without them two character
    // pointers would be added, which doesn't compile.
    out += (first ? "" : ",") + ("\"" + k + "\": " + v);
    first = false;
  }
  // The extra text goes last and is not checked against the members above. Naming a member here
  // that is not also left out therefore gives a duplicate, which some tests want.
  if (!extra.empty()) out += (first ? "" : ",") + extra;
  return out + "}";
}

TEST(VersionModel, ReadsEveryRealDocumentAndRoundTrips) {
  struct Case {
    const char* id;
    bool old_arguments;
    uint32_t java;
  };
  // The two oldest documents carry their arguments as one string, the others as lists. The checks
  // below require exactly one of the two forms to be set.
  for (const Case& c : {Case{"1.8.9", true, 8}, Case{"1.12.2", true, 8}, Case{"1.16.5", false, 8},
                        Case{"1.21.1", false, 21}, Case{"1.21.4", false, 21}, Case{"1.21.11", false, 21},
                        Case{"26.1", false, 25}}) {
    SCOPED_TRACE(c.id);
    auto v = parse_version_details(fixture(std::string("mojang/") + c.id + ".json"));
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->id, c.id);
    EXPECT_EQ(v->minecraftArguments.has_value(), c.old_arguments);
    EXPECT_EQ(v->arguments.has_value(), !c.old_arguments);
    ASSERT_TRUE(v->javaVersion.has_value());
    EXPECT_EQ(v->javaVersion->majorVersion, c.java);
    EXPECT_FALSE(v->libraries.empty());

    auto text = version_details_to_pretty_json(*v);
    EXPECT_NE(text.back(), '\n');
    auto again = parse_version_details(text);
    ASSERT_TRUE(again.ok()) << again.error();
    // The second parse must equal the first, so nothing that the record holds may be lost or
    // altered in writing.
    EXPECT_EQ(*again, *v);
    // Only the declared keys are written back.
    auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The same ten keys are expected for each document, because an optional member without a value
    // is written as null and not left out. That is why both argument forms appear here although
    // only one is set.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "mainClass", "minecraftArguments", "arguments",
                                              "libraries", "downloads", "assetIndex", "assets",
                                              "javaVersion"}));
  }
}

TEST(VersionModel, OldDocumentKeepsClassifierNatives) {
  auto v = parse_version_details(fixture("mojang/1.8.9.json"));
  ASSERT_TRUE(v.ok()) << v.error();
  // Points into v's library list, so it is valid only while v lives and the list is unchanged.
  const Library* platform_lib = nullptr;
  for (const auto& l : v->libraries)
    if (l.name == "tv.twitch:twitch-platform:6.5") platform_lib = &l;
  ASSERT_NE(platform_lib, nullptr);
  ASSERT_TRUE(platform_lib->natives.has_value());
  // Parsing keeps the ${arch} placeholder as it stands. The classifier table, in contrast, has the
  // finished name with 64 in it, so the placeholder must be filled in before a lookup.
  EXPECT_EQ(platform_lib->natives->at("windows"), "natives-windows-${arch}");
  ASSERT_TRUE(platform_lib->downloads && platform_lib->downloads->classifiers);
  EXPECT_EQ(platform_lib->downloads->classifiers->count("natives-windows-64"), 1u);
  ASSERT_TRUE(platform_lib->rules.has_value());
  EXPECT_EQ(platform_lib->rules->size(), 2u);
  EXPECT_EQ(platform_lib->rules->at(1).os->name, "linux");
}

TEST(VersionModel, LoaderChildDocumentsAreNotVersionRecords) {
  // Loader profiles lean on a parent version and have no downloads of their own, so the strict
  // parser must refuse them. They are merged as plain JSON instead.
  for (const char* f : {"fabric/fabric-profile-1.21.1-0.16.9.json", "neoforge/neoforge-21.1.197.json"}) {
    auto v = parse_version_details(fixture(f));
    ASSERT_FALSE(v.ok()) << f;
    EXPECT_NE(v.error().find("missing field `downloads`"), std::string::npos) << v.error();
  }
}

TEST(VersionModel, AssetIndexOfTheRealVersion) {
  auto index = parse_asset_index_file(fixture("mojang/assets-index-17.json"));
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(index->objects.size(), 3904u);
  uint64_t total = 0;
  for (const auto& [name, o] : index->objects) {
    total += o.size;
    // A SHA-1 digest written in hex has 40 characters.
    EXPECT_EQ(o.hash.size(), 40u) << name;
  }
  EXPECT_GT(total, 800'000'000u);

  auto extra = parse_asset_index_file(R"({"map_to_resources": true, "objects": {"a": {"hash": "1", "size": 0}, "a": {"hash": "2", "size": 5}}})");
  ASSERT_TRUE(extra.ok()) << extra.error();
  EXPECT_EQ(extra->objects.at("a").hash, "2");  // a repeated map key keeps the later value
}

// Indexes in the usual shape are read without the record reader's tree; every text must
// still come out exactly as the record reader reads it, or fail with its message.
TEST(VersionModel, AssetIndexReadsAsTheRecordReaderDoes) {
  const std::string h = "1286d05154a5d88618d2292e87a01a6b71168b95";
  const std::string one = R"("a/b.ogg": {"hash": ")" + h + R"(", "size": 16814})";
  // The table doesn't say which texts are valid; the record reader decides that in the loop. It
  // covers odd whitespace, changed key order, escaped and raw UTF-8 names, unknown and repeated
  // keys, and broken syntax. The sizes include 18446744073709551615, the largest 64-bit value, and
  // the number one above it.
  const std::vector<std::string> texts = {
      fixture("mojang/assets-index-17.json"),
      R"({"objects": {}})",
      " {\n\t\"objects\" :\r\n{ " + one + " } } \n",
      R"({"objects": {"b": {"size": 1, "hash": "x"}, "a": {"hash": "y", "size": 0}, "b": {"hash": "z", "size": 2}}})",
      R"({"objects": {"a": {"hash": "x", "size": 18446744073709551615}}})",
      R"({"objects": {"a": {"hash": "x", "size": 1234567890123456789}}})",
      R"({"objects": {"caf\u00e9": {"hash": "x", "size": 1}}})",
      "{\"objects\": {\"caf\xC3\xA9\": {\"hash\": \"x\", \"size\": 1}}}",
      R"({"virtual": true, "objects": {)" + one + "}}",
      R"({"objects": {)" + one + R"(}, "map_to_resources": true})",
      R"({"objects": {"a": {"hash": "x", "size": 1, "extra": 2}}})",
      R"({"objects": {"a": {"hash": "x", "hash": "y", "size": 1}}})",
      R"({"objects": {"a": {"hash": "x"}}})",
      R"({"objects": {"a": {"hash": "x", "size": 01}}})",
      R"({"objects": {"a": {"hash": "x", "size": 1.0}}})",
      R"({"objects": {"a": {"hash": "x", "size": 1e3}}})",
      R"({"objects": {"a": {"hash": "x", "size": -1}}})",
      R"({"objects": {"a": {"hash": "x", "size": 18446744073709551616}}})",
      R"({"objects": {"a": {"hash": "x", "size": 1},}})",
      R"({"objects": {"a": {"hash": "x", "size": 1}}, "objects": {}})",
      R"({"objects": {"a": {"hash": "x", "size": 1}}} x)",
      R"({"objects": {"a": {"hash": "x", "size": 1}})",
      R"({"objects": [])",
      "{\"objects\": {\"a\tb\": {\"hash\": \"x\", \"size\": 1}}}",
      "\xEF\xBB\xBF{\"objects\": {}}",
      "",
  };
  for (const auto& text : texts) {
    const auto fast = parse_asset_index_file(text);
    const auto strict = rec::parse<AssetIndexFile>(text);
    // Shortened so that a failure on the real index doesn't print the whole document.
    const std::string shown = text.substr(0, 80);
    // Both must agree before either result is used, since reading a value from a failed parse, or
    // an error from a good one, would make no sense.
    ASSERT_EQ(fast.ok(), strict.ok()) << shown;
    if (fast.ok()) {
      EXPECT_EQ(*fast, *strict) << shown;
    } else {
      EXPECT_EQ(fast.error(), strict.error()) << shown;
    }
  }
  // Agreement alone would also pass if both readers kept the wrong entry, so the repeated key is
  // checked by value. The index 3 refers to the text with "b" twice and has to move if texts are
  // inserted before it.
  EXPECT_EQ(parse_asset_index_file(texts[3])->objects.at("b").hash, "z");
}

TEST(VersionModel, BrokenDocumentsFailWithTheReaderText) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Each message is a fragment to be found in the full error. When several members are missing,
  // the first in declared order is named: without libraries and downloads the error is about
  // libraries. A majorVersion of 4294967296 is one too large for 32 bits and is an invalid value,
  // while 17.0 is an invalid type. A member given as null still counts as present, so naming it
  // again is a duplicate.
  const std::vector<Case> cases = {
      {doc("", "libraries"), "missing field `libraries`"},
      {R"({"id":"x","type":"r","mainClass":"m","inheritsFrom":"1.21.1","libraries":[]})", "missing field `downloads`"},
      {R"({"id":"x","type":"r","mainClass":"m"})", "missing field `libraries`"},
      {doc(R"("arguments": {"game": []})"), "missing field `jvm`"},
      {doc(R"("javaVersion": {"component": "j", "majorVersion": 4294967296})"), "invalid value"},
      {doc(R"("javaVersion": {"component": "j", "majorVersion": -1})"), "invalid value"},
      {doc(R"("javaVersion": {"component": "j", "majorVersion": 17.0})"), "invalid type"},
      {doc(R"("libraries": [])", ""), "duplicate field `libraries`"},
      {doc(R"("minecraftArguments": null, "minecraftArguments": "x")"), "duplicate field `minecraftArguments`"},
      {doc() + " x", "trailing characters"},
      {"\xEF\xBB\xBF" + doc(), "at line 1 column"},
      {doc(R"("libraries2": 1,)"), "at line"},
      {R"({"id": 5})", "invalid type: integer `5`, expected a string"},
      {"[1, 2", "EOF while parsing"},
      {doc(R"("javaVersion": {"component": "j", "majorVersion": 17})", "") + "}", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto v = parse_version_details(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_NE(v.error().find(c.message), std::string::npos) << c.text << "\n -> " << v.error();
    // The position belongs to each of these errors, including those about a missing field.
    EXPECT_NE(v.error().find(" at line "), std::string::npos) << v.error();
  }

  auto size_cases = {std::string(R"(-1)"), std::string("1.5")};
  for (const auto& s : size_cases) {
    // The standard downloads member is left out here; otherwise the parse could fail on the
    // duplicate and prove nothing about the size.
    auto bad = doc(R"("downloads": {"client": {"sha1": "ab", "size": )" + s + R"(, "url": "u"}})", "downloads");
    EXPECT_FALSE(parse_version_details(bad).ok()) << s;
  }
}

TEST(VersionModel, NestingLimitAppliesToWhatIsRead) {
  // 130 nested arrays are too deep for a value that is kept, such as an entry of the game
  // arguments.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  auto read = parse_version_details(doc(R"("arguments": {"game": )" + deep + R"(, "jvm": []})"));
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("recursion limit exceeded"), std::string::npos) << read.error();
  // A skipped key may nest as deep as it likes.
  auto skipped = parse_version_details(doc(R"("logging": )" + deep));
  // "logging" is not a member of the record, so its value is passed over without being stored and
  // the limit doesn't apply.
  EXPECT_TRUE(skipped.ok()) << skipped.error();
}

TEST(VersionModel, OptionalFieldsReadAsNoneAndAreWrittenAsNull) {
  auto a = parse_version_details(doc(R"("minecraftArguments": null, "arguments": null, "javaVersion": null)"));
  auto b = parse_version_details(doc());
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // Null and absent must end in the same record, or a document would change when its written form
  // is read again.
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->minecraftArguments || a->arguments || a->javaVersion);
  // Both argument forms may occur together. 4294967295 is the largest majorVersion that fits, one
  // below the value refused in the test of broken documents.
  auto both = parse_version_details(doc(R"("minecraftArguments": "--a", "arguments": {"game": ["x"], "jvm": []}, "javaVersion": {"component": "c", "majorVersion": 4294967295})"));
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_TRUE(both->minecraftArguments && both->arguments);
  EXPECT_EQ(both->javaVersion->majorVersion, 4294967295u);

  auto os = parse_version_details(doc(R"("libraries": [{"name": "g:a:1", "rules": [{"action": "allow", "os": {"name": "osx", "version": "^10\\.5"}}]}])", "libraries"));
  ASSERT_TRUE(os.ok()) << os.error();
  EXPECT_EQ(os->libraries[0].rules->at(0).os->name, "osx");
}

TEST(VersionModel, PrettyWriterLayout) {
  // The arguments and libraries come last in this text but are written in their declared places,
  // so the layout follows the record and not the input.
  auto v = parse_version_details(doc(
      R"("arguments": {"game": [{"value": "v", "rules": []}, "t\u0001\"/é"], "jvm": []}, "libraries": [{"name": "n"}])",
      "libraries"));
  ASSERT_TRUE(v.ok()) << v.error();
  // Entries of the argument lists are free-form JSON and come back with sorted keys: value was
  // read before rules and is written after it. The control character is escaped, while the slash
  // and the é stay as they are. Empty lists take one line, and missing optional members such as
  // server show as null.
  const std::string expected = R"({
  "id": "1.0",
  "type": "release",
  "mainClass": "a.Main",
  "minecraftArguments": null,
  "arguments": {
    "game": [
      {
        "rules": [],
        "value": "v"
      },
      "t\u0001\"/é"
    ],
    "jvm": []
  },
  "libraries": [
    {
      "name": "n",
      "downloads": null,
      "rules": null,
      "natives": null
    }
  ],
  "downloads": {
    "client": {
      "sha1": "ab",
      "size": 1,
      "url": "http://x/c.jar"
    },
    "server": null
  },
  "assetIndex": {
    "id": "1",
    "sha1": "cd",
    "size": 2,
    "totalSize": 3,
    "url": "http://x/1.json"
  },
  "assets": "1",
  "javaVersion": null
})";
  EXPECT_EQ(version_details_to_pretty_json(*v), expected);
}

}  // namespace
}  // namespace corvalith::minecraft::version
