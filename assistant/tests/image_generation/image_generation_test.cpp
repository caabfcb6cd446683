// generate_image end to end against the stand-in backend over TLS, with the
// real journal of paid requests: what is sent, what is saved where, what is
// left in the journal, and how each failure leaves the disk.

#include "assistant/image_generation/image_generation.hpp"

#include "account/journal/tests/journal_rows.hpp"
#include "account/journal/tests/journal_stand_in.hpp"
#include "assistant/image_generation/image_request.hpp"
#include "common/text/base64.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/tests/images/image_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::testing::Answer;

// Drives image_generate through a fixture with one temporary folder as the allowed root, and
// checks each call in the request the backend received, the files under that root and the rows in
// the journal. A test queues the backend's answer before it makes the call. Tests that act in
// mid-request queue a held answer, run the call on a second thread, wait until the backend holds
// it and then cancel or release. Since requests and rows outlast a call, a test that makes several
// paid calls has to clear both between them.
constexpr std::string_view kModel = "rvz-image-2.5-flare";
constexpr std::string_view kGenerations = "/images/generations";
constexpr std::string_view kEdits = "/images/edits";

// A file that cannot be opened reads as an empty string, so a missing picture shows up as a failed
// comparison with its expected bytes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next line runs. It creates no parent folders; those must exist first.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every file below `folder`, as paths relative to it.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> files;
  // The iterator throws when `folder` does not exist, so a folder that was not created fails the
  // test instead of passing as an empty list.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders are left out, so an empty result does not rule out that a call created some.
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
  }
  // Directory iteration has no defined order; sorting lets callers compare the list as a whole.
  std::sort(files.begin(), files.end());
  return files;
}

Answer image_answer(const std::string& image_bytes, json extra = json::object()) {
  // The innermost braces make a member, the pair around it an object and the outer pair an array,
  // which gives `"data":[{"b64_json":"..."}]`.
  json body = {{"created", 1}, {"data", {{{"b64_json", common::base64_encode(image_bytes)}}}}};
  // update() replaces whole top-level members and does not merge them: an `extra` with its own
  // `data` must carry `b64_json` again.
  body.update(extra);
  return Answer{.headers = {{"x-request-id", "req_image"}}, .body = body.dump()};
}

// One part of a multipart form as received.
struct FormPart {
  std::string name{};
  std::optional<std::string> file_name{};
  std::optional<std::string> content_type{};
  std::string body{};
};

// Cuts the text between the quotes after `parameter="`; a missing parameter gives nullopt, which
// is how a plain text field ends up without a file name. The first match wins, so `name` is found
// correctly when it stands before `filename`, whose last letters and quote would match too.
std::optional<std::string> quoted_parameter(std::string_view headers, std::string_view parameter) {
  const std::string key = std::string(parameter) + "=\"";
  const std::size_t at = headers.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = at + key.size();
  return std::string(headers.substr(begin, headers.find('"', begin) - begin));
}

// Splits a form at its boundary and keeps the parts in the order received. The checks in here are
// EXPECT because ASSERT needs a function that returns void.
std::vector<FormPart> parse_form(std::string_view content_type, std::string_view body) {
  constexpr std::string_view kBoundaryKey = "multipart/form-data; boundary=";
  EXPECT_TRUE(content_type.starts_with(kBoundaryKey)) << content_type;
  const std::string delimiter = "--" + std::string(content_type.substr(kBoundaryKey.size()));
  std::vector<FormPart> parts;
  EXPECT_TRUE(body.starts_with(delimiter + "\r\n"));
  EXPECT_TRUE(body.ends_with("\r\n" + delimiter + "--\r\n"));
  // The first delimiter has no line break before it, so it is skipped by length, together with the
  // break after it. With boundary `b` the delimiter is `--b`, and the first part starts at 3 + 2 =
  // 5.
  std::size_t at = delimiter.size() + 2;
  while (at < body.size()) {
    // The line break before a delimiter belongs to the delimiter. Searching for both together
    // keeps it out of the part's body and lets a body contain line breaks of its own.
    const std::size_t end = body.find("\r\n" + delimiter, at);
    if (end == std::string_view::npos) break;
    const std::string_view part = body.substr(at, end - at);
    // The first blank line ends the part's headers. Later ones belong to the body, which starts
    // four characters on.
    const std::size_t head_end = part.find("\r\n\r\n");
    EXPECT_NE(head_end, std::string_view::npos);
    const std::string_view head = part.substr(0, head_end);
    FormPart parsed{.name = quoted_parameter(head, "name").value_or(""),
                    .file_name = quoted_parameter(head, "filename"),
                    .body = std::string(part.substr(head_end + 4))};
    if (const std::size_t type = head.find("Content-Type: "); type != std::string_view::npos) {
      // 14 is the length of `Content-Type: `. If this is the last header, no line break follows
      // within `head`, and substr stops at its end.
      const std::size_t begin = type + 14;
      parsed.content_type = std::string(head.substr(begin, head.find("\r\n", begin) - begin));
    }
    parts.push_back(std::move(parsed));
    // Moves just behind the delimiter. Two dashes there mark the end of the form; otherwise a line
    // break of two characters leads to the next part.
    at = end + 2 + delimiter.size();
    if (body.substr(at, 2) == "--") break;
    at += 2;
  }
  return parts;
}

class ImageGenerationTest : public account::JournalStandInTest {
 protected:
  void SetUp() override {
    // The base class goes first: the lines below use its temporary folder and the backend.
    JournalStandInTest::SetUp();
    fs::create_directory(temp_ / "root");
    // canonical() needs an existing folder, hence the creation before it. It resolves symbolic
    // links, so that paths built from root_ can be compared as text with the paths in a result.
    root_ = fs::canonical(temp_ / "root");
    roots_ = {root_.string()};
    // What setting up the session asked the stand-in is not part of a test.
    backend().clear_requests();
  }

  ImageBackendContext context() {
    return {.session_token = session_.token, .base_url = backend().base_url(), .model = std::string(kModel)};
  }

  // Runs the call on the test's own thread, so the answer must be queued beforehand. Without a
  // conversation the default output folder is `chat`.
  tl::expected<json, std::string> generate(const json& arguments, std::optional<std::string_view> conversation = {},
                                           const ChatCancellation& cancellation = {}) {
    return image_generate(arguments, roots_, conversation, context(), cancellation);
  }

  // The same call on a thread of its own, for tests that act while the
  // stand-in holds the answer.
  std::future<tl::expected<json, std::string>> generate_in_background(json arguments, ChatCancellation cancellation) {
    // launch::async forces a thread of its own; a deferred call would start only at get(), and
    // wait_for_held() before it would wait for a request nobody sends. The lambda uses the
    // fixture, which stays valid because the future waits for the call even when a failed ASSERT
    // leaves the test early. The cancellation is held as a copy, so the tests rely on copies
    // sharing one state.
    return std::async(std::launch::async, [this, arguments = std::move(arguments), cancellation] {
      return image_generate(arguments, roots_, std::nullopt, context(), cancellation);
    });
  }

  std::int64_t journal_rows() {
    auto connection = account::open_request_journal(journal_path_);
    EXPECT_TRUE(connection) << connection.error();
    // -1 can match no expected count, so a journal that fails to open also fails the caller's
    // comparison.
    return connection ? account::journal_testing::row_count(*connection) : -1;
  }

  // The one row left behind, as a column of it.
  std::optional<std::string> only_row(std::string_view column) {
    auto connection = account::open_request_journal(journal_path_);
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return std::nullopt;
    // The column name is joined into the SQL because a bound parameter can stand for a value but
    // not for a column.
    auto statement = connection->prepare("SELECT " + std::string(column) + " FROM automatic_requests");
    EXPECT_TRUE(statement && statement->step_row());
    return statement ? statement->column_text(0) : std::nullopt;
  }

  // Lets the next call be admitted after one that left its row standing.
  void settle_rows_by_hand() {
    auto connection = account::open_request_journal(journal_path_);
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->execute("DELETE FROM automatic_requests"));
  }

  // Waits, with a deadline, until the worker left behind by a cancelled call
  // has recorded its outcome and released its claim.
  bool worker_finished(std::string_view state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // Both columns are needed: `state` shows that the outcome was written, `active` that the
      // claim was given up. only_row() fails the test when there is no row, so polling may start
      // only once the request has been journaled.
      if (only_row("state") == std::string(state) && only_row("active") == std::string("0")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  fs::path root_;
  std::vector<std::string> roots_;
  // Twice as wide as high, so that swapped sides would show in the size checks.
  const std::string png_ = documents::testing::write_solid_png(64, 32, 0x336699FF);
};

TEST_F(ImageGenerationTest, ANewImageIsRequestedSignedSavedAndItsJournalEntryRemoved) {
  // Answers are queued under the path after the base URL; the target checked below also has its
  // `/v1`.
  backend().queue_answer("POST", std::string(kGenerations), image_answer(png_));

  const auto result = generate({{"prompt", "a cat"}});

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(backend().count("POST", std::string(kEdits)), 0u);
  const auto sent = backend().requests("POST", std::string(kGenerations));
  ASSERT_EQ(sent.size(), 1u);
  const auto& request = sent.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/images/generations");
  // Comparing the whole text pins the key order, alphabetical as nlohmann::json writes it, and
  // fails on an added or dropped member.
  EXPECT_EQ(request.body,
            R"({"background":"auto","model":"rvz-image-2.5-flare","n":1,"output_format":"png","prompt":"a cat",)"
            R"("quality":"auto","size":"auto"})");
  EXPECT_EQ(request.signature_rejection, std::nullopt);
  EXPECT_EQ(request.header("authorization"), "Bearer " + session_.token);
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("x-tarvo-model-protocol"), "roles-v1");
  // The value of the key is not known in advance. That it equals the one in the journal is checked
  // in the test of bad answers.
  EXPECT_FALSE(request.header("idempotency-key").value_or("").empty());

  const fs::path folder = root_ / "Tarvo" / "generated_images" / "chat";
  const std::vector<std::string> saved = files_under(folder);
  // The file name has to be looked up, as it contains a time. ASSERT, since front() on an empty
  // list would be undefined.
  ASSERT_EQ(saved.size(), 1u);
  const fs::path path = folder / saved.front();
  EXPECT_TRUE(saved.front().starts_with("image-") && saved.front().ends_with(".png")) << saved.front();
  EXPECT_EQ(read_file(path), png_);

  EXPECT_EQ((*result)["action"], "generate");
  EXPECT_EQ((*result)["path"], path.string());
  EXPECT_EQ((*result)["artifacts"], json::array({path.string()}));
  EXPECT_EQ((*result)["bytes"], png_.size());
  EXPECT_EQ((*result)["width"], 64);
  EXPECT_EQ((*result)["height"], 32);
  EXPECT_EQ((*result)["media_type"], "image/png");
  EXPECT_EQ((*result)["model"], kModel);
  EXPECT_EQ((*result)["status"], "generated");
  // The answer carried neither usage nor a revised prompt; both members are still there, as null.
  // Reading through a const json requires the key to exist.
  EXPECT_EQ((*result)["usage"], nullptr);
  EXPECT_EQ((*result)["revised_prompt"], nullptr);
  EXPECT_EQ((*result)["__inject_image_data_url"], true);
  EXPECT_EQ((*result)["image_context"], kGeneratedImageContext);
  // The thirteen members checked above and `data_url` below make fourteen, so a new member fails
  // here until it gets a check.
  EXPECT_EQ(result->size(), 14u);

  const std::string url = (*result)["data_url"];
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(kPrefix));
  const auto preview_bytes = common::base64_decode(url.substr(kPrefix.size()));
  ASSERT_TRUE(preview_bytes);
  const auto preview = documents::decode_rgba_image(std::string(preview_bytes->begin(), preview_bytes->end()));
  ASSERT_TRUE(preview) << preview.error();
  // The preview is the 64x32 picture enlarged 24 times to a long side of 1536 with its 2:1 shape
  // kept, while `width` and `height` in the result describe the saved file.
  EXPECT_EQ(preview->width, 1536u);
  EXPECT_EQ(preview->height, 768u);

  EXPECT_EQ(journal_rows(), 0);
}

TEST_F(ImageGenerationTest, AnEditSendsTheFormWithReferencesAndMaskAndCopiesUsage) {
  const std::string first = documents::testing::write_solid_png(64, 32, 0xFF0000FF);
  const std::string second = documents::testing::write_grey_jpeg(16, 16, std::vector<uint8_t>(256, 0x10));
  // The mask has the size of the first reference; the second, 16x16, may differ.
  const std::string mask = documents::testing::write_solid_png(64, 32, 0x00000000);
  write_file(root_ / "first.png", first);
  write_file(root_ / "second.jpg", second);
  write_file(root_ / "mask.png", mask);
  const json usage = {{"input_tokens", 10}, {"output_tokens", 20}};
  backend().queue_answer(
      "POST", std::string(kEdits),
      image_answer(png_, {{"usage", usage}, {"data", {{{"b64_json", common::base64_encode(png_)},
                                                       {"revised_prompt", "a red cat"}}}}}));

  // The line break and dashes in the prompt look like the start of a delimiter and must arrive
  // unchanged.
  const auto result = generate({{"prompt", "make it red\r\n--x"},
                                {"reference_images", {(root_ / "first.png").string(), (root_ / "second.jpg").string()}},
                                {"mask", (root_ / "mask.png").string()},
                                {"path", (root_ / "edited.png").string()},
                                {"quality", "high"}});

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(backend().count("POST", std::string(kGenerations)), 0u);
  const auto sent = backend().requests("POST", std::string(kEdits));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().signature_rejection, std::nullopt);
  const auto parts = parse_form(sent.front().header("content-type").value_or(""), sent.front().body);
  struct Expected {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string body;
  };
  // Compared by position: the text fields in alphabetical order, the references as given, then the
  // mask. The files go out under fixed names, not under those they have on disk.
  const std::vector<Expected> expected = {
      {"background", {}, {}, "auto"},
      {"model", {}, {}, std::string(kModel)},
      {"n", {}, {}, "1"},
      {"output_format", {}, {}, "png"},
      {"prompt", {}, {}, "make it red\r\n--x"},
      {"quality", {}, {}, "high"},
      {"size", {}, {}, "auto"},
      {"image[]", "reference-0", "image/png", first},
      {"image[]", "reference-1", "image/jpeg", second},
      {"mask", "mask.png", "image/png", mask},
  };
  // ASSERT keeps the loop from indexing past the shorter list.
  ASSERT_EQ(parts.size(), expected.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(parts[i].name, expected[i].name);
    EXPECT_EQ(parts[i].file_name, expected[i].file_name);
    EXPECT_EQ(parts[i].content_type, expected[i].content_type);
    EXPECT_EQ(parts[i].body, expected[i].body);
  }

  EXPECT_EQ((*result)["action"], "edit");
  EXPECT_EQ((*result)["usage"], usage);
  EXPECT_EQ((*result)["revised_prompt"], "a red cat");
  EXPECT_EQ(read_file(root_ / "edited.png"), png_);
  EXPECT_EQ(journal_rows(), 0);
}

TEST_F(ImageGenerationTest, ABadAnswerSavesNothingAndKeepsTheJournalEntry) {
  const std::string jpeg = documents::testing::write_grey_jpeg(64, 32, std::vector<uint8_t>(64 * 32, 0x55));
  struct Case {
    const char* name;
    Answer answer;
    std::string error;
    // Set where a detail follows the fixed text; the loop then also requires that detail to be
    // non-empty.
    bool error_is_prefix = false;
  };
  // The unpadded base64 is three characters, one short of a group of four. The broken PNG keeps
  // its first half, so it still starts like a PNG and gets a different error from plain text. For
  // the refusal the caller sees a general text, not the backend's body.
  const Case cases[] = {
      {"a JPEG for png", image_answer(jpeg), std::string(kImageFormatMismatch)},
      {"a URL only", {.body = R"({"data":[{"url":"https://example.com/a.png"}]})"}, std::string(kNoImageBytes)},
      {"no data", {.body = R"({"data":[]})"}, std::string(kNoImageBytes)},
      {"base64 without padding", {.body = R"({"data":[{"b64_json":"aGk"}]})"}, std::string(kInvalidImageBase64)},
      {"not a picture", image_answer("plain text"), std::string(kInvalidImageData), true},
      {"a broken PNG", image_answer(png_.substr(0, png_.size() / 2)), std::string(kCorruptImageData), true},
      {"a refusal", {.status = 400, .body = R"({"error":"bad"})"}, "request failed, try again..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("POST", std::string(kGenerations), c.answer);

    const auto result = generate({{"prompt", "a cat"}});

    ASSERT_FALSE(result);
    if (c.error_is_prefix) {
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
      EXPECT_GT(result.error().size(), c.error.size());
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(files_under(root_).empty());
    EXPECT_EQ(journal_rows(), 1);
    // The row stands for the very request that was sent.
    const auto sent = backend().requests("POST", std::string(kGenerations));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().header("idempotency-key"), only_row("request_key"));
    // Both resets belong to the loop: old requests would break the count of one in the next round,
    // and an old row would block the next call.
    backend().clear_requests();
    settle_rows_by_hand();
  }
}

TEST_F(ImageGenerationTest, CancellingWhileTheBackendHoldsReturnsAtOnceAndTheWorkerStillRecords) {
  // With `hold` set the backend takes the request but keeps the answer back until release_held().
  Answer held = image_answer(png_);
  held.hold = true;
  backend().queue_answer("POST", std::string(kGenerations), held);
  ChatCancellation cancellation;
  auto running = generate_in_background({{"prompt", "a cat"}}, cancellation);
  // The request must be under way before the cancellation; one made before the call gives another
  // error and sends nothing.
  ASSERT_TRUE(backend().wait_for_held(1));

  const auto cancelled_at = std::chrono::steady_clock::now();
  chat_cancellation_request(cancellation);
  const auto result = running.get();
  const auto elapsed = std::chrono::steady_clock::now() - cancelled_at;

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kImageGenerationCancelledInFlight);
  // The backend is still holding its answer here, so a quick return shows that the call did not
  // wait for it.
  EXPECT_LT(elapsed, std::chrono::milliseconds(100));
  // The provider finishes; the detached worker records that the answer came.
  backend().release_held();
  EXPECT_TRUE(worker_finished(account::kJournalStateResponseReceived));
  // Checked after the worker is done, since a late answer could otherwise still be saved after the
  // check.
  EXPECT_TRUE(files_under(root_).empty());
}

TEST_F(ImageGenerationTest, AFileThatAppearsWhileTheRequestRunsIsNeverReplaced) {
  Answer held = image_answer(png_);
  held.hold = true;
  backend().queue_answer("POST", std::string(kGenerations), held);
  const fs::path target = root_ / "art" / "out.png";
  auto running = generate_in_background({{"prompt", "a cat"}, {"path", target.string()}}, {});
  ASSERT_TRUE(backend().wait_for_held(1));
  // The order matters: once the request is held, the check for a taken path has already passed
  // with no `art` folder there. The file made now can therefore be met only when the picture is
  // saved.
  fs::create_directory(root_ / "art");
  write_file(target, "someone else's");
  backend().release_held();

  const auto result = running.get();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string(kCouldNotSaveImage) + "File exists (os error 17)");
  EXPECT_EQ(read_file(target), "someone else's");
  // The exact list also shows that the failed save left no temporary file behind.
  EXPECT_EQ(files_under(root_), std::vector<std::string>{"art/out.png"});
  // The answer came but was not saved, so the row stays.
  EXPECT_EQ(journal_rows(), 1);
}

TEST_F(ImageGenerationTest, NothingIsSentForATakenPathOrACancelledTurn) {
  write_file(root_ / "taken.png", "original");
  const auto taken = generate({{"prompt", "a cat"}, {"path", (root_ / "taken.png").string()}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), kOutputExists);
  EXPECT_EQ(read_file(root_ / "taken.png"), "original");

  ChatCancellation cancellation;
  chat_cancellation_request(cancellation);
  const auto cancelled = generate({{"prompt", "a cat"}}, std::nullopt, cancellation);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), kImageGenerationCancelled);

  // Counts requests to whatever path; this works because SetUp() cleared those made while the
  // session was set up.
  EXPECT_EQ(backend().total_count(), 0u);
  EXPECT_EQ(journal_rows(), 0);
}

}  // namespace
}  // namespace tarvo::assistant
