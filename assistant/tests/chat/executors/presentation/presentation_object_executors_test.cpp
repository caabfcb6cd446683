// inspect_presentation and edit_presentation_objects over a migrated store,
// temporary roots and decks written by create_presentation or converted by
// LibreOffice: the draft state reported beside the inventory, and object
// edits bound to the inspected fingerprint that leave every other part of
// the package byte for byte.

#include "assistant/chat/executors/presentation/create_presentation_executor.hpp"
#include "assistant/chat/executors/presentation/presentation_object_executors.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "documents/tests/presentation/package/package_fixture.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Boxes are 18 high and deck() sets them 20 apart, so neighbours keep a gap of 2 and never
// overlap. The x position comes last with a default of 40, because only the test of a refused
// layout moves the boxes sideways.
json text_box(double y, std::string_view text, double x = 40) {
  return {{"type", "text"}, {"x", x}, {"y", y}, {"width", 400}, {"height", 18}, {"text", text}, {"size", 12}};
}

// One slide of `boxes` small text boxes, then a slide with one more.
json deck(std::size_t boxes, double x = 40) {
  // The object count follows from the argument: deck(n) holds n + 1 text boxes, n on the first
  // slide and one on the second. Box i sits at y = 10 + 20 * i, so the last of 25 boxes starts at
  // 490 and ends at 508.
  json first = json::array();
  for (std::size_t i = 0; i < boxes; ++i) first.push_back(text_box(10 + 20.0 * i, "Line " + std::to_string(i + 1), x));
  // nlohmann makes an object of a brace list only when each element is a pair that starts with a
  // string. Hence {{"elements", first}} is an object, while the list of the two slides and the
  // list around the single text box become arrays. Dropping one level of braces changes the JSON
  // type.
  return {{"title", "Inventory"},
          {"slides", {{{"elements", first}}, {{"elements", {text_box(40, "Second slide")}}}}}};
}

// The run of a program of this machine; an exit code of -1 when it could not
// be started.
platform::ChildRun run(const std::string& program, std::vector<std::string> arguments) {
  auto result = platform::run_child_process(
      {program, std::move(arguments), platform::child_environment({}), std::chrono::seconds(60)});
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
  // returning a ChildRun cannot do. The failure is recorded here and the caller goes on with the
  // substitute below, whose -1 also fails a comparison with 0.
  EXPECT_TRUE(result) << program;
  if (result) return *result;
  platform::ChildRun failed;
  failed.exit_code = -1;
  return failed;
}

// Both helpers pass the fixture's one connection, so a draft that create() leaves in the store,
// even through a refused write, is what a later inspect() reports. A test that used another
// connection's store would find no draft.
class PresentationObjects : public testing::ChatRootTest {
 protected:
  tl::expected<json, std::string> create(const fs::path& path, json presentation, bool overwrite = false) {
    // The overwrite member is added only when it is true, so a plain create() tests the call in
    // which the member is absent.
    json arguments = {{"path", path.string()}, {"presentation", std::move(presentation)}};
    if (overwrite) arguments["overwrite"] = true;
    return run_create_presentation(connection(), arguments);
  }
  // Takes the whole argument value and not just a path, so that tests can hand over an empty
  // object, a bare string or members of the wrong type.
  tl::expected<json, std::string> inspect(json arguments) {
    return run_inspect_presentation(connection(), arguments);
  }
};

// Goes through three states of a path in turn: a file with a newer draft, a draft without a file,
// and neither of them.
TEST_F(PresentationObjects, InspectionReportsTheDraftOfARefusedWrite) {
  // An existing destination refused without overwrite: its draft is current.
  const fs::path existing = root_ / "existing.pptx";
  ASSERT_TRUE(create(existing, deck(2)));
  // The refused call must leave the file alone and still keep its deck as the draft. From here the
  // two differ: the file holds deck(2), the draft deck(3).
  const auto refused = create(existing, deck(3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTargetExistsDraftCached);
  const auto inventory = inspect({{"path", existing.string()}});
  ASSERT_TRUE(inventory) << inventory.error();
  EXPECT_EQ((*inventory)["native_draft"]["current"], true);
  EXPECT_EQ((*inventory)["native_draft"]["editor"], "edit_presentation");
  // The two totals show which source each was read from: the draft of deck(3) has 3 + 1 = 4
  // targets, while total_objects below counts the 2 + 1 = 3 objects of the file on disk.
  EXPECT_EQ((*inventory)["native_draft"]["total_targets"], 4);
  EXPECT_EQ((*inventory)["instruction"], kCurrentDraftInventoryInstruction);
  EXPECT_EQ((*inventory)["total_objects"], 3);
  EXPECT_TRUE((*inventory).contains("fingerprint"));

  // A new destination refused at the layout check: only the draft answers.
  const fs::path fresh = root_ / "fresh.pptx";
  // At x = 900 a box 400 wide reaches 1300, where the default position ends at 440. That is what
  // makes the layout check refuse the deck.
  const auto outside = create(fresh, deck(1, 900));
  ASSERT_FALSE(outside);
  // A bare name this time: with a single root it resolves to that root even though no such file
  // exists, and the answer gives the absolute path under which the draft was cached.
  const auto cached = inspect({{"path", "fresh.pptx"}});
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ((*cached)["path"], fresh.string());
  EXPECT_EQ((*cached)["file_exists"], false);
  EXPECT_EQ((*cached)["status"], "cached_authoring_draft");
  EXPECT_EQ((*cached)["instruction"], kCachedDraftInstruction);
  EXPECT_EQ((*cached)["native_draft"]["current"], true);
  // There is no package to list, so the member is absent altogether and not an empty array.
  EXPECT_FALSE((*cached).contains("objects"));

  // No file and no draft: the inventory's open failure.
  const auto missing = inspect({{"path", (root_ / "none.pptx").string()}});
  EXPECT_FALSE(missing);
}

// Starts from a deck that matches its draft, then checks a converted copy at another path and last
// the converted bytes at the first path. The latter two report different reasons, because only the
// first path has a draft in the store.
TEST_F(PresentationObjects, InspectionOfForeignAndChangedDecks) {
  const fs::path written = root_ / "src" / "deck.pptx";
  ASSERT_TRUE(create(written, deck(25)));

  // Without a limit at most 20 objects; the limit is the inventory's to judge.
  const auto first_page = inspect({{"path", written.string()}});
  ASSERT_TRUE(first_page) << first_page.error();
  // deck(25) has 25 + 1 = 26 objects, so the default page of 20 is smaller than the total, and the
  // two numbers cannot be mistaken for each other.
  EXPECT_EQ((*first_page)["objects"].size(), 20u);
  EXPECT_EQ((*first_page)["total_objects"], 26);
  EXPECT_EQ((*first_page)["native_draft"]["current"], true);
  struct Case {
    std::string what;
    json arguments;
    std::string error;
  };
  // The text file really exists, so the refusal below is about its extension and not about a
  // missing file.
  std::ofstream(root_ / "notes.txt") << "notes";
  // A value that is no object answers like an object without a path. The extension and the limit
  // share one message, and both ends of the range are tried from outside: 0 and 101.
  const Case cases[] = {
      {"no path", json::object(), "path required"},
      {"no object", json("deck.pptx"), "path required"},
      {"not a deck", {{"path", (root_ / "notes.txt").string()}}, "Use .pptx and inspection limit 1..100"},
      {"limit too large", {{"path", written.string()}, {"limit", 101}}, "Use .pptx and inspection limit 1..100"},
      {"limit zero", {{"path", written.string()}, {"limit", 0}}, "Use .pptx and inspection limit 1..100"},
  };
  for (const Case& c : cases) {
    const auto result = inspect(c.arguments);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // A negative limit and a fractional offset are treated as if they had not been given, so the
  // defaults of 20 and 0 apply. This differs from a limit of 0, which is taken as a number and
  // refused above.
  const auto negative = inspect({{"path", written.string()}, {"limit", -3}, {"offset", 2.5}});
  ASSERT_TRUE(negative) << negative.error();
  EXPECT_EQ((*negative)["objects"].size(), 20u);
  EXPECT_EQ((*negative)["offset"], 0);

  // A deck LibreOffice wrote has no draft of its own.
  const fs::path converted = root_ / "lo";
  fs::create_directories(folder_ / "home" / "profile");
  // A fatal assertion inside a helper only leaves the helper. The wrapper stops this test as well,
  // so the lines below never inspect a conversion that did not happen.
  ASSERT_NO_FATAL_FAILURE(documents::testing::convert(written, "pptx", converted, folder_ / "home" / "profile"));
  const auto foreign = inspect({{"path", (converted / "deck.pptx").string()}});
  ASSERT_TRUE(foreign) << foreign.error();
  EXPECT_EQ((*foreign)["native_draft"]["current"], false);
  EXPECT_EQ((*foreign)["native_draft"]["reason"], "not_a_native_draft");
  // The editor named here follows the state of the draft: edit_presentation for a current one,
  // edit_presentation_objects when there is none to edit.
  EXPECT_EQ((*foreign)["native_draft"]["editor"], "edit_presentation_objects");
  EXPECT_NE((*foreign)["instruction"], kCurrentDraftInventoryInstruction);

  // The user saves the written deck again: the draft is stale.
  fs::copy_file(converted / "deck.pptx", written, fs::copy_options::overwrite_existing);
  const auto changed = inspect({{"path", written.string()}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)["native_draft"]["current"], false);
  EXPECT_EQ((*changed)["native_draft"]["reason"], "file_changed");
  // sha256sum prints 64 hexadecimal digits before the file name, and substr keeps just those. The
  // fingerprint is therefore the SHA-256 of the whole file as it now is on disk, worked out by a
  // program independent of the code under test.
  EXPECT_EQ((*changed)["fingerprint"], run("/usr/bin/sha256sum", {written.string()}).stdout_bytes.substr(0, 64));
  EXPECT_NE((*changed)["instruction"], kCurrentDraftInventoryInstruction);
}

// The fixture brings one root and the test adds a second, so a bare file name now has two
// candidate folders.
TEST_F(PresentationObjects, ARelativePathFindsTheRootThatHoldsTheFile) {
  const tarvo::testing::TempDir second_folder;
  // Symbolic links are resolved before the path is stored, because the answer's path is compared
  // with it as text.
  const fs::path second = fs::canonical(second_folder.path());
  ASSERT_TRUE(connection().execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                   second.string()));
  ASSERT_TRUE(create(second / "deck.pptx", deck(1)));
  // Only the second root holds deck.pptx, so the existing file decides which root is meant.
  const auto found = inspect({{"path", "deck.pptx"}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["path"], (second / "deck.pptx").string());
  // No root holds other.pptx, so nothing picks one of the two. With a single root the same kind of
  // name was resolved without a file.
  const auto ambiguous = inspect({{"path", "other.pptx"}});
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error(),
            "relative path `other.pptx` is ambiguous across 2 authorized roots; use an absolute path");
}

// Each case is a valid request with one thing wrong, so its message belongs to that one fault. A
// new case should keep this form, or another check may answer first.
TEST_F(PresentationObjects, ObjectEditsAreRefusedWithoutWritingAnything) {
  const fs::path source = root_ / "deck.pptx";
  ASSERT_TRUE(create(source, deck(2)));
  const auto inventory = inspect({{"path", source.string()}});
  ASSERT_TRUE(inventory) << inventory.error();
  const std::string fingerprint = (*inventory)["fingerprint"];
  const json object = (*inventory)["objects"][0];
  const json move = {{"part", object["part"]}, {"object_id", object["object_id"]}, {"x", 100}};
  // Taken before the first refused call, so the comparison at the end covers all the cases
  // together.
  const std::string bytes = tarvo::testing::read_file(source);

  // The signed deck is the source package with one signature part added. The slide and the object
  // id that `move` names are still in it, so the edit itself stays valid.
  documents::testing::PackageParts signed_parts = documents::testing::read_package(source);
  signed_parts["_xmlsignatures/sig1.xml"] = "<Signature/>";
  ASSERT_NO_FATAL_FAILURE(documents::testing::write_package(root_ / "signed.pptx", signed_parts));
  // The added part changes the file's bytes and so its digest. With the first deck's fingerprint
  // this case would be stale as well as signed.
  const std::string signed_fingerprint = run("/usr/bin/sha256sum", {(root_ / "signed.pptx").string()}).stdout_bytes.substr(0, 64);

  const json text_edit = {{"part", object["part"]}, {"object_id", object["object_id"]}, {"text", "New"}};
  struct Case {
    std::string what;
    json arguments;
    std::string error;
  };
  // The stale case uses 64 zeros, which has the length of a real fingerprint but not its value.
  // The `text` case shows that an edit takes geometry, alt text and crop but no wording, and that
  // an unknown member is refused and not ignored.
  const Case cases[] = {
      {"no source", {{"path", "out.pptx"}, {"edits", {move}}, {"fingerprint", fingerprint}}, "source required"},
      {"no path", {{"source", "deck.pptx"}, {"edits", {move}}, {"fingerprint", fingerprint}}, "path required"},
      {"missing source", {{"source", "gone.pptx"}, {"path", "out.pptx"}, {"edits", {move}}, {"fingerprint", fingerprint}},
       "relative path `gone.pptx` was not found under any authorized root"},
      {"a text member",
       {{"source", "deck.pptx"}, {"path", "out.pptx"}, {"edits", {text_edit}}, {"fingerprint", fingerprint}},
       "Presentation object edits: unknown field `text`, expected one of `part`, `object_id`, `x`, `y`, `width`, "
       "`height`, `rotation`, `alt`, `crop`"},
      {"no fingerprint", {{"source", "deck.pptx"}, {"path", "out.pptx"}, {"edits", {move}}}, "fingerprint required"},
      {"same path without overwrite",
       {{"source", "deck.pptx"}, {"path", "deck.pptx"}, {"edits", {move}}, {"fingerprint", fingerprint}},
       "target exists; pass overwrite=true for an intended revision"},
      {"stale fingerprint",
       {{"source", "deck.pptx"}, {"path", "out.pptx"}, {"edits", {move}}, {"fingerprint", std::string(64, '0')}},
       "Source fingerprint is stale; inspect_presentation again. No document was written"},
      {"signed package",
       {{"source", "signed.pptx"}, {"path", "out.pptx"}, {"edits", {move}}, {"fingerprint", signed_fingerprint}},
       "This document is digitally signed; editing would invalidate its signature"},
  };
  for (const Case& c : cases) {
    const auto result = run_edit_presentation_objects(connection(), c.arguments);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  EXPECT_FALSE(fs::exists(root_ / "out.pptx"));
  EXPECT_EQ(tarvo::testing::read_file(source), bytes);
  // A refused edit leaves no audit entry either. The pattern looks for the tool's name anywhere in
  // the detail, so the deck's own creation is not counted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE detail_json LIKE '%edit_presentation_objects%'"), 0);
}

TEST_F(PresentationObjects, AnObjectEditRewritesOnlyItsSlideAndIsIndexedAndAudited) {
  const fs::path source = root_ / "deck.pptx";
  ASSERT_TRUE(create(source, deck(2)));
  const auto inventory = inspect({{"path", source.string()}});
  ASSERT_TRUE(inventory) << inventory.error();
  // The second object of the first slide, which leaves an unedited neighbour in the same part.
  const json object = (*inventory)["objects"][1];
  const json arguments = {{"source", source.string()},
                          {"path", "revised.pptx"},
                          {"fingerprint", (*inventory)["fingerprint"]},
                          {"edits", {{{"part", object["part"]}, {"object_id", object["object_id"]},
                                      {"x", 120}, {"rotation", 15}, {"alt", "Moved"}}}}};
  const auto edited = run_edit_presentation_objects(connection(), arguments);
  ASSERT_TRUE(edited) << edited.error();
  const fs::path destination = root_ / "revised.pptx";
  const std::string path = destination.string();
  EXPECT_EQ((*edited)["path"], path);
  EXPECT_EQ((*edited)["modified_parts"], json::array({object["part"]}));
  EXPECT_EQ((*edited)["preserved_other_parts"], true);
  EXPECT_EQ((*edited)["indexed"], true);
  // The id is read from the index, so the test does not depend on how many files were indexed
  // before.
  const std::int64_t file_id = count("SELECT id FROM files WHERE path = '" + path + "'");
  EXPECT_EQ((*edited)["answer_reference"], (json{{"file_id", file_id}, {"kind", "file"}, {"path", path}}));
  EXPECT_EQ((*edited)["answer_instruction"], kObjectEditsAnswerInstruction);
  // The detail is compared as stored text, so the order of its keys and the lack of white space
  // count too. Exactly one row must match.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE kind = 'file_mutation' AND detail_json = "
                  "'{\"operation\":\"edit_presentation_objects\",\"path\":\"" + path +
                  "\",\"source\":\"assistant_chat\"}'"),
            1);

  // Every part but the edited slide is the original's, byte for byte.
  const fs::path before = folder_ / "unzipped-before";
  const fs::path after = folder_ / "unzipped-after";
  ASSERT_EQ(run("/usr/bin/unzip", {"-q", source.string(), "-d", before.string()}).exit_code, 0);
  ASSERT_EQ(run("/usr/bin/unzip", {"-q", path, "-d", after.string()}).exit_code, 0);
  std::size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(before)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), before).string();
    const int same = run("/usr/bin/cmp", {"-s", entry.path().string(), (after / name).string()}).exit_code;
    // Both sides are booleans: for an untouched part, true must equal true; for the edited slide,
    // cmp reports a difference and the name matches, so false equals false. A part missing from
    // the new package makes cmp fail and shows up here too. `part` has the form of the relative
    // path, with no leading slash.
    EXPECT_EQ(same == 0, name != object["part"].get<std::string>()) << name;
    ++compared;
  }
  // Guards against an empty or nearly empty walk, in which the loop would pass without comparing
  // much.
  EXPECT_GT(compared, 5u);

  // The same path is replaced only with overwrite.
  json in_place = arguments;
  in_place["path"] = source.string();
  in_place["overwrite"] = true;
  const auto replaced = run_edit_presentation_objects(connection(), in_place);
  ASSERT_TRUE(replaced) << replaced.error();
  // Part by part: the archive's entries carry the time they were written
  // (two-second steps), so two writes a moment apart differ in those bytes.
  const fs::path replaced_parts = folder_ / "unzipped-replaced";
  ASSERT_EQ(run("/usr/bin/unzip", {"-q", source.string(), "-d", replaced_parts.string()}).exit_code, 0);
  std::size_t replaced_compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(after)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), after).string();
    EXPECT_EQ(tarvo::testing::read_file(entry.path()), tarvo::testing::read_file(replaced_parts / name)) << name;
    ++replaced_compared;
  }
  // Ties the two walks together: the revised package has as many files as the original, so no part
  // was added on the way.
  EXPECT_EQ(replaced_compared, compared);
}

}  // namespace
}  // namespace tarvo::assistant
