/*
 * Pins down how Modrinth's JSON answers become records and go back to text. Recorded answers are
 * read first, then small handmade texts test one rule at a time: which keys may be missing, how
 * null, duplicate and unknown keys are treated, and which numbers fit. The error texts are part of
 * what is checked, mostly by their beginning.
 */
#include "commands/mods/modrinth.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../loaders/loader_env.h"

namespace corvalith::commands::mods {
namespace {

using test::loaders::fixture_text;

TEST(ModrinthRecords, ReadTheRealAnswers) {
  auto versions = parse_version_list(fixture_text("modrinth/modrinth-versions-lithium.json"));
  ASSERT_TRUE(versions.ok()) << versions.error();
  EXPECT_EQ(versions->size(), 43u);
  const ModrinthVersion& v = versions->front();
  EXPECT_FALSE(v.files.empty());
  ASSERT_TRUE(v.files[0].hashes.has_value());
  // Hashes are hex text, two characters per byte: 20 bytes of SHA-1 give 40 and 64 bytes of
  // SHA-512 give 128. Each hash is optional in itself, hence the second arrow.
  EXPECT_EQ(v.files[0].hashes->sha1->size(), 40u);
  EXPECT_EQ(v.files[0].hashes->sha512->size(), 128u);

  auto chunky = parse_version_list(fixture_text("modrinth/modrinth-versions-chunky.json"));
  ASSERT_TRUE(chunky.ok()) << chunky.error();
  EXPECT_EQ(chunky->size(), 1u);

  auto search = parse_search_response(fixture_text("modrinth/modrinth-search.json"));
  ASSERT_TRUE(search.ok()) << search.error();
  EXPECT_FALSE(search->hits.empty());

  auto project = parse_project(fixture_text("modrinth/modrinth-project-chunky.json"));
  ASSERT_TRUE(project.ok()) << project.error();
  EXPECT_EQ(project->slug, "chunky");

  // Written and read back, a record is the same.
  auto back = parse_version_list(to_json(*versions).dump());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(to_json(*back), to_json(*versions));
}

TEST(ModrinthRecords, PresenceRulesAndMessages) {
  const std::string file = R"({"url":"u","filename":"f","primary":true,"size":1})";
  // The extra text lands after the files array and before the closing brace, so it must start with
  // its own comma. Passing an id this way makes it the second one in the object.
  auto version = [&](const std::string& extra) {
    return R"({"id":"i","project_id":"p","name":"n","version_number":"1","game_versions":[],"loaders":[],"files":[)" +
           file + "]" + extra + "}";
  };
  struct Case {
    std::string text;
    std::string error;  // prefix; empty: reads
  };
  // A default applies when the key is absent, not when it is null, so a null version_type fails.
  // Key names are case-sensitive: ID is an unknown key and is ignored, while a second id is an
  // error. Whitespace may follow the value, other text may not. The array of six stops before
  // files, which has no default.
  const Case cases[] = {
      {version(""), ""},
      {version(R"(,"version_type":null)"), "invalid type: null, expected a string"},
      {version(R"(,"dependencies":null)"), "invalid type: null, expected a sequence"},
      {version(R"(,"id":"again")"), "duplicate field `id`"},
      {version(R"(,"ID":"case differs")"), ""},
      {version(R"(,"files2":{"deep":[1,{"x":null}]})"), ""},
      {R"({"id":"i","project_id":"p","name":"n","version_number":"1","game_versions":[],"loaders":[]})",
       "missing field `files`"},
      {version("") + "\n\n", ""},
      {version("") + " x", "trailing characters"},
      {"5", "invalid type: integer `5`, expected struct ModrinthVersion"},
      {R"(["i","p","n","1",[],[]])", "invalid length 6, expected struct ModrinthVersion with 9 elements"},
  };
  for (const auto& c : cases) {
    auto got = parse_version(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.text << ": " << got.error();
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
    }
  }
  auto v = parse_version(version(""));
  EXPECT_EQ(v->version_type, "release");
  EXPECT_TRUE(v->dependencies.empty());
  EXPECT_FALSE(v->files[0].hashes.has_value());
  // A missing hashes key is written out as null. The keys keep their record order, so the JSON
  // type must not sort them by name.
  EXPECT_EQ(to_json(v->files[0]).dump(), R"({"url":"u","filename":"f","primary":true,"size":1,"hashes":null})");

  // Array form: defaulted trailing values may be left out, optional ones may not.
  auto arrayed = parse_version(R"(["i","p","n","1",[],[],[["u","f",false,0]]])");
  ASSERT_TRUE(arrayed.ok()) << arrayed.error();
  EXPECT_EQ(arrayed->version_type, "release");
  EXPECT_EQ(parse_project(R"(["i","s","t","d",[],[]])").error().rfind("invalid length 6, expected struct ModrinthProject with 7 elements", 0), 0u);

  // Both slug and title are missing here, and the error names slug.
  EXPECT_EQ(parse_project(R"({"id":"i","description":"d","game_versions":[],"loaders":[]})").error().rfind("missing field `slug`", 0), 0u);
  auto dep = parse_version(version(R"(,"dependencies":[{"dependency_type":"required"}])"));
  ASSERT_TRUE(dep.ok()) << dep.error();
  // A dependency needs just its type to be read; the two absent ids come back as explicit nulls.
  EXPECT_EQ(to_json(dep->dependencies[0]).dump(), R"({"project_id":null,"version_id":null,"dependency_type":"required"})");
  EXPECT_EQ(parse_version(version(R"(,"dependencies":[{"project_id":"x"}])")).error().rfind("missing field `dependency_type`", 0), 0u);

  // The download count is the largest unsigned 64-bit value and must be read without loss. The
  // object is left open so that each case can add a key before closing it.
  const std::string hit = R"({"project_id":"p","slug":"s","title":"t","description":"d","author":"a","downloads":18446744073709551615,"versions":[])";
  auto page = [&](const std::string& h, const std::string& total) {
    return R"({"hits":[)" + h + R"(],"offset":0,"limit":10,"total_hits":)" + total + "}";
  };
  // 4294967295 is the largest unsigned 32-bit value and still fits total_hits. One more, tried
  // below, must be refused rather than wrap to 0.
  auto ok = parse_search_response(page(hit + "}", "4294967295"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(ok->hits[0].categories.empty());
  EXPECT_FALSE(ok->hits[0].icon_url.has_value());
  EXPECT_FALSE(parse_search_response(page(hit + "}", "4294967296")).ok());
  // Categories may be absent, as the hit above shows, but not null.
  EXPECT_FALSE(parse_search_response(page(hit + R"(,"categories":null})", "1")).ok());
  EXPECT_FALSE(parse_search_response(page(R"({"project_id":"p","slug":"s","title":"t","description":"d","author":"a","downloads":-1,"versions":[]})", "1")).ok());
  // 1e3 equals 1000, yet JSON parsers read the exponent form as a floating-point number, and a
  // count accepts integers alone. The -1 above is refused too instead of turning into a huge
  // unsigned value.
  EXPECT_FALSE(parse_search_response(page(R"({"project_id":"p","slug":"s","title":"t","description":"d","author":"a","downloads":1e3,"versions":[]})", "1")).ok());
}

}  // namespace
}  // namespace corvalith::commands::mods
