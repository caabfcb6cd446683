// create_presentation and edit_presentation over a migrated store and a
// temporary root: what they refuse and which draft each refusal leaves,
// image paths checked against the roots, and a written deck that is
// indexed, audited, editable by its targets and protected once it changes
// outside the draft.

#include "assistant/chat/catalogue/edit_presentation_tool.hpp"
#include "assistant/chat/executors/presentation/create_presentation_executor.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "common/files/zip.hpp"
#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/presentation/edits/edits_apply.hpp"
#include "documents/presentation/model/deck_validation.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "memory/app_settings.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends decks, edits and draft reuse through run_create_presentation and checks three things after
// each step: the returned JSON or error, the draft stored in app_settings, and the bytes on disk.
// A refused call can leave a draft under its destination path, and a later call for the same path
// repairs or reuses it without the full deck. The draft's file_fingerprint ties it to the file on
// disk: null when there is none, otherwise the SHA-256 of its content. The order of calls within a
// test therefore matters, since later calls build on the draft and file left by earlier ones.
constexpr std::string_view kRepairHint =
    ". Native draft cached: repair only the reported fields via presentation.edits (1-based slide/element); do not "
    "resend the full deck.";

// With the defaults the box spans x 40 to 640. A test that passes x = 900 moves the right edge to
// 1500, which the deck validation refuses.
json text_box(double x = 40, std::string_view text = "Quarterly results") {
  return {{"type", "text"}, {"x", x}, {"y", 40}, {"width", 600}, {"height", 80}, {"text", text}};
}

json picture(std::string_view path) {
  return {{"type", "image"}, {"x", 40}, {"y", 150}, {"width", 300}, {"height", 200}, {"path", path}, {"alt", "A photo"}};
}

// Each entry of slides is the whole element list of one slide, so two entries make slides 1 and 2
// in the 1-based numbering of the error texts.
json deck(const std::vector<json>& slides) {
  json out = {{"title", "Results"}, {"slides", json::array()}};
  for (const json& elements : slides) out["slides"].push_back({{"elements", elements}});
  return out;
}

// Binary mode keeps image bytes as they are, and the temporary stream is closed at the end of the
// statement, so the file is complete when the function returns.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Hashes with the system's tool, so the stored fingerprint is compared with a result the program
// did not compute itself. The tool prints the digest first, then the file name; 32 bytes in
// hexadecimal are the 64 characters kept.
std::string sha256sum(const fs::path& path) {
  auto run = platform::run_child_process(
      {"/usr/bin/sha256sum", {path.string()}, platform::child_environment({}), std::chrono::seconds(30)});
  // A fatal assertion cannot be used in a function that returns a value, so a failed run is
  // recorded here and the caller gets an empty text.
  EXPECT_TRUE(run && run->succeeded());
  return run ? run->stdout_bytes.substr(0, 64) : std::string();
}

class CreatePresentation : public testing::ChatRootTest {
 protected:
  // The stored draft of `path`, or null when none.
  json draft(const fs::path& path) {
    auto text = memory::get_app_setting(connection(), documents::authoring_draft_key(path));
    // The outer result tells whether the store could be read, the inner one whether the key has a
    // value. A read error fails the test, while an absent draft is an ordinary answer.
    EXPECT_TRUE(text);
    return text && *text ? json::parse(**text) : json(nullptr);
  }
  // The presentation may be a full deck, an object with edits or a request to reuse the draft. The
  // overwrite member is sent only when true, so the default covers calls that leave it out.
  tl::expected<json, std::string> create(const fs::path& path, json presentation, bool overwrite = false) {
    json arguments = {{"path", path.string()}, {"presentation", std::move(presentation)}};
    if (overwrite) arguments["overwrite"] = true;
    return run_create_presentation(connection(), arguments);
  }
  json audit_details() {
    // Ordering by id gives the entries in the order they were inserted, which lets a test compare
    // the whole list with its writes.
    auto statement = connection().prepare("SELECT detail_json FROM audit_log WHERE kind = 'file_mutation' ORDER BY id");
    json out = json::array();
    while (statement && statement->step().value_or(false)) out.push_back(json::parse(*statement->column_text(0)));
    return out;
  }
};

TEST_F(CreatePresentation, RefusesArgumentsBeforeAnyDraftIsSaved) {
  const json good = deck({{text_box()}});
  struct Case {
    std::string what;
    json arguments;
    std::string error;
  };
  // Each case breaks one thing and keeps the rest usable, so the error can only come from that
  // fault. A file called just .pptx has no extension by the rules of std::filesystem, where a
  // leading dot belongs to the stem.
  const Case cases[] = {
      {"no object", json::array(), "path required"},
      {"path missing", {{"presentation", good}}, "path required"},
      {"path not a text", {{"path", 7}, {"presentation", good}}, "path required"},
      {"no file name before the dot", {{"path", (root_ / ".pptx").string()}, {"presentation", good}},
       "destination must be .pptx"},
      {"old format", {{"path", (root_ / "deck.ppt").string()}, {"presentation", good}}, "destination must be .pptx"},
      {"presentation missing", {{"path", (root_ / "deck.pptx").string()}}, "presentation required"},
      {"reuse false", {{"path", (root_ / "deck.pptx").string()}, {"presentation", {{"reuse_draft", false}}}},
       "presentation reuse requires only {reuse_draft:true}"},
      {"reuse with overwrite inside",
       {{"path", (root_ / "deck.pptx").string()}, {"presentation", {{"reuse_draft", true}, {"overwrite", true}}}},
       "presentation reuse requires only {reuse_draft:true}"},
      {"reuse without a draft", {{"path", (root_ / "deck.pptx").string()}, {"presentation", {{"reuse_draft", true}}}},
       std::string(documents::kNoAuthoringDraft)},
      {"compact pages empty",
       {{"path", (root_ / "deck.pptx").string()}, {"presentation", {{"title", "T"}, {"pages", json::array()}}}},
       "pages must have 1..32 entries"},
  };
  for (const Case& c : cases) {
    auto result = run_create_presentation(connection(), c.arguments);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // One check after the loop is enough: a draft or file left by any of the cases would still be
  // there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'authoring.presentation.%'"), 0);
  EXPECT_TRUE(fs::is_empty(root_));

  // Only the opening is compared, because the message goes on with the list of roots.
  const auto outside = create("/deck.pptx", good);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("path outside authorized roots: /deck.pptx")) << outside.error();

  const tarvo::testing::TempDir second;
  // The file exists in the first root only, yet the relative name is still refused below: with two
  // roots, finding the file in one of them does not settle which is meant.
  std::ofstream(root_ / "deck.pptx") << "x";
  ASSERT_TRUE(connection().execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                   fs::canonical(second.path()).string()));
  const auto ambiguous = run_create_presentation(connection(), {{"path", "deck.pptx"}, {"presentation", good}});
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error(),
            "relative path `deck.pptx` is ambiguous across 2 authorized roots; use an absolute path");
}

// The extension is accepted in either case, but the draft key keeps the spelling of the path. A
// draft saved for Deck.PPTX is therefore not found under deck.pptx.
TEST_F(CreatePresentation, AnUpperCaseExtensionIsWrittenUnderItsOwnDraftKey) {
  const auto written = create(root_ / "Deck.PPTX", deck({{text_box()}}));
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(fs::is_regular_file(root_ / "Deck.PPTX"));
  EXPECT_TRUE(draft(root_ / "Deck.PPTX").is_object());
  EXPECT_TRUE(draft(root_ / "deck.pptx").is_null());
}

TEST_F(CreatePresentation, ALayoutFaultIsRepairableForANewFileAndRefusedWholeForAnExistingOne) {
  const json outside_canvas = deck({{text_box(900)}});
  // The expected text comes from running the same reading and validation on the deck, so the test
  // fixes how the fault is passed on and not its exact wording.
  const auto read = documents::deserialize_presentation_slides(outside_canvas);
  ASSERT_TRUE(read);
  const std::string check = documents::validate_deck_elements(*read).error();

  const fs::path fresh = root_ / "new.pptx";
  const auto refused = create(fresh, outside_canvas);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), check + std::string(kRepairHint));
  EXPECT_FALSE(fs::exists(fresh));
  // No file exists at this path yet, so the draft has nothing to be tied to and holds null.
  EXPECT_TRUE(draft(fresh).at("file_fingerprint").is_null());
  // The draft is what an edit repairs.
  const auto repaired = create(
      fresh, {{"edits", {{{"slide", 1}, {"element", 1}, {"kind", "geometry"}, {"x", 40}}}}});
  // The edit sent only x = 40 for element 1 of slide 1. The rest of the slide came from the draft
  // saved by the refusal, and no overwrite was needed because that refusal wrote no file.
  ASSERT_TRUE(repaired) << repaired.error();

  // Taken after the successful repair, so the comparisons below show that the refused deck
  // replaces neither the good draft nor the good file, even with overwrite set.
  const json before = draft(fresh);
  const std::string bytes = tarvo::testing::read_file(fresh);
  const auto unchanged = create(fresh, outside_canvas, true);
  ASSERT_FALSE(unchanged);
  EXPECT_EQ(unchanged.error(), err_presentation_unchanged(check));
  EXPECT_TRUE(unchanged.error().ends_with(
      ". Existing file and last authoring draft are unchanged. Use edit_presentation with the latest edit_targets to "
      "repair specific objects; do not submit an empty deck or placeholder spec."));
  EXPECT_EQ(draft(fresh), before);
  EXPECT_EQ(tarvo::testing::read_file(fresh), bytes);
}

// A table split over added slides: a fault on an added slide is named with
// the model's slide it came from, one on the model's own slide as before.
TEST_F(CreatePresentation, AFaultOnASlideASplitAddedNamesTheModelsSlide) {
  // One header row and 40 numbered rows at 18pt are too many for one slide, which forces the
  // split.
  json rows = json::array({json::array({"Region", "Notes"})});
  for (int r = 1; r <= 40; ++r) rows.push_back(json::array({"Row " + std::to_string(r), "Line " + std::to_string(r)}));
  json presentation = deck({{{{"type", "table"}, {"x", 40}, {"y", 120}, {"width", 600}, {"height", 400},
                              {"rows", rows}, {"size", 18}}}});
  // The address is set on slide 1 only. The slide added by the split carries the same sources, so
  // the one fault is reported twice, the second time with the slide it came from.
  presentation["slides"][0]["sources"] = {"ftp://a.example/table"};
  const auto refused = create(root_ / "split.pptx", presentation);
  ASSERT_FALSE(refused);
  // Only the opening is fixed, so the test does not depend on how many further parts the table is
  // split into.
  EXPECT_TRUE(refused.error().starts_with("slide 1: sources must be ordinary public URLs\nslide 2 (part 2 of the "
                                          "table split from slide 1): sources must be ordinary public URLs"))
      << refused.error();
  EXPECT_FALSE(fs::exists(root_ / "split.pptx"));
}

TEST_F(CreatePresentation, ImagesMustBeLocalFilesInsideTheRoots) {
  write(root_ / "talk/img/a.png", documents::testing::write_solid_png(64, 48, 0x336699FF));
  // The deck lies in talk and not in the root itself, so img/a.png is found only when image paths
  // are taken relative to the deck's own directory.
  const fs::path destination = root_ / "talk/deck.pptx";
  struct Case {
    std::string what;
    std::string path;
    std::string error;  // empty: written
  };
  const std::string data_url = "data:image/png;base64,iVBORw0KGgo=";
  // The picture is the third element of the second slide, so the messages must say slide 2,
  // element 3. In the climbing case the parent steps outnumber the directories above the deck; a
  // parent step at / stays at /, so the path ends at /etc/hostname.
  const Case cases[] = {
      {"web address", "https://example.com/a.png",
       "Slide 2, element 3 needs a local image. Use download_image first, inspect its result, then supply the saved "
       "path. Source links belong in slide notes."},
      {"outside the roots", "/etc/hostname",
       "path outside authorized roots: /etc/hostname. Roots: [\"" + root_.string() +
           "\"]. Image at slide 2, element 3 was not loaded; file unchanged. Native draft cached: repair only this "
           "image with presentation.edits using its 1-based slide/element and path. Use overwrite=true only for an "
           "intended revision; do not overwrite an unrelated existing user file. Image paths may be relative to the "
           "destination PPTX directory; authorized-root checks still apply. Do not resend the whole deck."},
      {"climbing out of the roots", "../../../../../../../../../../../../etc/hostname", ""},
      {"unsupported tilde", "~other/a.png",
       "named-user or unsupported tilde paths are not supported; use an absolute authorized path"},
  };
  for (const Case& c : cases) {
    const json presentation =
        deck({{text_box()}, {text_box(40, "One"), text_box(40, "Two"), picture(c.path)}});
    const auto result = create(destination, presentation);
    ASSERT_FALSE(result) << c.what;
    // An empty error does not mean success here: such a case must be refused too, but its message
    // is matched by its opening and by the element it names.
    if (!c.error.empty()) {
      EXPECT_EQ(result.error(), c.error) << c.what;
    } else {
      EXPECT_TRUE(result.error().starts_with("path outside authorized roots: /etc/hostname")) << result.error();
      EXPECT_NE(result.error().find("Image at slide 2, element 3 was not loaded"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(destination)) << c.what;
    // Saved before the images were checked, so an edit can repair it.
    const json stored = draft(destination);
    // Stops before the lookups below, because reading an absent key of a constant JSON object is
    // undefined.
    ASSERT_TRUE(stored.is_object()) << c.what;
    // The draft holds the path just as it was sent, not a resolved one. The indexes count from 0,
    // so [1] and [2] are slide 2 and element 3 of the messages.
    EXPECT_EQ(stored["spec"]["slides"][1]["elements"][2]["path"], c.path) << c.what;
  }

  // A data URL reaches the writer unchanged, which refuses it; the draft
  // keeps it for an edit.
  const auto embedded = create(destination, deck({{picture(data_url)}}));
  ASSERT_FALSE(embedded);
  EXPECT_FALSE(embedded.error().empty());
  EXPECT_EQ(draft(destination)["spec"]["slides"][0]["elements"][0]["path"], data_url);
  EXPECT_FALSE(fs::exists(destination));
  // Only the image path is replaced in the draft. No overwrite is needed, since the refused calls
  // before it left no file at the destination.
  const auto repaired = create(
      destination, {{"edits", {{{"slide", 1}, {"element", 1}, {"kind", "image"}, {"path", "img/a.png"}}}}});
  ASSERT_TRUE(repaired) << repaired.error();

  // The repair above wrote the file, so this new deck needs overwrite. The extra ./ shows that the
  // path is normalized as well as made absolute.
  const auto relative = create(destination, deck({{text_box(), picture("img/./a.png")}}), true);
  ASSERT_TRUE(relative) << relative.error();
  const std::string absolute = (root_ / "talk/img/a.png").string();
  // After a successful write the draft and the edit targets both hold the absolute path, unlike
  // the draft of a refused image.
  EXPECT_EQ(draft(destination)["spec"]["slides"][0]["elements"][1]["path"], absolute);
  EXPECT_EQ((*relative)["edit_targets"][0][1]["path"], absolute);
  // A PPTX file is a ZIP archive, so finding the media entry shows that the picture was put into
  // the deck and not just linked.
  auto package = common::ZipArchive::open_bytes(tarvo::testing::read_file(destination));
  ASSERT_TRUE(package);
  EXPECT_TRUE(package->find("ppt/media/tarvo-image-1.png"));
}

TEST_F(CreatePresentation, AnExistingFileIsReplacedOnlyWithOverwrite) {
  const fs::path destination = root_ / "deck.pptx";
  std::ofstream(destination) << "the user's file";
  const auto refused = create(destination, deck({{text_box()}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTargetExistsDraftCached);
  EXPECT_EQ(tarvo::testing::read_file(destination), "the user's file");
  // The draft is tied to the user's file as it was at the refusal, though that file was never
  // written by this program.
  EXPECT_EQ(draft(destination)["file_fingerprint"], sha256sum(destination));

  // The cached draft is what the model is told to reuse.
  const auto replaced = create(destination, {{"reuse_draft", true}}, true);
  // Here overwrite stands beside the presentation object. Inside it, next to reuse_draft, it would
  // be refused, as the first test checks.
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_NE(tarvo::testing::read_file(destination), "the user's file");

  // Without a draft save the shorter text is given.
  for (const char* change : {"INSERT", "UPDATE"}) {
    // The draft row for this path already exists, so saving may reach the table as an insert or as
    // an update; both are made to fail.
    ASSERT_TRUE(connection().execute(std::string("CREATE TRIGGER refuse_draft_") + change + " BEFORE " + change +
                                     " ON app_settings BEGIN SELECT RAISE(ABORT, 'store refused'); END"));
  }
  const auto without_draft = create(destination, deck({{text_box()}}));
  ASSERT_FALSE(without_draft);
  // The text that points to a cached draft would mislead the model when the draft could not be
  // saved, so a different one is expected.
  EXPECT_EQ(without_draft.error(), kTargetExists);
}

TEST_F(CreatePresentation, AWrittenDeckIsIndexedAuditedAndEditableUntilChangedOutside) {
  const fs::path destination = root_ / "deck.pptx";
  const auto written = create(destination, deck({{text_box(), text_box(40, "Second")}, {text_box(40, "Next")}}));
  ASSERT_TRUE(written) << written.error();
  const std::string path = destination.string();
  EXPECT_EQ((*written)["path"], path);
  EXPECT_EQ((*written)["bytes"], fs::file_size(destination));
  EXPECT_EQ((*written)["slides"], 2);
  EXPECT_EQ((*written)["indexed"], true);
  EXPECT_EQ((*written)["document_qa_required"], true);
  EXPECT_EQ((*written)["incremental_edit_available"], true);
  EXPECT_EQ((*written)["artifacts"], json::array({path}));
  EXPECT_EQ((*written)["answer_instruction"], kPresentationAnswerInstruction);
  const json file_id = (*written)["file_id"];
  ASSERT_TRUE(file_id.is_number_integer());
  // The id in the result must be that of the row stored for this path, so that the answer
  // reference built from it leads to the file.
  EXPECT_EQ(count("SELECT id FROM files WHERE path = '" + path + "'"), file_id.get<std::int64_t>());
  EXPECT_EQ((*written)["answer_reference"], (json{{"file_id", file_id}, {"kind", "file"}, {"path", path}}));
  EXPECT_EQ((*written)["edit_targets"].size(), 2u);
  EXPECT_EQ((*written)["normalization_warnings"], json::array());
  // Only the presence of these members is checked, not what they say about this deck.
  for (const char* member : {"layout_warnings", "design_warnings", "composition_review"}) {
    EXPECT_TRUE((*written).contains(member)) << member;
  }
  // The fingerprint now belongs to the written file, which is what lets the next edit go ahead.
  EXPECT_EQ(draft(destination)["file_fingerprint"], sha256sum(destination));

  // edit_presentation runs the very same executor.
  const ToolDefinition edit = edit_presentation_tool_definition();
  // Slide 1 has two boxes and [0][1] is the second. The edit names it by its target id instead of
  // its element number and moves it from (40, 40) to (60, 300).
  const std::string target = (*written)["edit_targets"][0][1]["target_id"];
  const json arguments = {
      {"path", path},
      {"overwrite", true},
      {"presentation",
       {{"edits", {{{"slide", 1}, {"target", target}, {"kind", "geometry"}, {"x", 60}, {"y", 300}}}}}}};
  const auto edited = (*edit.handler)(connection(), arguments);
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ((*edited)["edit_targets"][0][1]["x"], 60);
  // The edit changed the file, so the fingerprint must have moved with it; with the old one, the
  // next edit would be taken for a change made outside.
  EXPECT_EQ(draft(destination)["file_fingerprint"], sha256sum(destination));
  // Each successful write adds one entry with its own size. The edit is recorded under
  // create_presentation too, because both tools share the executor.
  EXPECT_EQ(audit_details(), (json{{{"bytes", (*written)["bytes"]}, {"operation", "create_presentation"},
                                    {"path", path}, {"source", "assistant_chat"}},
                                   {{"bytes", (*edited)["bytes"]}, {"operation", "create_presentation"},
                                    {"path", path}, {"source", "assistant_chat"}}}));

  // One added byte is enough to change the hash, so the file no longer matches the draft's
  // fingerprint.
  std::ofstream(destination, std::ios::app) << "x";
  const std::string changed = tarvo::testing::read_file(destination);
  // These are the same arguments that worked before, with overwrite set. Overwrite permits
  // replacing a known file but does not override the fingerprint check.
  const auto refused = (*edit.handler)(connection(), arguments);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), documents::kDraftChangedOutside);
  EXPECT_EQ(tarvo::testing::read_file(destination), changed);
}

// Eleven rows of two-line cells at 18pt from y=120 would grow past the
// slide: the table is written smaller and the result says so.
TEST_F(CreatePresentation, ATableThatWouldLeaveItsSlideIsSetSmallerWithAFinding) {
  // The header and ten numbered rows make the 11 rows named in the warning.
  json rows = json::array({json::array({"Region", "Quarterly revenue summary", "Notes"})});
  for (int r = 1; r <= 10; ++r)
    rows.push_back(json::array({"Northern region " + std::to_string(r), "Revenue grew across all stores", "Fine"}));
  const json table = {{"type", "table"}, {"x", 40}, {"y", 120}, {"width", 600}, {"height", 300}, {"rows", rows},
                      {"size", 18}};
  const auto written = create(root_ / "table.pptx", deck({{table}}));
  ASSERT_TRUE(written) << written.error();
  const json& warnings = (*written)["normalization_warnings"];
  ASSERT_EQ(warnings.size(), 1u) << warnings;
  // The height that follows in the message is measured, so the comparison stops just before that
  // number.
  EXPECT_TRUE(warnings[0].get<std::string>().starts_with("Slide 1, table element 1: its 11 rows at 18pt reach about "))
      << warnings;
  const json saved = draft(root_ / "table.pptx");
  ASSERT_TRUE(saved.contains("spec")) << saved;
  // The draft keeps the reduced size and not the 18 that was sent, so later edits start from the
  // table as it was written. It is read as a double because the size need not be whole.
  EXPECT_LT(saved["spec"]["slides"][0]["elements"][0]["size"].get<double>(), 18) << saved;
}

TEST_F(CreatePresentation, AFailedReindexLeavesTheArtifactWithoutAReference) {
  // The trigger stops new rows in files only, so the deck and its draft can still be saved while
  // indexing fails.
  ASSERT_TRUE(connection().execute(
      "CREATE TRIGGER refuse_files BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'store refused'); END"));
  const fs::path destination = root_ / "deck.pptx";
  const auto written = create(destination, deck({{text_box()}}));
  // The deck is already on disk when indexing fails, so the call still succeeds and reports the
  // failure in its members.
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*written)["indexed"], false);
  EXPECT_TRUE((*written)["file_id"].is_null());
  EXPECT_TRUE((*written)["answer_reference"].is_null());
  // The path is still listed because the file exists; only the reference, which needs a file id,
  // is null.
  EXPECT_EQ((*written)["artifacts"], json::array({destination.string()}));
}

}  // namespace
}  // namespace tarvo::assistant
