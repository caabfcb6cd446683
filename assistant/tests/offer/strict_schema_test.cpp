/*
 * Compares the full output of two schema rewriters, make_schema_strict and ui_schema_to_strict,
 * with JSON written out by hand. Both tests walk a table of Case rows, and rows in one table are
 * independent of each other. Some inputs appear in both tables, such as an object without
 * properties, so the places where the two rewriters part ways can be read side by side. Key order
 * inside an expected object makes no difference, but the order of a list such as "required" does.
 */
#include "assistant/offer/strict_schema.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// One input schema and the complete result wanted for it. Because whole documents are compared, a
// keyword that is added, dropped or kept by accident fails the row just as a wrong value does.
struct Case {
  const char* name;
  json schema;
  json expected;
};

// Throws on malformed text, so a typo in a row ends the test with an error instead of comparing
// two broken values.
json parse(const char* text) { return json::parse(text); }

// An object is closed and gets a fresh "required" only when "properties" is itself an object. The
// old list merely decides which properties stay as they are. With properties a and b and required
// ["a",5,"zzz"], a is kept, b is wrapped as nullable, and the new list is ["a","b"]: 5 and "zzz"
// name no property and vanish.
TEST(MakeSchemaStrict, RewritesTheStrictModeKeywords) {
  // The rows also fix how far the rewrite reaches: into properties, oneOf branches, and "items"
  // when the type is exactly "array". A const under "not", under an object's "items", or beside
  // the type list ["array","null"] must come back unchanged. Where keywords collide, the converted
  // one wins: const 1 next to enum [2,3] yields enum [1].
  const Case cases[] = {
      {"optional property becomes nullable, every property required",
       parse(R"({"type":"object","properties":{"b":{"type":"string"},"a":{"type":"integer"}},"required":["b"]})"),
       parse(R"({"additionalProperties":false,"properties":{"a":{"anyOf":[{"type":"integer"},{"type":"null"}]},
                 "b":{"type":"string"}},"required":["a","b"],"type":"object"})")},
      {"const becomes a one-value enum", parse(R"({"const":"x"})"), parse(R"({"enum":["x"]})")},
      {"const replaces an existing enum", parse(R"({"const":1,"enum":[2,3]})"), parse(R"({"enum":[1]})")},
      {"oneOf replaces anyOf and its branches are rewritten",
       parse(R"({"oneOf":[{"const":"a"},{"type":"object","properties":{"k":{}}}],"anyOf":[{"type":"string"}]})"),
       parse(R"({"anyOf":[{"enum":["a"]},{"type":"object","properties":{"k":{"anyOf":[{},{"type":"null"}]}},
                 "required":["k"],"additionalProperties":false}]})")},
      {"object without properties is untouched", parse(R"({"type":"object","required":["x"]})"),
       parse(R"({"type":"object","required":["x"]})")},
      {"properties that is not an object leaves required alone",
       parse(R"({"type":"object","properties":[1],"required":["x"],"additionalProperties":true})"),
       parse(R"({"type":"object","properties":[1],"required":["x"],"additionalProperties":true})")},
      {"empty properties", parse(R"({"type":"object","properties":{}})"),
       parse(R"({"type":"object","properties":{},"required":[],"additionalProperties":false})")},
      {"required naming a missing property and a non-string element",
       parse(R"({"type":"object","properties":{"a":{},"b":{}},"required":["a",5,"zzz"],
                 "additionalProperties":{"type":"string"}})"),
       parse(R"({"type":"object","properties":{"a":{},"b":{"anyOf":[{},{"type":"null"}]}},"required":["a","b"],
                 "additionalProperties":false})")},
      {"an already nullable optional property is wrapped all the same",
       parse(R"({"type":"object","properties":{"s":{"type":["string","null"]}}})"),
       parse(R"({"type":"object","properties":{"s":{"anyOf":[{"type":["string","null"]},{"type":"null"}]}},
                 "required":["s"],"additionalProperties":false})")},
      {"array items are rewritten",
       parse(R"({"type":"array","items":{"type":"object","properties":{"k":{}}}})"),
       parse(R"({"type":"array","items":{"type":"object","properties":{"k":{"anyOf":[{},{"type":"null"}]}},
                 "required":["k"],"additionalProperties":false}})")},
      {"a type list is neither object nor array",
       parse(R"({"type":["array","null"],"items":{"const":1}})"), parse(R"({"type":["array","null"],"items":{"const":1}})")},
      {"nested objects at every depth, other keywords untouched",
       parse(R"({"type":"object","description":"d","properties":{"list":{"type":"array","minItems":1,
                 "items":{"type":"object","properties":{"mode":{"const":"on"}},"required":["mode"]}}},"required":["list"]})"),
       parse(R"({"type":"object","description":"d","properties":{"list":{"type":"array","minItems":1,
                 "items":{"type":"object","properties":{"mode":{"enum":["on"]}},"required":["mode"],
                 "additionalProperties":false}}},"required":["list"],"additionalProperties":false})")},
      {"items of an object schema and schemas under unknown keywords are not visited",
       parse(R"({"type":"object","items":{"const":1},"not":{"const":2}})"),
       parse(R"({"type":"object","items":{"const":1},"not":{"const":2}})")},
      {"boolean", json(true), json(true)},
      {"string", json("object"), json("object")},
      {"list", parse(R"([{"const":1}])"), parse(R"([{"const":1}])")},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(make_schema_strict(c.schema), c.expected) << c.name;
}

// Differs from the general rewriter in three ways seen here. An object without "properties" is
// still closed, keeping its "required" as given. String properties called "id" or "to" get the
// identifier pattern, which replaces an existing one: "x" is lost, while the pattern on "url"
// stays. "items" given as a list is rewritten element by element, even with no "type" beside it.
TEST(UiSchemaToStrict, RewritesTheInterfaceSchema) {
  // In the first row only id and title are required, so url and from are wrapped as nullable and
  // the new list is sorted: from, id, title, url. For an optional identifier the pattern belongs
  // on the string branch inside anyOf, not on the wrapper, so that null stays acceptable.
  const Case cases[] = {
      {"optional members nullable, all required, identifiers patterned",
       parse(R"({"type":"object","properties":{"id":{"type":"string","pattern":"x"},"url":{"type":"string","pattern":"^https://"},
                 "from":{"type":"number"},"title":{"type":"string"}},"required":["id","title"]})"),
       parse(R"({"type":"object","additionalProperties":false,"required":["from","id","title","url"],
                 "properties":{"id":{"type":"string","pattern":"^[A-Za-z0-9_]+$"},
                 "url":{"anyOf":[{"type":"string","pattern":"^https://"},{"type":"null"}]},
                 "from":{"anyOf":[{"type":"number"},{"type":"null"}]},"title":{"type":"string"}}})")},
      {"an optional identifier is patterned inside its nullable wrapper",
       parse(R"({"type":"object","properties":{"to":{"type":"string"}}})"),
       parse(R"({"type":"object","additionalProperties":false,"required":["to"],
                 "properties":{"to":{"anyOf":[{"type":"string","pattern":"^[A-Za-z0-9_]+$"},{"type":"null"}]}}})")},
      {"object without properties still closed, required kept",
       parse(R"({"type":"object","required":["x"]})"),
       parse(R"({"type":"object","required":["x"],"additionalProperties":false})")},
      {"oneOf of block schemas becomes anyOf, nested const rewritten",
       parse(R"({"type":"array","items":{"oneOf":[{"type":"object","properties":{"type":{"const":"chart"}},"required":["type"]}]}})"),
       parse(R"({"type":"array","items":{"anyOf":[{"type":"object","properties":{"type":{"enum":["chart"]}},
                 "required":["type"],"additionalProperties":false}]}})")},
      {"items of an object schema are not visited",
       parse(R"({"type":"object","items":{"const":1}})"),
       parse(R"({"type":"object","items":{"const":1},"additionalProperties":false})")},
      {"items given as a list are rewritten element by element",
       parse(R"({"items":[{"const":1},{"oneOf":[]}]})"), parse(R"({"items":[{"enum":[1]},{"anyOf":[]}]})")},
      {"string", json("s"), json("s")},
      {"list", parse(R"([{"const":1}])"), parse(R"([{"const":1}])")},
  };
  // A bare string or a top-level list must pass through as it is, which is why the const inside
  // the last row's list survives.
  for (const Case& c : cases) EXPECT_EQ(ui_schema_to_strict(c.schema), c.expected) << c.name;
}

}  // namespace
}  // namespace tarvo::assistant
