/*
 * Reads parsed JSON nodes into typed records and checks the values and the exact error texts.
 * jr::read_text parses the text and hands the root node to read_server, which names its fields to
 * an ObjectReader one after another and learns of failure from finish. Errors take their place
 * from the node at fault, so these tests also depend on the positions the parser records. Objects
 * and arrays are both accepted as the form of a record, with different rules for what may be left
 * out.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "test_paths.h"

namespace corvalith {
namespace {

// A number is an integer only if spelled as one and within the signed or unsigned 64-bit range.
// 18446744073709551615 is the largest; one more turns into a floating point number and shows its
// rounded digits. "-0" is floating point because an integer could not keep the sign. Floats are
// written out without an exponent, so 4e3 reads 4000.0.
TEST(JsonReader, DescribesValuesAsMessagesDo) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"4096.0", "floating point `4096.0`"},
      {"4e3", "floating point `4000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"-0", "floating point `-0.0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "floating point `-9223372036854776000.0`"},
      {"true", "boolean `true`"},
      {"null", "null"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, want] : cases) {
    auto r = jr::parse(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(jr::describe(**r), want) << text;
  }
}

// The initial values are there to be noticed: memory starts at 7 to show that an absent optional
// field is emptied, and tags starts with "preset" to show that an absent defaulted field is left
// alone.
struct Server {
  std::string name;
  uint16_t port = 0;
  std::optional<uint32_t> memory = 7;
  std::vector<std::string> tags = {"preset"};
};

// The order of these calls is the order of elements in the array form, so moving one changes which
// input is accepted. The field calls report nothing themselves; without finish an error would be
// lost and a half-filled record returned.
Result<Server> read_server(const jr::Node& n) {
  Server s;
  jr::ObjectReader r(n, "struct Server");
  r.required("name", s.name);
  r.required("port", s.port);
  r.optional("memory", s.memory);
  r.defaulted("tags", s.tags);
  CV_TRY(r.finish());
  return s;
}

std::string server_error(std::string_view text) {
  auto r = jr::read_text<Server>(text, read_server);
  return r ? std::string("read") : r.error();
}

// Wrong types and repeated keys are reported ahead of missing fields: {"memory":null,"memory":1}
// lacks a name, yet the duplicate is named, at the closing quote of the second key in column 23. A
// missing field is placed at the end of the object, since only there is it known to be missing. In
// the array form an optional field must be present, so two elements are too few although memory
// may be absent from an object.
TEST(JsonReader, RecordErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{\"name\":\"a\",\"name\":\"b\",\"port\":1}", "duplicate field `name` at line 1 column 18"},
      // Also when the first value was null.
      {"{\"memory\":null,\"memory\":1}", "duplicate field `memory` at line 1 column 23"},
      {"{}", "missing field `name` at line 1 column 2"},
      {"{\"port\": 1}", "missing field `name` at line 1 column 11"},
      {"{\"name\": \"a\"}", "missing field `port` at line 1 column 13"},
      {"{\"name\": 5, \"port\": 1}", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"{\"name\": null, \"port\": 1}", "invalid type: null, expected a string at line 1 column 13"},
      {"{\"name\": [1], \"port\": 1}", "invalid type: sequence, expected a string at line 1 column 9"},
      {"{\"name\":\"a\",\"port\":-1}", "invalid value: integer `-1`, expected u16 at line 1 column 21"},
      {"{\"name\":\"a\",\"port\":1.5}", "invalid type: floating point `1.5`, expected u16 at line 1 column 22"},
      {"{\"name\":\"a\",\"port\":1,\"memory\":4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
      {"{\"name\":\"a\",\"port\":1,\"memory\":4e3}",
       "invalid type: floating point `4000.0`, expected u32 at line 1 column 33"},
      {"{\"name\":\"a\",\"port\":1,\"tags\":null}", "invalid type: null, expected a sequence at line 1 column 32"},
      {"{\"name\":\"a\",\"port\":1,\"tags\":[\"x\",2]}",
       "invalid type: integer `2`, expected a string at line 1 column 34"},
      {"\"srv\"", "invalid type: string \"srv\", expected struct Server at line 1 column 5"},
      // A value that does not fit fails before a later missing field is noticed.
      {"{\"port\":\"x\"}", "invalid type: string \"x\", expected u16 at line 1 column 11"},
      // The array form: values in declaration order, only defaulted ones may be left out.
      {"[\"a\",1]", "invalid length 2, expected struct Server with 4 elements at line 1 column 7"},
      {"[\"a\",1,null,[],5]", "trailing characters at line 1 column 16"},
      {"{\"name\":\"a\",\"port\":1} ,", "trailing characters at line 1 column 23"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(server_error(text), want) << text;

  auto multi = jr::read_text<Server>("{\n  \"name\": \"srv\",\n  \"port\": 65536\n}", read_server);
  ASSERT_FALSE(multi);
  EXPECT_EQ(multi.error(), "invalid value: integer `65536`, expected u16 at line 3 column 15");
}

TEST(JsonReader, RecordValuesUnknownKeysOptionalsAndDefaults) {
  // Keys match by exact case, so "Name" is an unknown key and its number does no harm to name.
  auto s = jr::read_text<Server>(
      "{\"x\":{\"y\":[1,{\"z\":null}]},\"name\":\"a\",\"port\":65535,\"Name\":3,\"memory\":null}", read_server);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->name, "a");
  EXPECT_EQ(s->port, 65535);
  EXPECT_FALSE(s->memory);  // null and missing alike
  EXPECT_EQ(s->tags, std::vector<std::string>{"preset"});

  // Three elements are enough: only tags, the defaulted last field, is left out and keeps its
  // preset.
  auto seq = jr::read_text<Server>("[\"b\", 2, 3]", read_server);
  ASSERT_TRUE(seq) << seq.error();
  EXPECT_EQ(seq->memory, 3u);
  EXPECT_EQ(seq->tags, std::vector<std::string>{"preset"});

  // Unknown keys are skipped inside nested records too.
  struct Outer {
    Server inner;
  } o;
  auto tree = jr::parse("{\"inner\":{\"name\":\"n\",\"junk\":[[[{}]]],\"port\":1},\"junk\":{}}");
  ASSERT_TRUE(tree);
  // A nested record is read by handing its node to the same function that reads it at the top
  // level, so its own unknown keys are skipped by its own reader.
  jr::ObjectReader r(**tree, "struct Outer");
  r.custom("inner", true, [&](const jr::Node& n) -> Status {
    CV_ASSIGN(o.inner, read_server(n));
    return {};
  });
  ASSERT_TRUE(r.finish());
  EXPECT_EQ(o.inner.name, "n");
}

std::string brackets(int levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JsonReader, DepthLimit) {
  // A skipped key's value may nest deeper; read as a value it may not.
  const std::string text = "{\"junk\":" + brackets(300) + ",\"name\":\"a\",\"port\":1,\"tags\":" + brackets(1, "\"t\"") + "}";
  auto s = jr::read_text<Server>(text, read_server);
  ASSERT_TRUE(s) << s.error();
  auto tree = jr::parse(text);
  ASSERT_TRUE(tree);
  auto as_value = jr::read_json(**tree);
  ASSERT_FALSE(as_value);
  // The object is level 1 and 8 bytes come before the brackets, so the 127th bracket, at byte 135,
  // opens level 128.
  EXPECT_EQ(as_value.error(), "recursion limit exceeded at line 1 column 135");
}

}  // namespace
}  // namespace corvalith
