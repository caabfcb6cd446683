/*
 * Runs small schema and value pairs through the argument checker and compares the verdict,
 * including the exact refusal text and its path. The tables hold JSON as text; expect_cases parses
 * both sides, calls the checker from the root path "$" and treats an empty error as acceptance.
 * Later tests call the type matcher and the pattern message on their own, without a table of
 * schemas. The last one runs the schema walk and the checker over the same input, because the two
 * must agree on what a null optional member means.
 */
#include "assistant/chat/arguments/schema_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "assistant/chat/arguments/argument_walk.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// One row of a table. Schema and value are JSON source text, so 3 and 3.0, or a member order,
// reach the parser exactly as written.
struct Case {
  const char* name;
  const char* schema;
  const char* value;
  std::string error;  // empty: valid
};

// Failures are reported with EXPECT, so one wrong row does not hide the rows after it. Malformed
// JSON in a row is different: json::parse throws and ends the whole test.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const json schema = json::parse(c.schema);
    const json value = json::parse(c.value);
    // The same document fills both schema parameters, so a pointer such as #/definitions/x in the
    // reference cases is looked up in the schema under test itself.
    const auto checked = tool_args_validate(value, schema, schema, "$");
    // The streamed message is evaluated when the expectation fails, so error() is not read from a
    // result that holds success.
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      // A value that wrongly passes has no error to read, so the word "valid" stands in and the
      // mismatch shows up in the test output.
      EXPECT_EQ(checked ? std::string("valid") : checked.error(), c.error) << c.name;
    }
  }
}

// Fixes the order in which an object is judged. With z required and a typed as string, {"a":1}
// reports the missing z, not the wrong a. Members are then visited in key order, since the JSON
// object is sorted: {"b":1,"a":2} fails at $.a although b is written first. A null optional member
// is skipped, while a null required member is checked against its type and refused. Once
// properties exists, even empty, additionalProperties true does not admit further members.
TEST(ToolArgsValidate, ObjectMembers) {
  expect_cases({
      {"optional null counts as absent", R"({"properties":{"a":{"type":"string"}},"required":[]})", R"({"a":null})",
       ""},
      {"required null is checked", R"({"properties":{"a":{"type":"string"}},"required":["a"]})", R"({"a":null})",
       "$.a: expected string"},
      {"empty properties refuse every member", R"({"properties":{}})", R"({"b":1})", "$.b: unknown field; remove it"},
      {"additionalProperties true does not reopen properties", R"({"properties":{},"additionalProperties":true})",
       R"({"b":1})", "$.b: unknown field; remove it"},
      {"no properties, additionalProperties false", R"({"additionalProperties":false})", R"({"b":1})",
       "$.b: unknown field; remove it"},
      {"no properties, additionalProperties schema", R"({"additionalProperties":{"type":"integer"}})",
       R"({"a":1,"b":"x"})", "$.b: expected integer"},
      {"no properties, nothing said", R"({"type":"object"})", R"({"b":1})", ""},
      {"first missing required member", R"({"properties":{"x":{},"y":{}},"required":["x","y"]})", "{}",
       "$.x: required field is missing"},
      {"required members before member checks", R"({"properties":{"a":{"type":"string"},"z":{}},"required":["z"]})",
       R"({"a":1})", "$.z: required field is missing"},
      {"members in key order", R"({"properties":{"a":{"type":"string"},"b":{"type":"string"}}})", R"({"b":1,"a":2})",
       "$.a: expected string"},
      {"non-string required entries are skipped", R"({"properties":{"a":{}},"required":[1,null]})", "{}", ""},
      {"paths name members and elements",
       R"({"properties":{"files":{"type":"array","items":{"properties":{"role":{"type":"string"}}}}}})",
       R"({"files":[{"role":"a"},{"role":7}]})", "$.files[1].role: expected string"},
  });
}

// The number cases depend on how the literal is written: 3 is an integer and 3.0 is not, though
// both are numbers. The library's own == finds 1 and 1.0 equal, so the const case fails if the
// checker falls back to plain equality. Lengths are counted in code points: the text a€b takes
// five bytes in UTF-8 yet satisfies maxLength 3. Patterns search within the text, so [0-9] is
// found in abc1def, and anchors are needed to bind the whole string.
TEST(ToolArgsValidate, ScalarKeywords) {
  expect_cases({
      {"integer accepts 3", R"({"type":"integer"})", "3", ""},
      {"integer accepts -3", R"({"type":"integer"})", "-3", ""},
      {"integer refuses 3.0", R"({"type":"integer"})", "3.0", "$: expected integer"},
      {"number accepts 3.0", R"({"type":"number"})", "3.0", ""},
      {"type name as written", R"({"type":"String"})", R"("x")", "$: expected String"},
      {"type list", R"({"type":["integer","null"]})", R"("x")", "$: unexpected value type"},
      {"type list ignores non-strings", R"({"type":[1,"string"]})", R"("x")", ""},
      {"empty type list", R"({"type":[]})", "null", "$: unexpected value type"},
      {"const", R"({"const":"a"})", R"("b")", "$: value must match const"},
      {"const keeps 1 and 1.0 apart", R"({"const":1})", "1.0", "$: value must match const"},
      {"minimum", R"({"minimum":1})", "0.5", "$: number violates minimum=1"},
      {"maximum with a fraction", R"({"maximum":0.5})", "1", "$: number violates maximum=0.5"},
      {"exclusiveMaximum at the bound", R"({"exclusiveMaximum":10})", "10", "$: number violates exclusiveMaximum=10"},
      {"exclusiveMaximum below the bound", R"({"exclusiveMaximum":10})", "9.999", ""},
      {"exclusiveMinimum", R"({"exclusiveMinimum":-2})", "-2", "$: number violates exclusiveMinimum=-2"},
      {"large bound without exponent", R"({"maximum":1e21})", "1e22",
       "$: number violates maximum=1000000000000000000000"},
      {"maxLength counts code points", R"({"maxLength":3})", "\"a\u20acb\"", ""},
      {"maxLength", R"({"maxLength":3})", R"("abcd")", "$: string violates maxLength=3"},
      {"minLength written as a float is ignored", R"({"minLength":1.0})", R"("")", ""},
      {"minLength", R"({"minLength":1})", R"("")", "$: string violates minLength=1"},
      {"pattern found", R"({"pattern":"^[0-9A-Fa-f]{6}$"})", R"("07090B")", ""},
      {"pattern not found", R"({"pattern":"^[0-9A-Fa-f]{6}$"})", R"("#07090B")",
       "$: string must match ^[0-9A-Fa-f]{6}$"},
      {"pattern searches", R"({"pattern":"[0-9]"})", R"("abc1def")", ""},
      {"look-ahead", R"json({"properties":{"x":{"pattern":"(?=a)"}}})json", R"({"x":"a"})",
       "$.x: invalid contract pattern"},
      {"back-reference", R"json({"properties":{"color":{"pattern":"(a)\\1"}}})json", R"({"color":"aa"})",
       "$.color: invalid contract pattern"},
  });
}

// Pins the rendering of enum members inside the refusal, which names the kind of each value.
// Integers and floats stay distinguishable, as in Number(1) against Number(1.0), and small or
// large floats switch to an exponent: 0.0001 stays plain while 2.5e-7 and 1e16 do not. In strings,
// control characters and the zero-width space become escapes, but é is printed as its own UTF-8
// bytes. Object members appear in key order, so b precedes k" although it is written second.
TEST(ToolArgsValidate, EnumsRenderEveryKindOfMember) {
  expect_cases({
      {"patch operation types", R"({"enum":["create_file","update_file","delete_file"]})", R"("move")",
       R"($: expected one of [String("create_file"), String("update_file"), String("delete_file")])"},
      {"numbers, booleans and null", R"({"enum":[1,-2,1.0,2.5e-7,1e16,0.0001,true,null]})", "3",
       "$: expected one of [Number(1), Number(-2), Number(1.0), Number(2.5e-7), Number(1e16), Number(0.0001), "
       "Bool(true), Null]"},
      {"escaped texts", R"({"enum":["a\"b\\c","l\nr\rt\t","\u0000\u001b\u00e9\u200b"]})", R"("x")",
       "$: expected one of [String(\"a\\\"b\\\\c\"), String(\"l\\nr\\rt\\t\"), "
       "String(\"\\0\\u{1b}\xC3\xA9\\u{200b}\")]"},
      {"arrays and objects", R"({"enum":[[1,"a"],{"k\"":[],"b":{}}]})", "0",
       R"($: expected one of [Array [Number(1), String("a")], Object {"b": Object {}, "k\"": Array []}])"},
      {"empty enum refuses everything", R"({"enum":[]})", "null", "$: expected one of []"},
      {"1.0 is not in [1]", R"({"enum":[1]})", "1.0", "$: expected one of [Number(1)]"},
  });
}

// Uniqueness follows the same strict equality as const, so [1,1.0] passes, while equal objects
// count as duplicates by content. Duplicates need not be neighbours: in ["a","b","a"] the first
// and last clash. Element checks stop at the first failure, so ["a",1,2] reports $[1] and says
// nothing about $[2].
TEST(ToolArgsValidate, Arrays) {
  expect_cases({
      {"minItems", R"({"properties":{"names":{"type":"array","minItems":1}},"required":["names"]})", R"({"names":[]})",
       "$.names: array violates minItems=1"},
      {"maxItems", R"({"maxItems":1})", "[1,2]", "$: array violates maxItems=1"},
      {"unique 1 and 1.0", R"({"uniqueItems":true})", "[1,1.0]", ""},
      {"equal strings", R"({"uniqueItems":true})", R"(["a","b","a"])", "$: array items must be unique"},
      {"equal objects", R"({"uniqueItems":true})", R"([{"a":[1]},{"a":[1]}])", "$: array items must be unique"},
      {"first element error", R"({"items":{"type":"string"}})", R"(["a",1,2])", "$[1]: expected string"},
  });
}

// When no variant fits, the checker looks for one whose const or enum member matches the value and
// reports that variant's own error. {"type":"b","y":"s"} selects the second variant and yields
// $.y: expected integer; type c selects none and gets the general message. A oneOf is satisfied by
// two fitting variants, so 1 passes integer and number together. Keywords beside anyOf are not
// applied, which is why 1 passes next to "type":"string".
TEST(ToolArgsValidate, VariantsAndReferences) {
  // Both variants are objects told apart by the const of their type member, and each requires a
  // different second member, so the reported path shows which variant was chosen.
  const char* typed_variants = R"({"anyOf":[
      {"type":"object","properties":{"type":{"const":"a"},"x":{"type":"string"}},"required":["type","x"]},
      {"type":"object","properties":{"type":{"const":"b"},"y":{"type":"integer"}},"required":["type","y"]}]})";
  // In a JSON pointer ~1 stands for a slash and ~0 for a tilde, so a~1b finds the key a/b and c~0d
  // finds c~d. References r to u cannot be resolved within this document. They do no harm to a
  // case that leaves those members out, since a reference is followed when its member is present.
  const char* definitions = R"({"definitions":{"x":{"type":"string"},"a/b":{"type":"integer"},"c~d":{"type":"boolean"}},
      "properties":{"p":{"$ref":"#/definitions/x"},"q":{"$ref":"#/definitions/a~1b"},
                    "r":{"$ref":"other.json#/x"},"s":{"$ref":"#x"},"t":{"$ref":""},"u":{"$ref":"#/nothing"},
                    "v":{"$ref":"#/definitions/c~0d"}}})";
  // p refers to q and q back to p, so following the references never reaches a real schema. The
  // checker has to give up with an error instead of recursing without end.
  const char* loop = R"({"properties":{"p":{"$ref":"#/properties/q"},"q":{"$ref":"#/properties/p"}}})";
  // The reference # names the whole schema, so the single variant leads back to the same anyOf
  // with the same value. Nothing is consumed on the way round, and the check must still end.
  const char* self_variant = R"({"anyOf":[{"$ref":"#"}]})";
  expect_cases({
      {"first fitting variant", typed_variants, R"({"type":"a","x":"s"})", ""},
      {"chosen variant reports its own error", typed_variants, R"({"type":"b","y":"s"})", "$.y: expected integer"},
      {"unknown discriminator", typed_variants, R"({"type":"c"})",
       "$: does not match an allowed variant; use the tool's declared fields and types"},
      {"not an object", typed_variants, R"("a")",
       "$: does not match an allowed variant; use the tool's declared fields and types"},
      {"discriminator from an enum", R"({"anyOf":[{"type":"string"},
          {"properties":{"kind":{"enum":["p","q"]},"n":{"type":"integer"}}}]})",
       R"({"kind":"q","n":"x"})", "$.n: expected integer"},
      {"oneOf like anyOf: two fitting variants pass", R"({"oneOf":[{"type":"integer"},{"type":"number"}]})", "1", ""},
      {"variants replace the other keywords", R"({"anyOf":[{}],"type":"string"})", "1", ""},
      {"reference by pointer", definitions, R"({"p":"x","q":2})", ""},
      {"pointer error", definitions, R"({"p":1})", "$.p: expected string"},
      {"escaped pointer token", definitions, R"({"q":"x"})", "$.q: expected integer"},
      {"escaped tilde", definitions, R"({"v":1})", "$.v: expected boolean"},
      {"other document", definitions, R"({"r":1})", "$.r: unresolved local schema reference"},
      {"plain name", definitions, R"({"s":1})", "$.s: unresolved local schema reference"},
      {"empty reference", definitions, R"({"t":1})", "$.t: unresolved local schema reference"},
      {"missing target", definitions, R"({"u":1})", "$.u: unresolved local schema reference"},
      {"reference loop ends", loop, R"({"p":1})", "$.p: unresolved local schema reference"},
      {"variant that refers back to its schema ends", self_variant, R"({"type":null})",
       "$: unresolved local schema reference"},
      {"schema that is not an object accepts", "true", R"({"any":[1]})", ""},
  });
}

// The checker extends the path it is given and does not assume it starts at the root, so a caller
// checking a nested value gets messages with the full location.
TEST(ToolArgsValidate, PathPrefixIsTheCallersPath) {
  const json schema = json::parse(R"({"type":"string"})");
  EXPECT_EQ(tool_args_validate(1, schema, schema, "$.locator.role").error(), "$.locator.role: expected string");
}

// The parser stores 7 as unsigned and -7 as signed, and integer must accept both, up to
// 18446744073709551615, the largest unsigned 64-bit value. A literal with a fraction or exponent
// is stored as a float, so 2e0 is refused as integer although its value is whole. Type names are
// matched by exact case, and an unknown name such as map matches nothing.
TEST(JsonTypeMatches, NamesAndNumberForms) {
  // The value is held as parsed JSON, so nullptr and false in the rows become JSON null and a JSON
  // boolean.
  struct TypeCase {
    json value;
    const char* type;
    bool matches;
  };
  const TypeCase cases[] = {
      {json::parse("7"), "integer", true},
      {json::parse("-7"), "integer", true},
      {json::parse("18446744073709551615"), "integer", true},
      {json::parse("7.0"), "integer", false},
      {json::parse("2e0"), "integer", false},
      {json::parse("7"), "number", true},
      {json::parse("7.0"), "number", true},
      {nullptr, "null", true},
      {false, "null", false},
      {false, "boolean", true},
      {"x", "String", false},
      {"x", "map", false},
      {json::array(), "array", true},
      {json::object(), "object", true},
      {json::object(), "array", false},
  };
  for (const TypeCase& c : cases) EXPECT_EQ(json_type_matches(c.value, c.type), c.matches) << c.value << " " << c.type;
  // The builder adds the reason to the path as given, producing the same text that the
  // back-reference case above expects from the checker.
  EXPECT_EQ(err_invalid_contract_pattern("$.color"), "$.color: invalid contract pattern");
}

// The walk drops a null optional member, giving {}, and the checker accepts the same input. With a
// required, the walk keeps the null and the checker refuses it. Changing this rule on one side
// alone would make the walked arguments and the verdict disagree.
TEST(WalkArgumentSchemaWithChecker, OptionalNullIsAbsentForBoth) {
  const json optional = json::parse(R"({"properties":{"a":{"type":"string"}},"required":[]})");
  const json required = json::parse(R"({"properties":{"a":{"type":"string"}},"required":["a"]})");
  const json value = json::parse(R"({"a":null})");
  EXPECT_EQ(walk_argument_schema(value, optional), json::object());
  EXPECT_TRUE(tool_args_validate(value, optional, optional, "$"));
  EXPECT_EQ(walk_argument_schema(value, required), value);
  EXPECT_FALSE(tool_args_validate(value, required, required, "$"));
}

}  // namespace
}  // namespace tarvo::assistant
