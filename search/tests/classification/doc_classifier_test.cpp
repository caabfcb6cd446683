// The document classifier: its fixed instructions and schema, the reading of
// its answers, and its requests against the stand-in backend (retries under
// one idempotency key, answers that end the call, results the backend kept,
// and what the journal of paid requests is left holding).

#include "search/classification/doc_classifier.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/journal/tests/journal_stand_in.hpp"
#include "common/crypto/blake3.hpp"
#include "common/config_env.hpp"
#include "common/json/json_writer.hpp"
#include "common/crypto/sha256.hpp"
#include "common/text/unicode.hpp"
#include "search/classification/doc_meta.hpp"
#include "search/semantic/usage_meter.hpp"

namespace tarvo::search {
namespace {

using nlohmann::json;
using tarvo::testing::Answer;
using tarvo::testing::Cut;

// Holds the same eight values as kMemoText, as a struct. Tests feed the text in and compare the
// parsed result with this, so a change to one needs the same change in the other.
FileDoc memo_doc() {
  return FileDoc{.doc_type = DocType::OfficeDoc,
                 .file_extension = "docx",
                 .file_path = "team/memo.docx",
                 .is_in_project = true,
                 .description = "A memo on the travel budget.",
                 .topic_cluster = "budget memos",
                 .keywords = {"budget", "travel"},
                 .language = "en"};
}

// Compact, with no spaces between tokens. Some tests edit it by searching for literal pieces such
// as `,"language":"en"` or by inserting right after the opening brace, so reformatting it would
// break those edits.
constexpr const char* kMemoText =
    R"({"doc_type":"office_doc","file_extension":"docx","file_path":"team/memo.docx","is_in_project":true,)"
    R"("description":"A memo on the travel budget.","topic_cluster":"budget memos","keywords":["budget","travel"],)"
    R"("language":"en"})";

// A braced list of pairs whose first elements are strings becomes a JSON object in nlohmann::json,
// while the moved vector becomes an array.
json message_item(std::vector<json> parts) { return {{"type", "message"}, {"content", std::move(parts)}}; }
// The text travels as a JSON string, so a FileDoc placed here is JSON inside JSON: its quotes are
// escaped once more when the answer is written, and the reader has to parse twice.
json output_text(std::string_view text) { return {{"type", "output_text"}, {"text", text}}; }

// A Responses answer holding `items` as its output.
json response_object(std::vector<json> items, std::string_view id = "resp_doc") {
  // Carries no `error` key. The cases that need one write their body by hand.
  return {{"id", id}, {"object", "response"}, {"status", "completed"}, {"output", std::move(items)}};
}

// The shortest complete answer: one message with one output text. The given text need not be valid
// JSON, which lets tests pass off broken model output as a well-formed answer.
std::string answer_with(std::string_view output) {
  return common::write_json(response_object({message_item({output_text(output)})}));
}

// The instructions a classifier request carries.
std::string sent_instructions() {
  // Taken from a finished request body rather than from a constant, so the checks cover what is
  // really sent. The model and user message are throwaway values, and `at` throws if the key is
  // absent.
  return json::parse(classifier_request_body("m", "u")).at("instructions").get<std::string>();
}

TEST(ClassifierInstructionsTest, AreTheFixedText) {
  const std::string instructions = sent_instructions();
  // Bytes here, Unicode characters on the next line: the 34 extra bytes come from characters that
  // take more than one byte in UTF-8. Any edit to the instructions, even of the same length,
  // changes the digest, so all three values must be updated together.
  EXPECT_EQ(instructions.size(), 2843u);
  EXPECT_EQ(common::scalar_count(instructions), 2809u);
  EXPECT_EQ(common::sha256_hex(instructions), "067e7c4fb85290e113daa843dd0df2ef7e8ee735cb7fc1dd7b7b17a5a9d7d291");
}

TEST(ClassifierUserMessageTest, DescribesTheFileAndCountsTheContextInCharacters) {
  // The context is three characters but nine bytes, and the message must say 3. A count taken from
  // the string's size would say 9 and fail here.
  EXPECT_EQ(classifier_user_message("notes/\xE4\xBC\x9A.txt", "txt", false, "\xE4\xB8\x89\xE4\xB8\xAA\xE5\xAD\x97"),
            "File path (relative to scan root): notes/\xE4\xBC\x9A.txt\n"
            "Extension: txt\n"
            "Is in project (nested under existing subfolder): false\n"
            "\n"
            "Document context (3 chars; partial structure and source evidence):\n"
            "---\n"
            "\xE4\xB8\x89\xE4\xB8\xAA\xE5\xAD\x97\n"
            "---\n"
            "\n"
            "Return the FileDoc JSON. Echo `file_path`, `file_extension`, `is_in_project` verbatim from above; "
            "the other fields you derive from the body.");
  // An empty context is still announced, with a count of 0, and the flag is spelled out as `true`
  // rather than 1.
  EXPECT_TRUE(classifier_user_message("a/b.md", "md", true, "")
                  .starts_with("File path (relative to scan root): a/b.md\nExtension: md\n"
                               "Is in project (nested under existing subfolder): true\n\nDocument context (0 chars;"));
}

TEST(FileDocSchemaTest, IsStrictAndWrittenInKeyOrder) {
  // Object keys come out alphabetically at every level, but `required` is an array and keeps the
  // order of the FileDoc fields. The one non-ASCII character sits in an ordinary literal because a
  // raw string would not interpret its hex escapes.
  EXPECT_EQ(
      common::write_json(file_doc_json_schema()),
      R"({"additionalProperties":false,"properties":{)"
      R"("description":{"description":"40-60 word description of what the file contains, in the file's language.",)"
      R"("type":"string"},)"
      R"("doc_type":{"description":"High-level category. See enum for choices.","enum":["course_material",)"
      R"("office_doc","stats","project","credentials","banking","legal","research","artwork","game","other"],)"
      R"("type":"string"},)"
      R"("file_extension":{"description":"Lowercase extension without leading dot.","type":"string"},)"
      R"("file_path":{"description":"Relative path (from scan root), as given in the user prompt.","type":"string"},)"
      R"("is_in_project":{"description":"True if the file sits inside an existing subfolder; false for loose files )"
      R"(at root.","type":"boolean"},)"
      R"("keywords":{"description":"3-8 lowercased topical keywords for text_contains_any matching.",)"
      R"("items":{"type":"string"},"type":"array"},)"
      R"("language":{"description":"ISO-639-1-ish lang code: 'en', 'zh', 'ja', 'ko', 'mixed'.","type":"string"},)"
      R"("topic_cluster":{"description":"Short rule-friendly cluster label ()"
      "\xE2\x89\xA4"
      R"( 4 words).","type":"string"}},)"
      R"("required":["doc_type","file_extension","file_path","is_in_project","description","topic_cluster",)"
      R"("keywords","language"],"type":"object"})");
}

// Runs the reader alone on ready-made bodies, without a backend. A refusal counts as a successful
// read with its own alternative; the error side is kept for answers that yield neither a FileDoc
// nor a refusal.
TEST(ClassifierReplyTest, TheFirstTextOrRefusalOfAMessageDecides) {
  std::string office_case = kMemoText;
  // Both spellings are 10 characters long, so only the letter case differs. The enum value must
  // match exactly.
  office_case.replace(office_case.find("office_doc"), 10, "Office_Doc");
  // Doubled braces are fmt's escape for literal ones. The 450 letters push the text past the 400
  // characters an error quotes. It has several faults at once, so its case leaves open which one
  // is reported.
  const std::string long_mismatch =
      fmt::format(R"({{"doc_type":"Office_Doc","description":"{}"}})", std::string(450, 'd'));
  std::string no_language = kMemoText;
  // `,"language":"en"` is 16 characters. The leading comma goes too, which keeps the remainder
  // valid JSON, so the failure comes from the absent field and not from the syntax.
  no_language.erase(no_language.find(R"(,"language":"en")"), 16);
  FileDoc wordy = memo_doc();
  // Twelve keywords and 80 added words exceed the 3-8 keywords and 40-60 words named in the schema
  // descriptions. The reader accepts them unchanged: those ranges guide the model and are not
  // enforced on the reply.
  wordy.keywords.assign(12, "k");
  for (int word = 0; word < 80; ++word) wordy.description += " word";
  // Has an `output` but no message in it, and the padding takes it past the 400 characters quoted
  // for this failure.
  const std::string long_without_message =
      R"({"output":[{"type":"reasoning"}],"pad":")" + std::string(5000, 'p') + "\"}";
  // Without `output` the quote is shorter, 300 characters instead of 400. The padding is ASCII, so
  // cutting by bytes with substr gives the same result as cutting by characters.
  const std::string long_without_output = R"({"pad":")" + std::string(5000, 'p') + "\"}";

  // A case expects exactly one kind of result: a doc, a refusal, a whole error text, or the two
  // ends of one. The default initialisers let a row stop after the members it needs.
  struct Case {
    const char* name;
    std::string body;
    std::optional<FileDoc> doc{};
    std::optional<std::string> refusal{};
    std::string error{};  // the whole text of a failure
    // Or what it starts and ends with, where the reader's own words sit
    // between.
    std::string error_prefix{};
    // When left empty it matches any ending, as in the empty body case, where the parser's message
    // comes last.
    std::string error_suffix{};
  };
  // What decides is the first usable part. An `error` of null counts as no error, and parts whose
  // `text` or `type` is not a string, or whose type is unknown, are skipped. A refusal is never
  // skipped: with the number 7 as its text it still ends the search and yields "(no message)". A
  // non-string error code likewise turns into `unknown_error`.
  const Case cases[] = {
      {"an error of null and a valid output",
       R"({"error":null,"output":[{"type":"message","content":[{"type":"output_text","text":)" +
           json(kMemoText).dump() + "}]}]}",
       memo_doc()},
      {"an error object",
       R"({"error":{"code":"insufficient_credits","message":"Out of credits"},"output":[]})",
       {},
       {},
       "doc-meta ruvozo [insufficient_credits]: Out of credits"},
      {"an error object with a numeric code and no message",
       R"({"error":{"code":42},"output":[]})",
       {},
       {},
       "doc-meta ruvozo [unknown_error]: (unknown)"},
      {"a reasoning item before the message",
       common::write_json(response_object(
           {{{"type", "reasoning"}, {"content", json::array()}}, message_item({output_text(kMemoText)})})),
       memo_doc()},
      {"a refusal before an output text",
       common::write_json(response_object(
           {message_item({{{"type", "refusal"}, {"refusal", "I can't help with that."}}, output_text(kMemoText)})})),
       {},
       "I can't help with that."},
      {"a refusal without its text",
       common::write_json(response_object({message_item({{{"type", "refusal"}, {"refusal", 7}}})})),
       {},
       "(no message)"},
      {"an output text that is not a string is passed over",
       common::write_json(response_object({message_item({{{"type", "output_text"}, {"text", 5}},
                                                         {{"type", 3}},
                                                         {{"type", "annotation"}},
                                                         output_text(kMemoText)})})),
       memo_doc()},
      {"an extra key in the output text is ignored",
       answer_with(std::string(kMemoText).insert(1, R"("confidence":0.9,)")), memo_doc()},
      {"twelve keywords and eighty more words", answer_with(file_doc_raw_json(wordy)), wordy},
      {"a doc_type in another letter case",
       answer_with(office_case),
       {},
       {},
       "",
       "doc-meta output doesn't match schema: unknown variant `Office_Doc`",
       " | body: " + office_case},
      {"a long output text is quoted up to 400 characters",
       answer_with(long_mismatch),
       {},
       {},
       "",
       "doc-meta output doesn't match schema: ",
       " | body: " + common::truncate_with_ellipsis(long_mismatch, 400)},
      {"an output text without language",
       answer_with(no_language),
       {},
       {},
       "",
       "doc-meta output doesn't match schema: missing field `language`",
       " | body: " + no_language},
      {"a JSON array", "[1,2]", {}, {}, "doc-meta response missing `output`: [1,2]"},
      {"a long body with no message part",
       long_without_message,
       {},
       {},
       "doc-meta no output_text/refusal: " + long_without_message.substr(0, 400) + "\u2026"},
      {"a long body without output",
       long_without_output,
       {},
       {},
       "doc-meta response missing `output`: " + long_without_output.substr(0, 300) + "\u2026"},
      {"an output that is not an array",
       R"({"output":{"type":"message"}})",
       {},
       {},
       R"(doc-meta no output_text/refusal: {"output":{"type":"message"}})"},
      {"an empty body", "", {}, {}, "", "doc-meta response not JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = read_classifier_reply(c.body);
    // The order of these tests matters: a row with neither a doc nor a refusal is taken to expect
    // a failure.
    if (c.doc) {
      ASSERT_TRUE(outcome) << outcome.error();
      ASSERT_TRUE(std::holds_alternative<Classified>(*outcome));
      EXPECT_EQ(std::get<Classified>(*outcome).doc, *c.doc);
    } else if (c.refusal) {
      ASSERT_TRUE(outcome) << outcome.error();
      ASSERT_TRUE(std::holds_alternative<Refused>(*outcome));
      EXPECT_EQ(std::get<Refused>(*outcome).message, *c.refusal);
    } else {
      ASSERT_FALSE(outcome);
      if (!c.error.empty()) {
        EXPECT_EQ(outcome.error(), c.error);
      } else {
        EXPECT_TRUE(outcome.error().starts_with(c.error_prefix)) << outcome.error();
        EXPECT_TRUE(outcome.error().ends_with(c.error_suffix)) << outcome.error();
        // Strictly greater, so the reader must have put words of its own between the two ends. It
        // also rules out a prefix and suffix that overlap in a short text.
        EXPECT_GT(outcome.error().size(), c.error_prefix.size() + c.error_suffix.size()) << outcome.error();
      }
    }
  }
}

// ---- requests against the stand-in

struct JournalRow {
  std::string state;
  // -1 marks a row that was not found. The tests expect 0 or 1, so an absent row cannot pass for a
  // released one.
  std::int64_t active = -1;
  std::optional<std::string> request_id;
  std::string scope;
};

// A file that does not exist gives an empty list, not an error, so callers check the number of
// lines before using them. A newline at the end of the file adds no empty line.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Drives the real client against the test backend and then reads the journal database to see what
// the call left there. The backend, session and paths come from the base class.
class DocClassifierTest : public account::JournalStandInTest {
 protected:
  IndexModelConfig config(std::string model = "doc-model") {
    auto client = make_index_http_client();
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. On failure the config therefore carries a null client.
    EXPECT_TRUE(client) << client.error();
    return IndexModelConfig{.session_token = session_.token,
                            .model = std::move(model),
                            .base_url = backend().base_url(),
                            .http_client = client ? *client : nullptr};
  }

  // Each call its own context: an identical request would meet the journal
  // row an earlier one left.
  tl::expected<ClassifierReply, std::string> classify(std::string_view context) {
    return classify_document(config(), "team/memo.docx", "docx", true, context);
  }

  // Holds only the POSTs to the classifier endpoint. Lookups of kept results are counted apart,
  // through keys_looked_up(), so a test can tell a retry from a lookup.
  std::vector<tarvo::testing::ReceivedRequest> sent() { return backend().requests("POST", "/responses"); }

  JournalRow journal_row(const std::string& request_key) {
    // Opens a connection of its own, so it sees what was written to the journal file and not some
    // state held by the client.
    auto connection = account::open_request_journal(journal_path_);
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return {};
    auto row =
        connection->prepare("SELECT state, active, request_id, scope FROM automatic_requests WHERE request_key=?1");
    EXPECT_TRUE(row && row->bind_all(request_key));
    // An SQL error and an absent row both end in the default JournalRow. Its empty state then
    // fails the caller's comparison.
    if (!row || !row->step().value_or(false)) return {};
    return JournalRow{row->column_text(0).value_or(""), row->column_int64(1), row->column_text(2),
                      row->column_text(3).value_or("")};
  }
};

TEST_F(DocClassifierTest, TheRequestDescribesTheFileAndItsAnswerIsTheFileDoc) {
  backend().queue_answer("POST", "/responses",
                         {.headers = {{"x-request-id", "req_doc_1"}}, .body = answer_with(kMemoText)});
  // The spaces must reach the request untouched: the model name is not trimmed. The slash added to
  // the base URL must not produce a double slash in the target checked below.
  auto spaced = config(" doc model ");
  spaced.base_url += "/";
  const std::string context = "\xE4\xB8\x89\xE4\xB8\xAA\xE5\xAD\x97";

  // Passes false for is_in_project while the answer says true. The expected doc has true, so the
  // call returns the model's value and does not overwrite it with its own argument.
  auto reply = classify_document(spaced, "team/memo.docx", "docx", false, context);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(std::holds_alternative<Classified>(reply->outcome));
  EXPECT_EQ(std::get<Classified>(reply->outcome).doc, memo_doc());

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.target, "/v1/responses");
  EXPECT_EQ(request.signature_rejection, std::nullopt);
  EXPECT_EQ(request.header("authorization"), "Bearer " + session_.token);
  // The receipt carries the same key as the header, which is how a caller can later find the
  // journal row of this request.
  EXPECT_EQ(request.header("idempotency-key"), reply->receipt.request_key());
  EXPECT_EQ(request.header("x-tarvo-purpose"), "indexing");
  EXPECT_EQ(request.header("content-type"), "application/json");
  const std::string message = classifier_user_message("team/memo.docx", "docx", false, context);
  EXPECT_NE(message.find("(3 chars;"), std::string::npos);
  EXPECT_NE(message.find("subfolder): false\n"), std::string::npos);
  // The whole body is compared byte for byte, with its keys in alphabetical order. The message,
  // instructions and schema have their own tests, so what is new here is the frame around them:
  // one user input, the model, and a strict JSON schema format.
  EXPECT_EQ(request.body, R"({"input":[{"content":)" + json(message).dump() + R"(,"role":"user"}],"instructions":)" +
                              json(sent_instructions()).dump() +
                              R"(,"model":" doc model ","text":{"format":{"name":"FileDoc","schema":)" +
                              common::write_json(file_doc_json_schema()) + R"(,"strict":true,"type":"json_schema"}}})");
  // Written as UTF-8, not escaped.
  EXPECT_NE(request.body.find(context), std::string::npos);

  const JournalRow row = journal_row(reply->receipt.request_key());
  EXPECT_EQ(row.state, "response_received");
  EXPECT_EQ(row.request_id, "req_doc_1");
  EXPECT_EQ(row.scope, "document_metadata");
  // Still active after a good answer, because the entry waits to be settled. The failing calls in
  // the tests below leave 0.
  EXPECT_EQ(row.active, 1);
}

// Four answers cover the first attempt and three retries. A fifth request would show up in the
// count of requests.
TEST_F(DocClassifierTest, FourUnavailableAnswersWithoutARequestIdSpendEveryAttemptUnderOneKey) {
  const auto ledger = temp_ / "usage.jsonl";
  // Turns on the usage log, which the end of the test reads back to check that every attempt left
  // a line, failed ones included.
  common::ConfigEnv::instance().set(kIndexUsageLogVariable, ledger.string());
  // Longer than 400 characters, so the error must show the first 400 of the body followed by an
  // ellipsis.
  const std::string body = R"({"error":{"code":"overloaded","detail":")" + std::string(450, 'o') + "\"}}";
  for (int answer = 0; answer < 4; ++answer) {
    backend().queue_answer("POST", "/responses", {.status = 503, .body = body});
  }

  auto reply = classify("a busy afternoon");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "doc-meta ruvozo 503 Service Unavailable: " + body.substr(0, 400) + "\u2026");

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  const std::string key = requests[0].header("idempotency-key").value_or("");
  ASSERT_FALSE(key.empty());
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("idempotency-key"), key);
    // The body must repeat exactly as well as the key: the same key with a different body would no
    // longer be the same request.
    EXPECT_EQ(request.body, requests[0].body);
    EXPECT_EQ(request.signature_rejection, std::nullopt);
  }
  // The jitter is the first byte of the key's BLAKE3 hash, 0 to 255 ms, so it is the same for all
  // three waits and the test can compute it. With a first byte of 64 the waits are at least 564,
  // 1064 and 2064 ms.
  const std::int64_t jitter = common::blake3(key)[0];
  const std::int64_t backoffs[] = {500, 1000, 2000};
  for (std::size_t wait = 0; wait < 3; ++wait) {
    // Measured between arrivals at the backend, so it includes the time of the answer and of
    // sending the next request. That can only lengthen the wait, which makes the lower bound exact
    // and the upper one loose.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(requests[wait + 1].received_at -
                                                                              requests[wait].received_at)
                            .count();
    EXPECT_GE(waited, backoffs[wait] + jitter) << "wait " << wait;
    // Wide: the machine is shared, and a request takes its own time too.
    EXPECT_LT(waited, backoffs[wait] + jitter + 10'000) << "wait " << wait;
  }
  // Released, as the last answer left it; the backend was not asked for a
  // stored result.
  const JournalRow row = journal_row(key);
  EXPECT_EQ(row.state, "retryable");
  EXPECT_EQ(row.active, 0);
  EXPECT_EQ(row.request_id, std::nullopt);
  EXPECT_TRUE(keys_looked_up().empty());

  const auto lines = lines_of(ledger);
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t attempt = 0; attempt < lines.size(); ++attempt) {
    const auto line = json::parse(lines[attempt]);
    // Attempts are numbered from 0, and the lines stand in the order of the attempts.
    EXPECT_EQ(line["attempt"], attempt);
    EXPECT_EQ(line["endpoint"], "responses");
    EXPECT_EQ(line["items"], 1);
    EXPECT_EQ(line["status"], 503);
    EXPECT_EQ(line["requested_model"], "doc-model");
  }
}

TEST_F(DocClassifierTest, AConflictWhoseResultTheBackendKeptReturnsThatFileDoc) {
  // The POST itself gets a 409, while the backend holds a finished response under the same key.
  // The call has to fetch that one instead of sending the request again.
  backend().queue_answer("POST", "/responses",
                         {.status = 409,
                          .body = R"({"error":"idempotency_conflict"})",
                          .keep_response = response_object({message_item({output_text(kMemoText)})}, "resp_kept")});

  auto reply = classify("a memo sent twice");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(std::holds_alternative<Classified>(reply->outcome));
  EXPECT_EQ(std::get<Classified>(reply->outcome).doc, memo_doc());
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(keys_looked_up(), std::vector<std::string>{reply->receipt.request_key()});
  // The row ends as blocked even though the caller got its FileDoc. The same state follows a
  // conflict with nothing kept.
  EXPECT_EQ(journal_row(reply->receipt.request_key()).state, "blocked");
}

TEST_F(DocClassifierTest, AnswersThatAreNotRetriedEndTheCallAtOnce) {
  struct Case {
    const char* name;
    Answer answer;
    std::string error;  // a prefix when `error_is_prefix`
    bool error_is_prefix;
    std::string state;
    // How many kept results the call asked for. Only a 409 leads to a lookup.
    std::size_t lookups;
  };
  const std::string credits = R"({"error":{"code":"insufficient_credits","message":"Out of credits"}})";
  // Status alone does not decide. A 429 ends the call here because its body names a billing code,
  // yet its row is left `retryable`. A 501 is not repeated, unlike the 503 above, and blocks the
  // row. The 401 and 402 rows record that the request was rejected before dispatch.
  const Case cases[] = {
      {"402 insufficient credits",
       {.status = 402, .body = credits},
       "doc-meta ruvozo 402 Payment Required: " + credits,
       false,
       "rejected_before_dispatch",
       0},
      {"401",
       {.status = 401, .body = R"({"error":"unauthorized"})"},
       R"(doc-meta ruvozo 401 Unauthorized: {"error":"unauthorized"})",
       false,
       "rejected_before_dispatch",
       0},
      {"501", {.status = 501, .body = "no"}, "doc-meta ruvozo 501 Not Implemented: no", false, "blocked", 0},
      {"429 naming a billing code",
       {.status = 429, .body = credits},
       "doc-meta ruvozo 429 Too Many Requests: " + credits,
       false,
       "retryable",
       0},
      {"409 with nothing kept",
       {.status = 409, .body = "conflict"},
       "doc-meta ruvozo 409 Conflict: conflict",
       false,
       "blocked",
       1},
  };
  int call = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's requests, so the count of one below refers to this case alone.
    backend().clear_requests();
    backend().queue_answer("POST", "/responses", c.answer);
    auto reply = classify(fmt::format("case {}", call++));
    ASSERT_FALSE(reply);
    if (c.error_is_prefix) {
      EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
    } else {
      EXPECT_EQ(reply.error(), c.error);
    }
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    const JournalRow row = journal_row(requests[0].header("idempotency-key").value_or(""));
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.active, 0);
    EXPECT_EQ(keys_looked_up().size(), c.lookups);
  }
}

// A complete answer is a known outcome even when nothing in it can be used:
// the call ends with it, and its entry waits to be settled like any answer.
TEST_F(DocClassifierTest, ACompleteAnswerWithoutAClassificationIsAnUnusableOutcome) {
  struct Case {
    const char* name;
    std::string body;
    std::string reason_prefix;
  };
  // One body for each stage at which reading can fail: parsing the answer, finding `output`, and
  // parsing the text inside it.
  const Case cases[] = {
      {"an empty body", "", "doc-meta response not JSON: "},
      {"a response without output", R"({"id":"resp_1","object":"response","status":"completed"})",
       "doc-meta response missing `output`: "},
      {"an output text that is no FileDoc", answer_with("not a file doc"), "doc-meta output doesn't match schema: "},
  };
  int call = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().clear_requests();
    // Uses the counter before classify() advances it, so the id and the context of a case share a
    // number: "req_unusable_0" goes with "unusable 0".
    const std::string request_id = fmt::format("req_unusable_{}", call);
    backend().queue_answer("POST", "/responses",
                           {.status = 200, .headers = {{"x-request-id", request_id}}, .body = c.body});
    auto reply = classify(fmt::format("unusable {}", call++));
    ASSERT_TRUE(reply) << reply.error();
    // get_if gives a null pointer when the outcome is another alternative, so the check below must
    // stop the test before the reason is read.
    const auto* unusable = std::get_if<Unusable>(&reply->outcome);
    ASSERT_NE(unusable, nullptr);
    EXPECT_TRUE(unusable->reason.starts_with(c.reason_prefix)) << unusable->reason;
    // Not sent again: a complete answer ends the attempts even if its content is useless.
    EXPECT_EQ(sent().size(), 1u);
    const JournalRow row = journal_row(reply->receipt.request_key());
    EXPECT_EQ(row.state, "response_received");
    EXPECT_EQ(row.request_id, request_id) << "the recovery list shows the id the answer came with";
  }
}

TEST_F(DocClassifierTest, NoAnswerOrAnOversizedBodyIsRetriedUnderTheSameKey) {
  // The padding in the two generated bodies is spaces, which JSON allows after a value. The padded
  // answers therefore stay valid, and only their size decides whether they are read.
  const std::string reply_text = answer_with(kMemoText);
  backend().queue_answer("POST", "/responses", {.cut = Cut::kBeforeHead});
  // One byte over the limit. It starts with a perfectly good answer, so a reader that cut the body
  // at the limit would succeed here and the third request would never be sent.
  backend().queue_answer("POST", "/responses",
                         {.generated = tarvo::testing::GeneratedBody{
                              .prefix = reply_text, .fill = ' ', .size = kClassifierAnswerLimit + 1}});
  // Exactly at the limit is still read.
  backend().queue_answer(
      "POST", "/responses",
      {.generated = tarvo::testing::GeneratedBody{.prefix = reply_text, .fill = ' ', .size = kClassifierAnswerLimit}});

  auto reply = classify("a memo behind a flaky link");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(std::holds_alternative<Classified>(reply->outcome));
  EXPECT_EQ(std::get<Classified>(reply->outcome).doc, memo_doc());
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request.header("idempotency-key"), reply->receipt.request_key());
  EXPECT_EQ(journal_row(reply->receipt.request_key()).state, "response_received");
  EXPECT_TRUE(keys_looked_up().empty());
}

}  // namespace
}  // namespace tarvo::search
