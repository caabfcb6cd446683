/*
 * Runs the readers for document contexts and file documents over tables of JSON texts, and the
 * distinct-word score over a table of plain texts. Accepted texts must give one expected record
 * whatever form they are written in. Refused texts must give an exact message with the line and
 * column where reading stopped. For contexts there are two entry points: the record reader works
 * on a JsonReader and reports that message, while the whole-text reader turns a refusal into an
 * empty optional. The tables share no state, and SCOPED_TRACE names the failing case.
 */
#include "search/classification/doc_records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::search {
namespace {

// The JSON form of what sampled_context() returns, so the two must change together. It is also the
// valid text that the refusal cases below spoil by cutting, doubling or adding to it.
constexpr const char* kContextObject =
    R"({"method":"sampled","unit_kind":"page","unit_count":12,"outline":[],"evidence":[],"text":"","tokens":0})";

DocumentContext sampled_context() {
  DocumentContext context;
  context.method = "sampled";
  context.unit_kind = "page";
  context.unit_count = 12;
  return context;
}

// The quotes in the path and the line break in the description appear as escapes in JSON, so a
// reader that copied the raw bytes would not give back this record.
FileDoc legal_doc() {
  return FileDoc{.doc_type = DocType::Legal,
                 .file_extension = "pdf",
                 .file_path = "/docs/lease \"final\".pdf",
                 .is_in_project = true,
                 .description = "A lease\nagreement",
                 .topic_cluster = "housing",
                 .keywords = {"lease", "rent"},
                 .language = "en"};
}

TEST(DocumentContextReader, ReadsEveryAcceptedForm) {
  // The numbers sit at the top of their types: 18446744073709551615 is the largest 64-bit unsigned
  // value and 4294967295 the largest 32-bit one. A reader that went through a double or a signed
  // integer would lose them.
  const DocumentContext with_evidence{.method = "full",
                                      .unit_kind = "paragraph",
                                      .unit_count = 18446744073709551615u,
                                      .outline = {"Intro", ""},
                                      .evidence = {{4294967295u, "p. 1", "\"quoted\""}, {0, "", ""}},
                                      .text = "caf\xC3\xA9",
                                      .tokens = 7};
  struct Case {
    const char* name;
    std::string text;
    DocumentContext expected;
  };
  // Key names are matched with their case: the "Method" key at the end of the third text is an
  // unknown key to skip, neither a second "method" nor a new value for it.
  const Case cases[] = {
      {"object", kContextObject, sampled_context()},
      {"keys in another order, white space around",
       " \r\n\t{ \"tokens\" : 0 , \"text\":\"\",\"evidence\":[],\"outline\":[],\"unit_count\":12,"
       "\"unit_kind\":\"page\",\"method\":\"sampled\"}\n ",
       sampled_context()},
      {"unknown keys of any value are skipped",
       R"({"extra":{"a":[[[{"b":null}]]],"c":-1.5e3},"method":"sampled","unit_kind":"page","unit_count":12,)"
       R"("outline":[],"more":[1,"x",true],"evidence":[],"text":"","tokens":0,"Method":"x"})",
       sampled_context()},
      {"array form", R"(["sampled","page",12,[],[],"",0])", sampled_context()},
      {"evidence as objects and arrays, escapes decoded",
       R"({"method":"full","unit_kind":"paragraph","unit_count":18446744073709551615,"outline":["Intro",""],)"
       R"("evidence":[{"quote":"\"quoted\"","unit":4294967295,"label":"p. 1"},[0,"",""]],"text":"caf\u00e9","tokens":7})",
       with_evidence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_document_context(c.text), std::optional<DocumentContext>(c.expected));
  }
}

// The messages of the record reader itself; the whole-text reader drops them.
TEST(DocumentContextReader, RefusesWithTheRecordTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // The column is that of the last character read when the error is found. In the first case the
  // second "method" key takes columns 15 to 22, so the duplicate is reported at 22, before its
  // value is looked at. A missing field is noticed at the closing brace, which is column 66 in the
  // third case. That text lacks both unit_kind and tokens, and the one that comes first in the
  // record is named.
  const Case cases[] = {
      {"method twice", R"({"method":"a","method":"b","unit_kind":"page"})",
       "duplicate field `method` at line 1 column 22"},
      {"tokens left out", R"({"method":"a","unit_kind":"page","unit_count":1,"outline":[],"evidence":[],"text":""})",
       "missing field `tokens` at line 1 column 85"},
      {"first missing in field order", R"({"method":"a","unit_count":1,"outline":[],"evidence":[],"text":""})",
       "missing field `unit_kind` at line 1 column 66"},
      {"two values", R"(["a","b"])", "invalid length 2, expected struct DocumentContext with 7 elements at line 1 column 9"},
      {"eight values", R"(["a","b",1,[],[],"",0,0])", "trailing characters at line 1 column 23"},
      {"a string", R"("context")", "invalid type: string \"context\", expected struct DocumentContext at line 1 column 9"},
      {"unit_count with a fraction", R"(["a","b",2.5,[],[],"",0])",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 12"},
      {"outline null", R"(["a","b",1,null,[],"",0])",
       "invalid type: unit value, expected a sequence at line 1 column 15"},
      {"unit of -1", R"(["a","b",1,[],[[-1,"",""]],"",0])",
       "invalid value: integer `-1`, expected u32 at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record reader takes a reader that the caller owns, which lets the message be checked.
    // The same text then goes through the whole-text reader, which must refuse it as well.
    common::JsonReader reader(c.text);
    auto read = read_document_context_record(reader);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
    EXPECT_EQ(read_document_context(c.text), std::nullopt);
  }
}

TEST(DocumentContextReader, GivesNothingForTextsThatDoNotReadWhole) {
  const std::string object = kContextObject;
  // Ends inside the open evidence array, so a case adds one evidence item and closes the array and
  // the object. Whatever fails is then down to that item.
  const std::string evidence_prefix = R"({"method":"m","unit_kind":"u","unit_count":1,"outline":[],"text":"","tokens":0,"evidence":[)";
  // The evidence cases sit just past what is accepted: 4294967296 is one more than a 32-bit unit
  // can hold, 4.0 and -0 are numbers but not accepted as units, one object lacks its quote, and
  // one array has four values for three fields.
  const std::string cases[] = {
      "",
      "  \n",
      object + " x",
      object + object,
      object.substr(0, object.size() - 1),
      R"({"method":null,"unit_kind":"page","unit_count":12,"outline":[],"evidence":[],"text":"","tokens":0})",
      evidence_prefix + R"({"unit":4294967296,"label":"","quote":""}]})",
      evidence_prefix + R"({"unit":4.0,"label":"","quote":""}]})",
      evidence_prefix + R"({"unit":-0,"label":"","quote":""}]})",
      evidence_prefix + R"({"unit":1,"label":""}]})",
      evidence_prefix + R"([1,"",""," "]]})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_document_context(text), std::nullopt);
  }
  // White space after the object is fine, so the refusal of object + " x" above comes from the x
  // and not from the space.
  EXPECT_TRUE(read_document_context(object + " \r\n\t"));
}

TEST(FileDocReader, ReadsObjectArrayAndTheDocTypeForms) {
  const FileDoc doc = legal_doc();
  struct Case {
    const char* name;
    std::string text;
  };
  // The document type may be a plain name or an object with that name as its key and null as its
  // value. Both spellings are tried inside the object form and the array form, and all four texts
  // must give the same record.
  const Case cases[] = {
      {"object",
       R"({"doc_type":"legal","file_extension":"pdf","file_path":"/docs/lease \"final\".pdf","is_in_project":true,)"
       R"("description":"A lease\nagreement","topic_cluster":"housing","keywords":["lease","rent"],"language":"en"})"},
      {"object out of order with extras",
       R"({"language":"en","keywords":["lease","rent"],"confidence":0.9,"topic_cluster":"housing",)"
       R"("description":"A lease\nagreement","is_in_project":true,"file_path":"/docs/lease \"final\".pdf",)"
       R"("file_extension":"pdf","doc_type":{"legal":null}})"},
      {"array",
       R"(["legal","pdf","/docs/lease \"final\".pdf",true,"A lease\nagreement","housing",["lease","rent"],"en"])"},
      {"array with the unit object", R"([ { "legal" : null } ,"pdf","/docs/lease \"final\".pdf",true,)"
                                     R"("A lease\nagreement","housing",["lease","rent"],"en"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_file_doc(c.text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, doc);
  }
}

TEST(FileDocReader, RefusesWithTheRecordTexts) {
  // The message lists the accepted names in a fixed order, so adding, renaming or reordering a
  // document type changes this text too.
  const std::string variants =
      "expected one of `course_material`, `office_doc`, `stats`, `project`, `credentials`, `banking`, `legal`, "
      "`research`, `artwork`, `game`, `other`";
  // Completes the array after its first value. The cases that use it fail on the document type, so
  // their column falls before this part: in ["Legal" the name ends at column 8.
  const std::string rest = R"(,"pdf","/a.pdf",false,"d","t",[],"en"])";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Names are matched exactly, so "Legal" and "office_docs" are unknown variants. In the case on
  // two lines the column starts again after the line break: one space and the ten characters of
  // the quoted key end at column 11.
  const Case cases[] = {
      {"doc_type twice", R"({"doc_type":"legal","doc_type":"game"})", "duplicate field `doc_type` at line 1 column 30"},
      {"doc_type twice on the second line", "{\"doc_type\":\"legal\",\n \"doc_type\":\"legal\"}",
       "duplicate field `doc_type` at line 2 column 11"},
      {"Legal", R"(["Legal")" + rest, "unknown variant `Legal`, " + variants + " at line 1 column 8"},
      {"office_docs", R"(["office_docs")" + rest, "unknown variant `office_docs`, " + variants + " at line 1 column 14"},
      {"empty type", R"(["")" + rest, "unknown variant ``, " + variants + " at line 1 column 3"},
      {"unit object holding 1", R"([{"legal":1})" + rest, "invalid type: integer `1`, expected unit at line 1 column 11"},
      {"unit object with two keys", R"([{"legal":null,"game":null})" + rest, "expected value at line 1 column 16"},
      {"empty unit object", R"([{})" + rest, "expected value at line 1 column 3"},
      {"a number for the type", R"([3)" + rest, "expected value at line 1 column 2"},
      {"is_in_project as text", R"(["other","pdf","/a.pdf","true","d","t",[],"en"])",
       "invalid type: string \"true\", expected a boolean at line 1 column 30"},
      {"is_in_project as 1", R"(["other","pdf","/a.pdf",1,"d","t",[],"en"])",
       "invalid type: integer `1`, expected a boolean at line 1 column 25"},
      {"keywords null", R"(["other","pdf","/a.pdf",false,"d","t",null,"en"])",
       "invalid type: unit value, expected a sequence at line 1 column 42"},
      {"a keyword not text", R"(["other","pdf","/a.pdf",false,"d","t",["a",2],"en"])",
       "invalid type: integer `2`, expected a string at line 1 column 44"},
      {"seven values", R"(["other","pdf","/a.pdf",false,"d","t",[]])",
       "invalid length 7, expected struct FileDoc with 8 elements at line 1 column 41"},
      {"language missing", R"({"doc_type":"other","file_extension":"","file_path":"","is_in_project":false,)"
                           R"("description":"","topic_cluster":"","keywords":[]})",
       "missing field `language` at line 1 column 127"},
      {"trailing text", R"(["other","pdf","/a.pdf",false,"d","t",[],"en"] .)", "trailing characters at line 1 column 48"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"null", "null", "invalid type: unit value, expected struct FileDoc at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_file_doc(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(DistinctWordScore, CountsDistinctWordsUpToSixty) {
  std::string many;
  // Gives w0 to w60, which is 61 different words and one more than the score counts. The last case
  // must therefore stop at 60.
  for (int i = 0; i < 61; ++i) many += "w" + std::to_string(i) + " ";
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t score;
  };
  // Words are compared as written, without folding case or removing punctuation, so "The the THE
  // the." scores 4. Splitting is done at Unicode white space and not between ideographs: four of
  // them in a row are one word, and an ideographic space in the middle makes two.
  const Case cases[] = {
      {"empty", "", 0},
      {"only white space", " \t\n\u3000", 0},
      {"one word three times", "word  word\tword\n", 1},
      {"case and punctuation differ", "The the THE the.", 4},
      {"ideographic space splits", "\u6587\u6863\u3000\u6587\u4EF6", 2},
      {"ideographs without space", "\u6587\u6863\u6587\u4EF6", 1},
      {"no-break and other Unicode spaces", "a\u00A0b\u2028c\u0085d\u205Fe", 5},
      {"sixty-one distinct", many, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(distinct_word_score(c.text), c.score);
  }
}

}  // namespace
}  // namespace tarvo::search
