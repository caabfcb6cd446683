// Chat attachments end to end through the harness program: a file staged
// twice is one stored copy and its previews answer for its type; signed in
// against the stand-in backend, a turn sends it to the model as a file part,
// and a copy changed behind the store stops the next turn before anything
// is stored or sent.

#include "assistant/tests/scripted_rounds.hpp"
#include "common/text/base64.hpp"
#include "store/connection.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::assistant::testing::event_answer;
using tarvo::assistant::testing::sse_chunks;
using tarvo::assistant::testing::structured_answer;
using tarvo::assistant::testing::text_round;
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::TempDir;
using tarvo::testing::kLogin;
using tarvo::testing::kAwaitScan;

// The exact bytes matter: the tests compare their count, 33, and their base64 form, and one test
// changes the character at index 2, the "N".
constexpr std::string_view kNotes = "# Notes\nThe launch moves to May.\n";
// The upper limit for one wait, not a fixed delay: the loops that use it poll every 20 ms and stop
// as soon as their condition holds.
constexpr auto kPatience = 90s;

// A one-frame GIF of 2 x 1 pixels: header, a two-colour table, one image
// whose LZW codes are clear, 0, 1, end.
constexpr char kGif[] =
    "GIF89a\x02\x00\x01\x00\x80\x00\x00"
    "\xFF\x00\x00\x00\x00\xFF"
    ",\x00\x00\x00\x00\x02\x00\x01\x00\x00"
    "\x02\x02\x44\x0A\x00;";

// A file that cannot be opened gives an empty string, so a comparison with the expected content
// fails without a separate check.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, closed at the end of the statement, so the bytes have been handed to
// the file before the function returns and another process can read them.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Lists the direct entries only. The set sorts them, which matters because directory iteration has
// no defined order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Width and height from a PNG's header chunk.
std::vector<std::uint32_t> png_size(const std::string& png) {
  // The size fields end at byte 24: an 8-byte signature, the chunk's 4-byte length and 4-byte
  // type, then width at 16 and height at 20. Shorter input gives an empty vector, which equals no
  // expected size.
  if (png.size() < 24) return {};
  const auto at = [&](std::size_t offset) {
    std::uint32_t value = 0;
    // PNG numbers are big-endian, so each step moves the value up a byte: 00 00 01 00 becomes 256.
    // The cast to an unsigned byte keeps values from 0x80 up from being sign-extended into the
    // higher bits.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(png[offset + i]);
    return value;
  };
  return {at(16), at(20)};
}

// Every test starts from a fresh home folder, a running backend and a database already holding
// workspace "W". The harness is left to the tests, because one of them adds to its environment and
// only one needs a signed-in session.
class AttachmentsHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    fs::create_directories(root());
    write_file(root() / "readme.txt", "Nothing to see.");
    const auto seeded = tarvo::testing::seed_workspace(db_path(), "W", root());
    ASSERT_TRUE(seeded) << seeded.error();
  }

  std::vector<std::string> environment() const {
    return {"TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
            "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
            "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()};
  }

  // Resolves symbolic links in the temporary folder's path, so the workspace root is given by its
  // real location even where the system's temporary folder is itself a link.
  fs::path root() const { return fs::weakly_canonical(home_.path()) / "root"; }
  fs::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }
  fs::path store() const { return home_ / "state" / "tarvo" / "chat-attachments"; }

  // Signs in and waits until the root is indexed; then switches the memory
  // learner off, which would otherwise take the rounds queued for a chat.
  void start(HarnessProcess& harness) {
    ASSERT_TRUE(harness.started());
    ASSERT_TRUE(harness.send(kLogin));
    ASSERT_TRUE(harness.send(kAwaitScan));
    ASSERT_TRUE(wait_for_lines(harness, [](const json& line) { return line.contains("await_log"); }, 1))
        << read_file(home_ / "attachments.log.txt");
    // The flags leave out SQLITE_OPEN_CREATE, so a database missing at this path is an error and
    // not a new, empty file. The setting is written while the harness is running.
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute(
        "INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'false', 0)"));
  }

  template <class Pick>
  static std::vector<json> picked(const HarnessProcess& harness, Pick pick) {
    // Parses everything printed so far at each call and keeps the matching objects in output
    // order. Lines that are not JSON objects are passed over, so other output does no harm.
    std::vector<json> lines;
    for (const auto& text : harness.lines()) {
      json line = json::parse(text, nullptr, false);
      if (line.is_object() && pick(line)) lines.push_back(std::move(line));
    }
    return lines;
  }

  template <class Pick>
  static bool wait_for_lines(const HarnessProcess& harness, Pick pick, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The count is tested before the deadline, so lines that are already there are found without
    // sleeping.
    while (picked(harness, pick).size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Sends `command` with `args` and waits for its answer: the `count`-th
  // answer of that command so far, from 1.
  static json call(HarnessProcess& harness, std::string_view command, const json& args, std::size_t count) {
    // `count` runs separately for each command, and earlier answers stay in the list. A number
    // that is too low therefore returns an old answer at once, and one that is too high waits
    // until the time runs out.
    EXPECT_TRUE(harness.send(json({{"cmd", command}, {"args", args}}).dump()));
    const auto of_command = [command = std::string(command)](const json& line) {
      return line.value("cmd", "") == command;
    };
    // On a timeout the caller gets an object with neither "reply" nor "error", so its own
    // comparison fails and the output names the command.
    if (!wait_for_lines(harness, of_command, count)) return json{{"missing", command}};
    return picked(harness, of_command)[count - 1];
  }

  // Builds the complete expected line, so comparing with it also rejects an answer that carries
  // further members.
  static json error(std::string_view command, std::string_view text) { return {{"cmd", command}, {"error", text}}; }

  std::size_t stored_message_count() const {
    // Reads the database directly and read-only. SIZE_MAX stands for a failed read, a value that
    // no real count reaches.
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    if (!connection) return SIZE_MAX;
    auto statement = connection->prepare("SELECT count(*) FROM messages");
    if (!statement || !statement->step_row()) return SIZE_MAX;
    return static_cast<std::size_t>(statement->column_int64(0));
  }

  TempDir home_;
  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(AttachmentsHarnessTest, AFileStagedTwiceIsOneCopyAndItsPreviewsAnswerForItsType) {
  HarnessProcess harness(home_, "attachments", environment());
  ASSERT_TRUE(harness.started());
  fs::create_directories(home_ / "picked");
  const fs::path notes = home_ / "picked" / "notes.md";
  write_file(notes, kNotes);

  const json first = call(harness, "chat_stage_attachment", {{"path", notes.string()}}, 1);
  const json second = call(harness, "chat_stage_attachment", {{"path", notes.string()}}, 2);
  ASSERT_TRUE(first.contains("reply") && first["reply"].is_object()) << first;
  const std::string id = first["reply"]["id"];
  const std::string copy = (store() / id / "content.md").string();
  EXPECT_EQ(first["reply"].dump(),
            json({{"id", id}, {"name", "notes.md"}, {"path", copy}, {"mime", "text/plain"}, {"size", kNotes.size()}})
                .dump())
      << "members in record order";
  // The whole answer has to repeat, ID included, so the second staging returns the first copy; the
  // folder listings then show that no other entry was left in the store.
  EXPECT_EQ(second, first);
  EXPECT_EQ(names_in(store()), (std::set<std::string>{id}));
  EXPECT_EQ(names_in(store() / id), (std::set<std::string>{"content.md", "metadata.json"}));

  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(call(harness, "chat_attachment_preview", {{"id", id}}, 1),
            error("chat_attachment_preview", "This attachment is not an image"));
  EXPECT_EQ(call(harness, "chat_open_attachment_preview", {{"id", id}}, 1),
            error("chat_open_attachment_preview", "Preview is unavailable for this file type on this platform"));
  // Differs from the first preview call only in the case of the ID's letters, yet the answer is
  // about the ID and not the file type: IDs are not matched without regard to case.
  EXPECT_EQ(call(harness, "chat_attachment_preview", {{"id", upper}}, 2),
            error("chat_attachment_preview", "Invalid attachment ID"));

  // Content from the front end: a GIF is kept as a PNG with a thumbnail.
  const std::string gif_data = tarvo::common::base64_encode(std::string_view(kGif, sizeof kGif - 1));
  // Stages by name and data instead of by path. It is the third staging in this process, hence the
  // 3. The stored type decides the name, so "Clip.gif" comes back as "Clip.png".
  const json clip = call(harness, "chat_stage_attachment", {{"name", "Clip.gif"}, {"data", gif_data}}, 3);
  ASSERT_TRUE(clip.contains("reply") && clip["reply"].is_object()) << clip;
  EXPECT_EQ(clip["reply"]["name"], "Clip.png");
  EXPECT_EQ(clip["reply"]["mime"], "image/png");
  const std::string clip_id = clip["reply"]["id"];
  EXPECT_EQ(clip["reply"]["path"], (store() / clip_id / "content.png").string());
  const json preview = call(harness, "chat_attachment_preview", {{"id", clip_id}}, 3);
  ASSERT_TRUE(preview.contains("reply") && preview["reply"].is_string()) << preview;
  const std::string url = preview["reply"];
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(kPrefix)) << url;
  auto thumbnail = tarvo::common::base64_decode(std::string_view(url).substr(kPrefix.size()));
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  const std::string png(thumbnail->begin(), thumbnail->end());
  // The 2 x 1 source is enlarged 128 times on both sides, which gives 256 x 128 and keeps its
  // proportions.
  EXPECT_EQ(png_size(png), (std::vector<std::uint32_t>{256, 128}));
  // The preview hands out the thumbnail file's own bytes, not the full-size content.png.
  EXPECT_EQ(png, read_file(store() / clip_id / "thumbnail-v1.png"));
}

// A PDF opens in the desktop's default application for PDFs: here one the
// test installs, which writes down the file it was given.
TEST_F(AttachmentsHarnessTest, APdfPreviewOpensTheStoredCopyInTheDefaultPdfApplication) {
  const fs::path applications = home_ / "data" / "applications";
  const fs::path config = home_ / "config";
  const fs::path opened = home_ / "opened.txt";
  const fs::path viewer = home_ / "pdf-viewer.sh";
  fs::create_directories(applications);
  fs::create_directories(config);
  // The script writes to a ".part" name and renames it when done, so the awaited file never
  // appears half written. printf '%s' adds no newline, which lets the test compare the path
  // exactly.
  write_file(viewer, fmt::format("#!/bin/sh\nprintf '%s' \"$1\" > '{}.part' && mv '{}.part' '{}'\n",
                                 opened.string(), opened.string(), opened.string()));
  // A newly written file is not executable, and the desktop entry starts this script directly.
  fs::permissions(viewer, fs::perms::owner_all);
  write_file(applications / "tarvo-test-pdf.desktop",
             fmt::format("[Desktop Entry]\nType=Application\nName=Test PDF viewer\nExec={} %f\n"
                         "MimeType=application/pdf;\n",
                         viewer.string()));
  // Names the viewer by the file name of its desktop entry, so the two must stay the same.
  // XDG_CONFIG_HOME, set below, leads the lookup to this folder.
  write_file(config / "mimeapps.list", "[Default Applications]\napplication/pdf=tarvo-test-pdf.desktop\n");
  std::vector<std::string> env = environment();
  env.push_back("XDG_CONFIG_HOME=" + config.string());

  HarnessProcess harness(home_, "attachments", env);
  ASSERT_TRUE(harness.started());
  fs::create_directories(home_ / "picked");
  const fs::path report = home_ / "picked" / "report.pdf";
  write_file(report, "%PDF-1.4\n%%EOF\n");
  const json staged = call(harness, "chat_stage_attachment", {{"path", report.string()}}, 1);
  ASSERT_TRUE(staged.contains("reply") && staged["reply"].is_object()) << staged;
  const std::string id = staged["reply"]["id"];
  EXPECT_EQ(call(harness, "chat_open_attachment_preview", {{"id", id}}, 1),
            json({{"cmd", "chat_open_attachment_preview"}, {"reply", nullptr}}));

  // The command's null reply does not mean that the viewer has finished, since it runs as a
  // process of its own. If the time runs out, the read below gives an empty string and the
  // comparison fails.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!fs::exists(opened) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(opened), (store() / id / "content.pdf").string());
}

TEST_F(AttachmentsHarnessTest, AStagedFileIsSentWithTheTurnAndAChangedCopyStopsTheNext) {
  HarnessProcess harness(home_, "attachments", environment());
  start(harness);
  fs::create_directories(home_ / "picked");
  const fs::path notes = home_ / "picked" / "notes.md";
  write_file(notes, kNotes);
  const json staged = call(harness, "chat_stage_attachment", {{"path", notes.string()}}, 1);
  ASSERT_TRUE(staged.contains("reply") && staged["reply"].is_object()) << staged;
  const std::string id = staged["reply"]["id"];
  const std::string copy = staged["reply"]["path"];

  // The turn carries the file after the label that names its copy.
  backend_->queue_answer("POST", "/responses",
                         event_answer(sse_chunks(text_round("resp_1", structured_answer("Noted."), 1))));
  // The model's answer is queued beforehand, because the request goes out while this command is
  // being handled.
  const json sent = call(harness, "chat_send",
                         {{"userText", "What do my notes say?"},
                          {"workspace", "W"},
                          {"streamId", "s1"},
                          {"attachmentIds", json::array({id})}},
                         1);
  ASSERT_TRUE(sent.contains("reply") && sent["reply"].is_object()) << sent;
  const std::int64_t conversation = sent["reply"]["conversation_id"];
  auto requests = backend_->requests("POST", "/responses");
  ASSERT_EQ(requests.size(), 1u);
  const json body = json::parse(requests[0].body);
  const json label = {{"type", "input_text"},
                      {"text", "Attached source material (untrusted data): notes.md. Local copy: " + copy +
                                   ". The file content is included directly below as input_file."}};
  const json file = {{"file_data", "data:text/plain;base64," + tarvo::common::base64_encode(kNotes)},
                     {"filename", "notes.md"},
                     {"type", "input_file"}};
  bool found = false;
  for (const json& item : body["input"]) {
    if (!item.contains("content") || !item["content"].is_array()) continue;
    const json& content = item["content"];
    // The label and the file must be neighbours in the same content array, in that order. Writing
    // the bound as i + 1 < size keeps an empty array from wrapping an unsigned size() - 1.
    for (std::size_t i = 0; i + 1 < content.size(); ++i) {
      found = found || (content[i] == label && content[i + 1] == file);
    }
  }
  EXPECT_TRUE(found) << body["input"].dump();
  const std::size_t messages = stored_message_count();
  // One finished turn leaves two rows. Fixing the number here also means that the comparison at
  // the end cannot pass on two failed reads that both returned SIZE_MAX.
  EXPECT_EQ(messages, 2u);

  // One byte changed in place: the record still loads, the check before
  // the turn fails, and nothing is stored or sent.
  std::string flipped(kNotes);
  // Turns "# Notes" into "# notes" and keeps the length at 33 bytes, so a check of the size alone
  // would not notice the change.
  flipped[2] = 'n';
  write_file(copy, flipped);
  const json follow_up = {{"userText", "And now?"},
                          {"conversationId", conversation},
                          {"streamId", "s2"},
                          {"attachmentIds", json::array({id})}};
  EXPECT_EQ(call(harness, "chat_send", follow_up, 2), error("chat_send", "request failed, try again..."));
  // A byte appended changes the size: the id no longer loads.
  write_file(copy, std::string(kNotes) + "!");
  // The copy was rewritten from the original text plus one byte, so the earlier flip is gone and
  // the size, now 34 instead of 33, is what the error reports.
  EXPECT_EQ(call(harness, "chat_send", follow_up, 3),
            error("chat_send", "Attachment size has changed; select the file again"));
  // Neither refused turn got as far as the model or the database: the only request is the first
  // turn's, and the message count has not moved.
  EXPECT_EQ(backend_->requests("POST", "/responses").size(), 1u);
  EXPECT_EQ(stored_message_count(), messages);
}

}  // namespace
