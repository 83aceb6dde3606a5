/*
 * Runs JSON text through the parser, the readers and the writers and compares results and error
 * messages to the exact character. Text goes through jr::parse into a tree of nodes that keep
 * source positions and number spelling; jr::to_json and jr::read_json turn that tree into a Json
 * value, while parse_json goes from text to value in one call. to_compact and to_pretty lead back
 * to text, and compact_sorted skips the tree. The tests share no state, so they can run in any
 * order. A change to a message's wording or column counting breaks the tables here.
 */
#include "core/json_parser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/record.h"
#include "support/deadline.h"
#include "test_paths.h"

namespace corvalith {
namespace {

// Success gives the word "parsed" instead of an error, so a table row whose text wrongly parses
// fails with a readable difference and error() is not called on a good result.
std::string syntax_error(std::string_view text) {
  auto r = jr::parse(text);
  return r ? std::string("parsed") : r.error();
}

TEST(JsonParser, SyntaxErrorsNameWhatAndWhere) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"nul!", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      // A byte-order mark is not white space.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\n  \"a\": 1,\n  \"b\": x\n}", "expected value at line 3 column 8"},
      {"[1,\n2,\n", "EOF while parsing a value at line 3 column 0"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(syntax_error(text), want) << text;
}

// The tree is a faithful record of the text: three members stay although two share a key, and
// numbers stay as spelled. Repeats are resolved only on lookup or on conversion to a value.
TEST(JsonParser, KeepsMembersInOrderWithDuplicatesAndRawNumbers) {
  auto r = jr::parse("{\"b\": 1, \"a\": 4096.0, \"b\": \"x\\u00e9\\ud83d\\ude00\"}");
  ASSERT_TRUE(r) << r.error();
  const jr::Node& n = **r;
  ASSERT_EQ(n.members.size(), 3u);
  EXPECT_EQ(n.members[0].key, "b");
  EXPECT_EQ(n.members[1].value->text, "4096.0");
  // The spelling decides, not the value: 4096.0 is a whole number but has a fraction part, so it
  // does not count as integer text.
  EXPECT_FALSE(n.members[1].value->is_integer_text());
  EXPECT_EQ(n.find("b")->text, "x\xC3\xA9\xF0\x9F\x98\x80");
  // As a JSON value the last duplicate wins, in the first one's place.
  EXPECT_EQ(to_compact(jr::to_json(n)), "{\"b\":\"x\xC3\xA9\xF0\x9F\x98\x80\",\"a\":4096.0}");
}

TEST(JsonParser, PositionsOnAMultiLineText) {
  auto r = jr::parse("{\n  \"list\": [1, true],\n  \"s\": \"ab\"\n}");
  ASSERT_TRUE(r) << r.error();
  const jr::Node& list = *(*r)->find("list");
  EXPECT_EQ(list.line, 2u);    // just before the bracket
  EXPECT_EQ(list.column, 10u);
  EXPECT_EQ(list.end_column, 19u);
  EXPECT_EQ(list.items[1]->column, 18u);  // just after `true`
  const jr::Node& s = *(*r)->find("s");
  EXPECT_EQ(s.line, 3u);
  EXPECT_EQ(s.column, 11u);
  EXPECT_EQ((*r)->end_line, 4u);
  EXPECT_EQ((*r)->end_column, 1u);
}

// Builds arrays inside each other, with inner placed in the innermost: nested(2, "1") is [[1]].
std::string nested(int levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// A value may nest 127 levels by default. The 128th opening bracket is refused, and as the
// brackets start the text, its column equals its level. jr::parse by itself goes on past the
// limit: in the last check 8 bytes of {"junk": and 130 brackets come first, then "1", a space and
// the faulty "2" at byte 141.
TEST(JsonParser, DepthLimit) {
  EXPECT_TRUE(parse_json(nested(127)));
  auto deep = parse_json(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
  // Syntax inside a too-deep value is still checked.
  EXPECT_EQ(syntax_error("{\"junk\":" + nested(130, "1 2") + "}"), "expected `,` or `]` at line 1 column 141");
}

// The limit given to jr::parse travels with the tree: read_json receives only the node, yet
// accepts 128 levels here, one more than the default.
TEST(JsonParser, TheDepthLimitAndPositionsAreOptions) {
  const jr::ParseOptions deeper{.max_depth = 128};
  auto at_limit = jr::parse(nested(128), deeper);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_TRUE(jr::read_json(**at_limit));
  auto beyond = jr::parse(nested(129), deeper);
  // Parsing succeeds even one level beyond the limit. The refusal comes when the node is read as a
  // value, so a caller that takes a good parse as proof of acceptable depth would be wrong.
  ASSERT_TRUE(beyond);
  EXPECT_EQ(jr::read_json(**beyond).error(), "recursion limit exceeded at line 1 column 129");

  // Without positions the nodes carry no place: a type error loses its " at line" ending and
  // key_line is 0. The members themselves are the same as with positions.
  const jr::ParseOptions as_value{.positions = false};
  auto bare = jr::parse("{\n\"a\": [1, \"x\"],\n\"a\": 2}", as_value);
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)->members.size(), 2u);  // a repeated key stays
  EXPECT_EQ(jr::read_string(*(*bare)->members[0].value).error(), "invalid type: sequence, expected a string");
  EXPECT_EQ((*bare)->members[1].key_line, 0u);
  // Syntax errors still name their place.
  EXPECT_EQ(jr::parse("{\n\"a\" 1}", as_value).error(), "expected `:` at line 2 column 5");
}

// The last value of a repeated key replaces the earlier one whole, in the first one's place; the
// two arrays under "a" are not joined, so "x" disappears. The same rule then works inside the
// value kept, where y:3, z:4, y:5 becomes y:5, z:4.
TEST(JsonParser, RepeatedKeysMergeLikeAMapOnlyWhereAsked) {
  auto tree = jr::parse(R"({"a":[{"x":1,"x":2}],"b":{"k":1},"a":[{"y":3,"z":4,"y":5}]})");
  ASSERT_TRUE(tree);
  jr::NodePtr merged = jr::merge_repeated_keys(*tree);
  EXPECT_EQ(to_compact(jr::to_json(*merged)), R"({"a":[{"y":5,"z":4}],"b":{"k":1}})");
  ASSERT_EQ(merged->members.size(), 2u);
  EXPECT_EQ(merged->members[0].value->items[0]->members.size(), 2u);
  // Compares pointers, not contents: the node for "b" belongs to both trees, so it must not be
  // changed through one of them.
  EXPECT_EQ(merged->members[1].value, (*tree)->members[1].value);  // untouched parts are shared
  EXPECT_EQ((*tree)->members.size(), 3u);                          // the tree itself stays
  auto plain = jr::parse(R"({"a":{"b":[1]}})");
  // With no repeated key at all, the root handed back is the very node passed in.
  EXPECT_EQ(jr::merge_repeated_keys(*plain), *plain);
}

// Objects of many keys go through the parser, the readers and the writers in time linear in
// their size: each step once looked through every member before adding one (3.5 s for 40,000
// keys, 40 s for 160,000). Here 300,000 keys take about a second; the bound is only
// for the quadratic form, which takes minutes.
TEST(JsonParser, ObjectsOfManyKeysAreReadInLinearTime) {
  constexpr size_t kKeys = 300'000;
  std::string text = "{";
  for (size_t i = 0; i < kKeys; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  // The repeated "k7" checks that speed did not cost the duplicate rules: the lenient calls must
  // end with "last" and still 300,000 members, while the strict parse must refuse the text.
  text += ",\"k7\":\"last\"}";
  auto checked = std::make_shared<std::vector<std::string>>();
  // The work captures its own copy of the text and a share of the result vector. It therefore does
  // not lean on locals of this function, which go away when the assertion returns early.
  ASSERT_TRUE(test::finishes_within([text, checked] {
    auto tree = jr::parse(text);
    auto value = parse_json(text);
    Json back = jr::to_json(**tree);
    auto map = rec::read<std::map<std::string, Json>>(**tree);
    Json written = rec::write(*map);
    auto strict = parse_json(text, true);
    checked->push_back(fmt::format("{} {} {}", value->size(), (*value)["k7"].dump(), back.size()));
    checked->push_back(fmt::format("{} {}", written.size(), strict ? "" : strict.error()));
  }, std::chrono::seconds(120)));
  // A duplicate is reported at the closing quote of its second key. The text ends in :"last"},
  // which is 8 bytes, so that quote is at text.size() - 8.
  EXPECT_EQ(*checked, (std::vector<std::string>{fmt::format("{} \"last\" {}", kKeys, kKeys),
                                                fmt::format("{} duplicate field `k7` at line 1 column {}", kKeys,
                                                            text.size() - 8)}));
}

TEST(Json, AMemberIsFoundAsWritten) {
  const std::string text = R"( { "cmd" : "x", "args":{"a":1,"a":[2,"}"]} , "\u0061rgs" : [ "last" ] , "z":null})";
  EXPECT_EQ(member_text(text, "cmd"), "\"x\"");
  EXPECT_EQ(member_text(text, "args"), R"([ "last" ])");
  EXPECT_EQ(member_text(R"({"args":{"a":1,"a":[2,"}"]},"b":true})", "args"), R"({"a":1,"a":[2,"}"]})");
  EXPECT_EQ(member_text(R"({"args":-1.5e3})", "args"), "-1.5e3");
  EXPECT_EQ(member_text(R"({"z":null})", "args"), std::nullopt);
  EXPECT_EQ(member_text(R"(["args",1])", "args"), std::nullopt);
}

TEST(Json, TheDepthScanCountsOnlyBracketsOutsideStrings) {
  EXPECT_TRUE(check_json_depth(nested(127)));
  EXPECT_EQ(check_json_depth(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(check_json_depth("{\"a\":\n" + nested(127) + "}").error(),
            "recursion limit exceeded at line 2 column 127");
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_TRUE(check_json_depth("[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]"));
  // An explicit limit is inclusive: 3 levels pass a limit of 3 and 4 do not.
  EXPECT_TRUE(check_json_depth(nested(3), 3));
  EXPECT_FALSE(check_json_depth(nested(4), 3));
}

TEST(Json, TheWritersRefuseDepthsNoReaderMakes) {
  // Built by hand because parse_json refuses text this deep. Each array gets a single element, so
  // the pointer to it stays valid while the loop goes down.
  Json deep = Json::array();
  Json* inner = &deep;
  for (int i = 0; i < kMaxWriteDepth + 10; ++i) {
    inner->push_back(Json::array());
    inner = &inner->back();
  }
  EXPECT_THROW(to_compact(deep), std::length_error);
  EXPECT_THROW(to_pretty(deep), std::length_error);
}

// Numbers and member order must survive reading and writing, the slash stays unescaped and control
// characters stay escaped.
TEST(Json, WritersAndStrictParse) {
  auto j = parse_json("{\"b\":[],\"a\":{\"x\":[1,-2,0.0,123.4,1e20,1e-7,0.0001]},\"s\":\"\\u001f/\xC3\xA9\\\"\",\"e\":{}}");
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(to_compact(*j),
            "{\"b\":[],\"a\":{\"x\":[1,-2,0.0,123.4,1e20,1e-7,0.0001]},\"s\":\"\\u001f/\xC3\xA9\\\"\",\"e\":{}}");
  EXPECT_EQ(to_pretty(*parse_json("{\"a\":[1,{\"b\":null}],\"c\":[],\"d\":{}}")),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": [],\n  \"d\": {}\n}");
  // An invalid UTF-8 byte is written as U+FFFD instead of failing. The literals are split because
  // a hex escape would otherwise take the following "b" as one more digit.
  EXPECT_EQ(to_compact(Json(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");

  EXPECT_EQ(to_compact(*parse_json("{\"a\":1,\"b\":2,\"a\":3}")), "{\"a\":3,\"b\":2}");
  auto strict = parse_json("{\"a\":1,\"a\":2}", true);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "duplicate field `a` at line 1 column 10");

  EXPECT_EQ(json_unexpected(Json(4096.0)), "floating point `4096.0`");
  EXPECT_EQ(json_unexpected(Json("abc")), "string \"abc\"");
  EXPECT_EQ(json_type_name(Json::array()), "sequence");
}

// The relay's writer without a tree gives what the tree gives, errors included.
TEST(Json, CompactSortedWritesWhatTheTreeWould) {
  // 200 levels exceed the default limit, so both ways must refuse this text with the same message.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string texts[] = {
      R"({"b":1,"a":2,"c":{"z":[1,{"y":0,"x":1}],"a":null},"a":3})",
      "{\"\xC3\xA9\":1,\"z\":{\"b\":1,\"B\":2},\"A\":[{\"y\":0,\"x\":1}],\"z\":4}",
      "[]", "{}", "[[],{},[{}],{\"a\":[]}]", " \n{\"a\" : [ 1 , 2 ] }\n",
      R"("a\u0000\n\"\\\/\u00e9\ud83d\ude00")",
      R"([true,false,null,0.1,1e-7,1.5e3,4096.0,18446744073709551615,18446744073709551616,-9223372036854775808,-5])",
      "-0", "[-0.0,-0.5]", "\xEF\xBB\xBF{}",
      // Not JSON: the same refusal.
      "", "{", "[1,]", "{\"a\":1,}", "tru", "\"\xFF\"", "{} {}", "[1e400]", R"(["\ud800"])", deep,
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const auto tree = parse_json(text);
    const auto sorted = compact_sorted(text);
    // Both must agree on success before either result is read. If they disagree, just one of them
    // holds an error, and the condition picks that one for the message.
    ASSERT_EQ(sorted.ok(), tree.ok()) << (tree.ok() ? sorted.error() : tree.error());
    if (tree.ok()) EXPECT_EQ(*sorted, to_compact(Value(*tree)));
    else EXPECT_EQ(sorted.error(), tree.error());
  }
}

// Published documents read the same as with an independent parser, and the writers give
// back text that reads as the same value.
TEST(Json, PublishedDocumentsRoundTrip) {
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CORVALITH_FIXTURES_DIR)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Strict mode, so a fixture with a repeated key would fail here rather than be silently
    // reduced.
    auto ours = parse_json(text, true);
    ASSERT_TRUE(ours) << entry.path() << ": " << ours.error();
    EXPECT_EQ(*ours, Json::parse(text)) << entry.path();
    EXPECT_EQ(*parse_json(to_compact(*ours)), *ours) << entry.path();
    EXPECT_EQ(*parse_json(to_pretty(*ours)), *ours) << entry.path();
    EXPECT_EQ(compact_sorted(text).value(), to_compact(Value(*ours))) << entry.path();
    ++files;
  }
  // Without this count, a wrong or empty fixtures folder would let the test pass having compared
  // nothing.
  EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace corvalith
