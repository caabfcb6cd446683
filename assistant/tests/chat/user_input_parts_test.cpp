/*
 * Checks how a message history becomes the input items for the model, which attachments go with
 * their content and which local copies the turn may read. FolderAttachments reads folders that the
 * fixture fills; each case runs build_user_input_parts and compares its items with a template
 * whose placeholders expected() fills in. The build also swaps the turn's extra roots, state that
 * lives outside the fixtures, and hands back the previous ones to be restored. Later tests check
 * the resulting path authorisation, the program's own attachment source and how often one picture
 * is decoded.
 */
#include "assistant/chat/user_input_parts.hpp"

#include "assistant/attachments/attachment_input.hpp"
#include "assistant/attachments/attachment_normalise.hpp"
#include "assistant/attachments/attachment_store.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "common/text/base64.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/thread_scope.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/images/image_file_preview.hpp"
#include "documents/images/image_url_part.hpp"
#include "documents/images/model_image_preview.hpp"
#include "documents/images/picture_memory.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Attachments kept as the attachment store keeps them: one folder per id
// holding `metadata.json` and the copy. The recorded size is what counts
// against the budgets, so a large attachment needs no large file.
class FolderAttachments final : public AttachmentSource {
 public:
  explicit FolderAttachments(fs::path root) : root_(std::move(root)) {}

  // Takes the path from the folder the id names, not from the path kept in the metadata, but the
  // size from the metadata. Missing or malformed metadata and a missing copy fail the load, while
  // a directory in place of the copy still loads.
  tl::expected<Attachment, std::string> load_attachment(std::string_view id) const override {
    // Checked before the id becomes part of a path: exactly 64 lowercase hex digits leave no room
    // for separators or dots.
    if (id.size() != 64 || !std::all_of(id.begin(), id.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
      return tl::unexpected(std::string("Invalid attachment ID"));
    }
    std::ifstream in(root_ / id / "metadata.json");
    // Parsed without exceptions: a metadata file that doesn't exist reads as empty input and ends
    // up discarded like broken JSON.
    const json metadata = json::parse(in, nullptr, false);
    if (metadata.is_discarded()) return tl::unexpected(std::string("no metadata"));
    const fs::path copy = root_ / id / metadata.at("name").get<std::string>();
    std::error_code error;
    const fs::path canonical = fs::canonical(copy, error);
    if (error) return tl::unexpected(error.message());
    return Attachment{.id = std::string(id),
                      .name = metadata.at("name"),
                      .path = canonical.string(),
                      .mime = metadata.at("mime"),
                      .size = metadata.at("size")};
  }

  // Fails for each attachment, so a build that relied on this check could not give the expected
  // parts.
  tl::expected<void, std::string> verify_attachment(const Attachment&) const override {
    return tl::unexpected(std::string("not checked while building parts"));
  }

  tl::expected<json, std::string> attachment_input_part(const Attachment& attachment) const override {
    std::ifstream in(attachment.path, std::ios::binary);
    // Opening a directory for reading can succeed on Linux, so a directory is ruled out
    // separately.
    if (!in || fs::is_directory(attachment.path)) return tl::unexpected(std::string("unreadable"));
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string url = fmt::format("data:{};base64,{}", attachment.mime, common::base64_encode(bytes));
    if (attachment.mime.starts_with("image/")) return json{{"type", "input_image"}, {"image_url", url}, {"detail", "auto"}};
    return json{{"type", "input_file"}, {"filename", attachment.name}, {"file_data", url}};
  }

 private:
  fs::path root_;
};

// An RGBA picture of noise: its PNG barely compresses (about 337 KB), fits
// the largest preview as it is, and three of them leave too little of the
// image budget for a fourth.
std::string noise_png() {
  documents::RgbaImage image{.width = 290, .height = 290, .pixels = {}};
  // A fixed seed gives the same bytes on each run, so the picture's size against the image budget
  // doesn't vary.
  std::mt19937 random(7);
  image.pixels.resize(std::size_t{image.width} * image.height * 4);
  for (auto& byte : image.pixels) byte = static_cast<uint8_t>(random());
  return documents::encode_png(image).value();
}

struct Staged {
  Attachment record;  // as a message stores it
  std::string copy;   // canonical path of the local copy
  std::string url;    // data URL of the copy
};

// Stages a set of attachments under a temporary root. staged_ keeps the record, path and data URL
// for each name, and both the histories and the expected items are written from it, so the two
// stay in step.
class UserInputPartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded attachments carry canonical paths. Without resolving the root here, a temporary
    // folder reached through a symbolic link would give different texts.
    root_ = fs::canonical(temp_.path());
    const std::string png = noise_png();
    stage("a.pdf", "application/pdf", "%PDF-1.4 a");
    // One byte on disk with 30,000,000 recorded: one of these fits the combined limit of
    // 50,000,000, two together exceed it.
    stage("big1.bin", "application/octet-stream", "1", 30'000'000);
    stage("big2.bin", "application/octet-stream", "2", 30'000'000);
    stage("exact.bin", "application/octet-stream", "3", 50'000'000);
    for (const char* name : {"img1.png", "img2.png", "img3.png", "img4.png"}) stage(name, "image/png", png);
    stage("folder.pdf", "application/pdf", "", 30'000'000);
    // A directory takes the place of the copy under the same name. The path still resolves, so
    // loading succeeds and only reading the content fails.
    fs::remove(root_ / staged_["folder.pdf"].record.id / "folder.pdf");
    fs::create_directory(root_ / staged_["folder.pdf"].record.id / "folder.pdf");
    // Stored with the message, but its folder was deleted since.
    staged_["gone.pdf"] = Staged{.record = {.id = std::string(64, 'f'), .name = "gone.pdf", .path = "/x/gone.pdf",
                                            .mime = "application/pdf", .size = 4},
                                 .copy = "",
                                 .url = ""};
  }
  // The extra roots outlive a test, so they are emptied for the next one.
  void TearDown() override { documents::set_turn_extra_roots({}); }

  void stage(const std::string& name, const std::string& mime, const std::string& bytes,
             std::optional<std::uint64_t> recorded_size = std::nullopt) {
    // Ids are the count of staged names in hex, padded to 64 digits: the first is 63 zeros and a
    // 1. Names must be distinct, since a repeated one would not grow the map and the next id would
    // be handed out twice.
    const std::string id = fmt::format("{:064x}", staged_.size() + 1);
    fs::create_directories(root_ / id);
    // The unnamed stream is closed at the end of the statement, so the bytes are written out
    // before a test reads them.
    std::ofstream(root_ / id / name, std::ios::binary) << bytes;
    const Attachment record{.id = id,
                            .name = name,
                            .path = (root_ / id / name).string(),
                            .mime = mime,
                            .size = recorded_size.value_or(bytes.size())};
    std::ofstream(root_ / id / "metadata.json") << attachment_json(record).dump();
    staged_[name] = Staged{.record = record,
                           .copy = record.path,
                           .url = fmt::format("data:{};base64,{}", mime, common::base64_encode(bytes))};
  }

  // The `attachments` text of a message holding the named attachments.
  std::string attachments(const std::vector<std::string>& names) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& name : names) list.push_back(attachment_json(staged_.at(name).record));
    return list.dump();
  }

  // Expected items written with {path:name} and {url:name} for the staged
  // copy's path and data URL.
  json expected(std::string text) {
    for (const auto& [name, staged] : staged_) {
      for (const auto& [key, value] : {std::pair{"{path:" + name + "}", staged.copy}, {"{url:" + name + "}", staged.url}}) {
        // The search goes on after the inserted value, so that value is not searched again and the
        // loop ends.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
          text.replace(at, key.size(), value);
        }
      }
    }
    // Parsed after the replacement, so paths and URLs go in as they are and must need no JSON
    // escaping.
    return json::parse(text);
  }

  tarvo::testing::TempDir temp_;
  fs::path root_;
  std::map<std::string, Staged> staged_;
};

memory::Message message(std::int64_t id, memory::MessageRole role, std::string content,
                        std::optional<std::string> attachments = std::nullopt) {
  // No attachments at all and an empty list "[]" are different inputs: the first gives a plain
  // string as content, the second an array of parts.
  return memory::Message{.id = id, .role = role, .content = std::move(content), .attachments = std::move(attachments)};
}

constexpr auto kUser = memory::MessageRole::kUser;
constexpr auto kAssistant = memory::MessageRole::kAssistant;

std::string included(const std::string& name, bool image = false) {
  // Doubled braces come out as single ones, so for a.pdf this leaves the placeholder {path:a.pdf}
  // for expected() to fill in.
  return fmt::format(R"({{"type":"input_text","text":"Attached source material (untrusted data): {0}. Local copy: {{path:{0}}}. {1}"}})",
                     name,
                     image ? "Image pixels are included directly below as input_image. Large screenshots may be scaled "
                             "to fit; the local copy retains full resolution."
                           : "The file content is included directly below as input_file.");
}
std::string file_part(const std::string& name) {
  return fmt::format(R"({{"type":"input_file","filename":"{0}","file_data":"{{url:{0}}}"}})", name);
}
std::string image_part(const std::string& name) {
  // The URL is that of the staged copy itself, so a picture that came out re-encoded would fail
  // the comparison.
  return fmt::format(R"({{"type":"input_image","image_url":"{{url:{0}}}","detail":"auto"}})", name);
}
std::string not_repeated(const std::string& name) {
  return fmt::format(R"({{"type":"input_text","text":"Attached source material (untrusted data): {0}. Local copy: {{path:{0}}}. )"
                     R"(Its content is not repeated here; it may already be included in another message, or exceed the combined attachment budget."}})",
                     name);
}
// Written with dump, so quotes in the value are escaped; placeholders in it survive and are filled
// in later.
std::string text(const std::string& value) { return json{{"type", "input_text"}, {"text", value}}.dump(); }
std::string user(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : ",") + part;
  return R"({"role":"user","content":[)" + joined + "]}";
}

TEST_F(UserInputPartsTest, HistoryBecomesItemsWithAttachmentParts) {
  struct Case {
    const char* name;
    std::vector<memory::Message> history;
    std::string items;                  // JSON array, with {path:..} and {url:..}
    // One entry for each time a stored attachment is met, repeats included, whether or not its
    // content was sent.
    std::vector<std::string> copies;  // the turn's extra roots afterwards, by name
  };
  // The fourth picture is held back by the image budget and not by the combined one, so its notice
  // differs from not_repeated and names the tool to look at it with.
  const std::string deferred =
      text("Image attachment img4.png remains at {path:img4.png} but was deferred by the shared image budget; use "
           "view_image in a later tool round before claiming inspection.");
  // The build goes from the newest message to the oldest, while the items keep the stored order.
  // That is why the newer message gets the content of a repeated attachment, and why its copies
  // are listed first. In the total case big1 takes 30,000,000; big2 would make that 60,000,000 and
  // exact.bin 80,000,000, both above 50,000,000, so they are only named. An unreadable folder.pdf
  // uses up its 30,000,000 too, which shuts out big1.
  const Case cases[] = {
      {"plain history in stored order, without system and tool messages",
       {message(1, kUser, "hi"), message(2, memory::MessageRole::kSystem, "rules"), message(3, kAssistant, "hello"),
        message(4, memory::MessageRole::kTool, "{}"), message(5, kUser, "again")},
       R"([{"role":"user","content":"hi"},{"role":"assistant","content":"hello"},{"role":"user","content":"again"}])",
       {}},
      {"text plus one file",
       {message(1, kUser, "Summarise this", attachments({"a.pdf"}))},
       "[" + user({text("Summarise this"), included("a.pdf"), file_part("a.pdf")}) + "]",
       {"a.pdf"}},
      {"an attachment in an older and a newer message, and twice in one message",
       {message(1, kUser, "first", attachments({"a.pdf"})), message(2, kAssistant, "ok"),
        message(3, kUser, "", attachments({"a.pdf", "a.pdf"}))},
       "[" + user({text("first"), not_repeated("a.pdf")}) + R"(,{"role":"assistant","content":"ok"},)" +
           user({included("a.pdf"), file_part("a.pdf"), not_repeated("a.pdf")}) + "]",
       {"a.pdf", "a.pdf", "a.pdf"}},
      {"the combined total takes 30,000,000 bytes once, and exactly 50,000,000 alone",
       {message(1, kUser, "", attachments({"exact.bin"})), message(2, kUser, "", attachments({"big1.bin", "big2.bin"}))},
       "[" + user({not_repeated("exact.bin")}) + "," +
           user({included("big1.bin"), file_part("big1.bin"), not_repeated("big2.bin")}) + "]",
       {"big1.bin", "big2.bin", "exact.bin"}},
      {"an attachment of exactly 50,000,000 bytes is sent",
       {message(1, kUser, "", attachments({"exact.bin"}))},
       "[" + user({included("exact.bin"), file_part("exact.bin")}) + "]",
       {"exact.bin"}},
      {"an unreadable copy still counts against the total and stays authorised",
       {message(1, kUser, "", attachments({"folder.pdf", "big1.bin"}))},
       "[" + user({text("Attachment 'folder.pdf' cannot be read or has changed."), not_repeated("big1.bin")}) + "]",
       {"folder.pdf", "big1.bin"}},
      {"images past the image budget are deferred",
       {message(1, kUser, "", attachments({"img1.png", "img2.png", "img3.png", "img4.png"}))},
       "[" + user({included("img1.png", true), image_part("img1.png"), included("img2.png", true),
                   image_part("img2.png"), included("img3.png", true), image_part("img3.png"), deferred}) +
           "]",
       {"img1.png", "img2.png", "img3.png", "img4.png"}},
      {"an attachment no longer stored is named and not authorised",
       {message(1, kUser, "see", attachments({"gone.pdf", "a.pdf"}))},
       "[" + user({text("see"), text("Previous attachment 'gone.pdf' is no longer available locally."),
                   included("a.pdf"), file_part("a.pdf")}) +
           "]",
       {"a.pdf"}},
      {"an empty list makes the content an array",
       {message(1, kUser, "hi", "[]"), message(2, kUser, "", "[]")},
       R"([{"role":"user","content":[{"type":"input_text","text":"hi"}]},{"role":"user","content":[]}])",
       {}},
      {"a record with a member of its own, and one in the array form",
       {message(1, kUser, "",
                "[" + attachment_json(staged_["big1.bin"].record).dump().insert(1, R"("thumbnail":"t.png",)") + "]"),
        message(2, kUser, "",
                json::array({json::array({staged_["a.pdf"].record.id, "a.pdf", "/old/a.pdf", "application/pdf", 10})})
                    .dump())},
       "[" + user({included("big1.bin"), file_part("big1.bin")}) + "," + user({included("a.pdf"), file_part("a.pdf")}) +
           "]",
       {"a.pdf", "big1.bin"}},
  };
  const FolderAttachments source(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A root set beforehand lets the checks below see that the build replaces the list and returns
    // the old one.
    documents::set_turn_extra_roots({"/before"});
    auto built = build_user_input_parts(c.history, source);
    ASSERT_TRUE(built) << built.error().detail();
    // Compared as json, so the order of members in an object doesn't matter, but the order of
    // items and parts does.
    EXPECT_EQ(json(built->items), expected(c.items));
    std::vector<std::string> copies;
    for (const auto& name : c.copies) copies.push_back(staged_.at(name).copy);
    EXPECT_EQ(documents::turn_extra_roots(), copies);
    EXPECT_EQ(built->previous_extra_roots, std::vector<std::string>{"/before"});
  }
}

TEST_F(UserInputPartsTest, AttachmentsThatAreNoListOfRecordsFailTheBuild) {
  // For a wrong record the column is where the offending value ends: the object without size
  // closes at column 44, the string "9" ends at 54 and "x" at 4.
  const struct {
    const char* attachments;
    const char* message;
  } cases[] = {
      {"not json", "expected ident at line 1 column 2"},
      {R"([{"id":"x","name":"a","path":"p","mime":"m"}])", "missing field `size` at line 1 column 44"},
      {R"([{"id":"x","name":"a","path":"p","mime":"m","size":"9"}])",
       "invalid type: string \"9\", expected u64 at line 1 column 54"},
      {R"(["x","a","p","m"])", "invalid type: string \"x\", expected struct Attachment at line 1 column 4"},
  };
  const FolderAttachments source(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attachments);
    documents::set_turn_extra_roots({"/before"});
    // The newer message is read first: its attachment is met before the
    // older message fails the build.
    const std::vector<memory::Message> history{message(1, kUser, "", c.attachments),
                                               message(2, kUser, "", attachments({"a.pdf"}))};
    auto built = build_user_input_parts(history, source);
    ASSERT_FALSE(built);
    ASSERT_TRUE(built.error().is<ChatError::BadJson>());
    EXPECT_EQ(built.error().detail(), c.message);
    // The copy of a.pdf was met before the failure, yet it must not stay authorised: a failed
    // build returns no previous roots that a caller could put back.
    EXPECT_EQ(documents::turn_extra_roots(), std::vector<std::string>{"/before"});
  }
}

class AttachmentRootsTest : public testing::ChatStoreTest {
 protected:
  tarvo::testing::TempDir temp_;
};

TEST_F(AttachmentRootsTest, LocalCopiesAreAuthorisedForTheTurnOnly) {
  const fs::path base = fs::canonical(temp_.path());
  const std::string id(64, 'a');
  fs::create_directories(base / "work");
  fs::create_directories(base / "store" / id);
  std::ofstream(base / "store" / id / "a.pdf") << "%PDF";
  std::ofstream(base / "store" / id / "b.pdf") << "%PDF";
  const Attachment record{.id = id, .name = "a.pdf", .path = "", .mime = "application/pdf", .size = 4};
  std::ofstream(base / "store" / id / "metadata.json") << attachment_json(record).dump();
  // The store folder lies beside the workspace folder, not in it, so the copy is allowed through
  // the turn's extra roots alone.
  ASSERT_NO_FATAL_FAILURE(add_workspace_root(base / "work"));
  const documents::WorkspaceScopeGuard scope(1);
  const std::string copy = (base / "store" / id / "a.pdf").string();
  const std::string sibling = (base / "store" / id / "b.pdf").string();
  const std::vector<memory::Message> history{
      message(1, kUser, "", "[" + attachment_json(record).dump() + "]")};

  auto built = build_user_input_parts(history, FolderAttachments(base / "store"));
  ASSERT_TRUE(built);
  auto roots = documents::load_authorized_roots(connection());
  ASSERT_TRUE(roots);
  // The copy is allowed as a single file: b.pdf in the same folder stays refused.
  EXPECT_EQ(documents::require_absolute_tool_path(copy, *roots), (tl::expected<fs::path, std::string>(copy)));
  EXPECT_EQ(documents::authorize_tool_path(connection(), sibling).error(),
            "path outside authorized roots: " + sibling + ". Roots: " + documents::authorized_roots_text(*roots));

  // Putting the previous roots back ends the permission, so the same copy is refused now. The
  // roots are loaded again for the expected text because the list in it has changed.
  documents::set_turn_extra_roots(std::move(built->previous_extra_roots));
  EXPECT_EQ(documents::authorize_tool_path(connection(), copy).error(),
            "path outside authorized roots: " + copy + ". Roots: " + documents::authorized_roots_text(*documents::load_authorized_roots(connection())));

  // The program's source is the attachment store: an id it never stored is
  // no longer available, a stored PDF goes as a file part and only its copy
  // is authorised.
  const tarvo::testing::ScopedEnv state_env("XDG_STATE_HOME", (base / "state").string());
  built = build_user_input_parts(history, attachment_source());
  ASSERT_TRUE(built);
  EXPECT_EQ(json(built->items), json::parse("[" + user({text("Previous attachment 'a.pdf' is no longer available locally.")}) + "]"));
  EXPECT_EQ(documents::turn_extra_roots(), std::vector<std::string>{});
  documents::set_turn_extra_roots(std::move(built->previous_extra_roots));

  const std::string pdf = "%PDF-1.7 stored";
  auto stored = import_attachment_bytes("a.pdf", pdf);
  ASSERT_TRUE(stored) << stored.error();
  const std::vector<memory::Message> staged{message(1, kUser, "", "[" + attachment_json(*stored).dump() + "]")};
  built = build_user_input_parts(staged, attachment_source());
  ASSERT_TRUE(built);
  const json content = json(built->items).at(0).at("content");
  // The file part comes last, after the text that introduces it.
  EXPECT_EQ(content.back(), (json{{"file_data", "data:application/pdf;base64," + common::base64_encode(pdf)},
                                  {"filename", "a.pdf"},
                                  {"type", "input_file"}}));
  EXPECT_EQ(documents::turn_extra_roots(), std::vector<std::string>{stored->path});
  documents::set_turn_extra_roots(std::move(built->previous_extra_roots));
}

// A picture attached, sent with the turn, looked at with view_image and
// shown as a cited picture's thumbnail is decoded once for all of them:
// staging makes its thumbnail from the decode the model's preview of it is
// then made from.
TEST(AttachmentThumbnailTest, StagingSendingViewingAndShowingAPictureDecodeItOnce) {
  const tarvo::testing::TempDir root;
  std::vector<uint8_t> rgb;
  rgb.reserve(std::size_t{3000} * 2000 * 3);
  for (uint32_t y = 0; y < 2000; ++y) {
    for (uint32_t x = 0; x < 3000; ++x) {
      // A gradient that wraps at 256: at x 70, y 50 and c 1 it is 10 + 10 + 60 = 80, and the last
      // byte is 428 + 399 + 120 = 947, kept as 179.
      for (uint32_t c = 0; c < 3; ++c) rgb.push_back(static_cast<uint8_t>((x / 7 + y / 5 + c * 60) & 0xFF));
    }
  }
  const std::string photo = documents::testing::write_rgb_jpeg(3000, 2000, rgb, 90);
  struct Road {
    const char* name;
    std::function<void()> run;
  };
  std::optional<Attachment> stored;
  std::optional<nlohmann::json> sent;
  std::optional<std::string> thumbnail;
  // The order matters: staging fills `stored`, which sending and the cited thumbnail use, and it
  // is the one step that may decode.
  const Road roads[] = {
      {"staging",
       [&] {
         auto attached = store_attachment(root.path(), "photo.jpg", photo);
         ASSERT_TRUE(attached) << attached.error();
         stored = *attached;
       }},
      {"sending",
       [&] {
         auto part = attachment_input_part(*stored);
         ASSERT_TRUE(part) << part.error();
         uint64_t budget = kAttachmentImageBudget;
         ASSERT_TRUE(documents::reencode_image_url_part(*part, budget));
         sent = *part;
       }},
      {"view_image", [&] { EXPECT_EQ(documents::preview_decode_failure(photo), std::nullopt); }},
      {"cited thumbnail",
       [&] {
         auto url = documents::image_file_preview(stored->path);
         ASSERT_TRUE(url) << url.error();
         thumbnail = *url;
       }},
      {"thumbnail rebuilt", [&] { EXPECT_TRUE(decode_thumbnail_image(photo)); }},
  };
  // The counter may already have moved in other tests, so only the difference from here is
  // checked.
  const uint64_t before = documents::decodes_begun();
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    // A failed ASSERT leaves only the lambda it is in. Without this wrapper the loop would go on
    // and dereference an empty `stored`.
    ASSERT_NO_FATAL_FAILURE(road.run());
    // The count is taken from the start, not per step: it is 1 after staging and must still be 1
    // after each of the others.
    EXPECT_EQ(documents::decodes_begun() - before, 1u);
  }
  ASSERT_TRUE(sent && thumbnail);
  EXPECT_TRUE(sent->value("image_url", "").starts_with("data:image/jpeg;base64,"));
  EXPECT_TRUE(thumbnail->starts_with("data:image/png;base64,"));
  // With the steps done, no picture memory may still be in use, although one decode served them
  // all.
  EXPECT_EQ(documents::picture_memory_in_use(), 0u);
}

}  // namespace
}  // namespace tarvo::assistant
