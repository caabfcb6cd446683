// The file preview and file-list commands as the windows call them: through
// the dispatcher, over a migrated store of the test's own whose one
// workspace has a root folder the test fills itself.

#include "documents/files/authorized_roots.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_encode.hpp"
#include "common/text/base64.hpp"
#include "common/crypto/sha256.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/commands/files/file_commands.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/tests/commands/store_command_rig.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "documents/verification/check_folders.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
// Expected both for a missing picture and for a missing presentation.
constexpr std::string_view kMissing = "No such file or directory (os error 2)";
// The presentation is never more than these bytes: what matters to the tests is that their hash
// matches the receipt. The space after \x04 also ends the escape, which would otherwise take in
// any hex digits that followed.
constexpr std::string_view kDeckBytes = "PK\x03\x04 quarterly review";

// The temporary stream closes at the end of the statement, so the bytes are on file before a
// command reads them. An existing file is replaced, which the tests use to change a presentation
// or a receipt.
void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Four bytes to a pixel, all with the same value: 100 by 50 needs 20000 bytes. The width is
// widened first so that the product is not computed in 32 bits.
std::string png_of(std::uint32_t width, std::uint32_t height) {
  const documents::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0xC0)};
  return documents::encode_png(image).value();
}

// Gives each test two sibling folders, root and outside, of which only root is registered in the
// store. Commands go through the rig's dispatcher, while execute writes rows straight to the same
// store.
class FileCommandsTest : public ::testing::Test {
 protected:
  // Workspace W owns the one registered root. Other starts without any, and the list test gives it
  // one.
  FileCommandsTest() {
    fs::create_directories(root());
    fs::create_directories(outside());
    execute("INSERT INTO workspaces(id,name,created_at) VALUES(1,'W',1),(2,'Other',1)");
    execute("INSERT INTO roots(id,workspace_id,path,added_at) VALUES(1,1,?1,1)", root().string());
  }

  // Static because it is called while rig_ is being initialised, before the fixture is fully
  // built.
  static CommandBodies bodies() {
    CommandBodies bodies;
    register_file_commands(bodies);
    return bodies;
  }

  // Binds the values to ?1 and onwards and holds the writer lock for this one statement. It throws
  // on failure, so a broken setup stops the test instead of leading to misleading answers later.
  template <class... Values>
  void execute(std::string_view sql, const Values&... values) {
    auto guard = rig_.state().store.lock();
    if (!guard) throw std::runtime_error("writer lock");
    if (!(*guard)->connection.execute(sql, values...)) throw std::runtime_error(std::string(sql));
  }

  Answer call(std::string name, json args) { return rig_.call(std::move(name), std::move(args)); }

  Answer failure(std::string_view text) const { return Answer{false, json_string(text)}; }

  // The path given here must be the resolved one, since the message names where a path leads and
  // not how it was written: root/../outside/secret.png is reported as outside/secret.png.
  std::string outside_roots(const fs::path& path) const {
    const std::vector<std::string> roots = {root().string()};
    return "path outside authorized roots: " + path.string() + ". Roots: " + documents::authorized_roots_text(roots);
  }

  // Only the temporary folder is made canonical, because it already exists while root may not yet.
  // Without this, a temporary folder reached through a link would not match the resolved paths in
  // the messages.
  fs::path root() const { return fs::canonical(dir_.path()) / "root"; }
  fs::path outside() const { return fs::canonical(dir_.path()) / "outside"; }
  // The program's folder of document checks, under a state folder of the
  // test's own.
  fs::path checks() const { return *documents::document_checks_folder(); }

 private:
  // The order of these members matters. The folder comes first because the others use it, and the
  // variable is set before the rig is built; destruction runs the other way, so the store closes
  // before its folder goes.
  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv state_{"XDG_STATE_HOME", (fs::canonical(dir_.path()) / "state").string()};
  StoreCommandRig rig_{bodies()};
};

// The picture a preview reply carries.
documents::RgbaImage preview_picture(const Answer& answer) {
  // These checks are EXPECT and not ASSERT because a fatal assertion may only be used in a
  // function that returns void.
  EXPECT_TRUE(answer.ok) << answer.json;
  const std::string url = json::parse(answer.json).get<std::string>();
  EXPECT_TRUE(url.starts_with(kDataUrlPrefix)) << url.substr(0, 40);
  const auto bytes = common::base64_decode(std::string_view(url).substr(kDataUrlPrefix.size()));
  EXPECT_TRUE(bytes);
  auto image = documents::decode_rgba_image(std::string(bytes->begin(), bytes->end()));
  EXPECT_TRUE(image) << image.error();
  return image.value_or(documents::RgbaImage{});
}

TEST_F(FileCommandsTest, ImagePreviewOfAPictureInsideARootFitsTheBox) {
  write_file(root() / "chart.png", png_of(100, 50));
  const documents::RgbaImage preview =
      preview_picture(call("artifact_image_preview", {{"path", (root() / "chart.png").string()}}));
  // A small picture is enlarged with its proportions kept: 100 by 50 times 15.36 gives 1536 by
  // 768.
  EXPECT_EQ(preview.width, 1536u);
  EXPECT_EQ(preview.height, 768u);

  const std::string notes = "meeting notes, not a picture";
  write_file(root() / "x.png", notes);
  // The .png name does not help: the contents are decoded, and the decoder's own error text is
  // passed on unchanged.
  EXPECT_EQ(call("artifact_image_preview", {{"path", (root() / "x.png").string()}}),
            failure(documents::decode_rgba_image(notes).error()));
}

TEST_F(FileCommandsTest, ImagePreviewReadsNothingOutsideTheRoots) {
  write_file(outside() / "secret.png", png_of(4, 4));
  // The link itself lies inside the root; only its target is outside.
  fs::create_symlink(outside() / "secret.png", root() / "link.png");
  // A FIFO would stall a reader that opened it in blocking mode.
  ASSERT_EQ(::mkfifo((root() / "pipe.png").c_str(), 0600), 0);
  fs::create_directories(checks() / "run");
  // Placed directly beside the checks folder, to show that reading the folder does not open up its
  // parent.
  write_file(checks().parent_path() / "secret.png", png_of(4, 4));
  fs::create_symlink(outside() / "secret.png", checks() / "run" / "link.png");
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"pictures/chart.png", "path must be absolute (after `~` expansion). Got: pictures/chart.png"},
      {(outside() / "secret.png").string(), outside_roots(outside() / "secret.png")},
      // The link is judged by where it leads.
      {(root() / "link.png").string(), outside_roots(outside() / "secret.png")},
      {(root() / ".." / "outside" / "secret.png").string(), outside_roots(outside() / "secret.png")},
      {(root() / "missing.png").string(), std::string(kMissing)},
      {(root() / "pipe.png").string(), "not a regular file"},
      // The program's checks folder is read, but nothing beside it in the
      // state folder, through ".." or through a link.
      {(checks() / ".." / "secret.png").string(), outside_roots(checks().parent_path() / "secret.png")},
      {(checks().parent_path() / "secret.png").string(), outside_roots(checks().parent_path() / "secret.png")},
      {(checks() / "run" / "link.png").string(), outside_roots(outside() / "secret.png")},
  };
  for (const Case& c : cases) {
    // The whole message is compared, so a refusal for a different reason fails too.
    EXPECT_EQ(call("artifact_image_preview", {{"path", c.path}}), failure(c.expected)) << c.path;
  }
}

// One receipt ties a presentation to its page pictures. The test starts from a state that is
// accepted and then breaks one condition at a time, each with its own error text.
TEST_F(FileCommandsTest, PresentationPreviewsAnswerThePagesWhileTheDeckIsUnchanged) {
  const fs::path deck = root() / "Review.pptx";
  const fs::path qa = checks() / "run-1";
  fs::create_directories(qa);
  write_file(deck, kDeckBytes);
  const std::vector<std::string> pages = {(qa / "page-1.png").string(), (qa / "page-2.png").string()};
  for (const auto& page : pages) write_file(page, png_of(2, 2));
  // The fingerprint is that of the original bytes, not of whatever the file holds now, and
  // page_count follows the listed pages. A later refusal is therefore not due to a wrong count.
  const auto write_receipt = [&](const std::vector<std::string>& listed) {
    write_file(qa / "receipt.json", json{{"path", deck.string()},
                                         {"fingerprint", common::sha256_hex(kDeckBytes)},
                                         {"pages", listed},
                                         {"page_count", listed.size()}}
                                        .dump());
  };
  const auto previews = [&](const fs::path& path, const fs::path& qa_dir) {
    return call("presentation_previews", {{"path", path.string()}, {"qaDir", qa_dir.string()}});
  };

  write_receipt(pages);
  EXPECT_EQ(previews(deck, qa), (Answer{true, json(pages).dump()}));
  // The pages it answers are previewed as pictures.
  EXPECT_GT(preview_picture(call("artifact_image_preview", {{"path", pages[1]}})).width, 0u);
  // The QA folder is a run folder of the program's own, or inside the roots;
  // one elsewhere is refused before anything in it is read.
  const fs::path foreign_qa = outside() / ".tarvo-qa" / "run-1";
  fs::create_directories(foreign_qa);
  EXPECT_EQ(previews(deck, foreign_qa), failure(outside_roots(foreign_qa)));
  const fs::path old_qa = root() / ".tarvo-qa" / "run-1";
  fs::create_directories(old_qa);
  // This folder is inside the root and so is allowed, but the copied receipt still lists pages in
  // the checks folder, which are outside the folder it was read from.
  fs::copy_file(qa / "receipt.json", old_qa / "receipt.json");
  EXPECT_EQ(previews(deck, old_qa), failure("Preview is outside the presentation QA directory"));
  EXPECT_EQ(previews(root() / "Gone.pptx", qa), failure(kMissing));
  EXPECT_EQ(previews("Review.pptx", qa), failure("path must be absolute (after `~` expansion). Got: Review.pptx"));

  // The third page is a real picture in the right folder, so neither a missing file nor its place
  // explains the refusal: the list goes from page-1 to page-3.
  write_file(qa / "page-3.png", png_of(2, 2));
  write_receipt({pages[0], (qa / "page-3.png").string()});
  EXPECT_EQ(previews(deck, qa), failure("Invalid preview page"));

  // The good receipt is put back first, so that the changed bytes, whose hash no longer matches
  // the fingerprint, are the one thing wrong.
  write_receipt(pages);
  write_file(deck, "PK\x03\x04 edited after the check");
  EXPECT_EQ(previews(deck, qa), failure("Presentation has changed since its preview"));
}

TEST_F(FileCommandsTest, FileListKeepsItsLimitsAndTheWorkspacesFiles) {
  // A file of another workspace with the lowest id of all: if the list were not limited to W, it
  // would come first.
  execute("INSERT INTO roots(id,workspace_id,path,added_at) VALUES(2,2,'/elsewhere',1)");
  execute("INSERT INTO files(id,root_id,path,ext,size,mtime,indexed_at) VALUES(1,2,'/elsewhere/a.txt','txt',1,1,1)");
  // Counts from 2 to 1200, which makes 1199 files in W, more than the 1000 that the largest limit
  // may return. Each size equals the id.
  execute(
      "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
      "INSERT INTO files(id,root_id,path,ext,size,mtime,indexed_at) "
      "SELECT i, 1, ?1 || '/f' || i || '.txt', 'txt', i, 1, 1700000000 FROM n",
      root().string());
  // Makes the first listed row the unusual one, with no extension, size zero and a time one second
  // after the epoch, for the exact comparison at the end.
  execute("UPDATE files SET ext = NULL, size = 0, indexed_at = 1 WHERE id = 2");

  struct Case {
    json args;
    std::size_t count;
  };
  // Without a limit, or with null, 200 files come back; 0 and -7 are raised to 1, 3 is kept, and
  // 5000 is cut to 1000.
  const Case cases[] = {
      {{{"workspace", "W"}}, 200},
      {{{"workspace", "W"}, {"limit", nullptr}}, 200},
      {{{"workspace", "W"}, {"limit", 0}}, 1},
      {{{"workspace", "W"}, {"limit", -7}}, 1},
      {{{"workspace", "W"}, {"limit", 3}}, 3},
      {{{"workspace", "W"}, {"limit", 5000}}, 1000},
  };
  for (const Case& c : cases) {
    const Answer answer = call("list_files", c.args);
    ASSERT_TRUE(answer.ok) << answer.json;
    const json files = json::parse(answer.json);
    ASSERT_EQ(files.size(), c.count) << c.args;
    // Only the workspace's own files, in ascending id.
    EXPECT_EQ(files.front()["id"], 2) << c.args;
    // The ids run on from 2 without gaps, so 200 files end at id 201, and a single file is both
    // first and last.
    EXPECT_EQ(files.back()["id"], 1 + c.count) << c.args;
  }

  const std::string f = root().string();
  // Compared as raw text to fix the key order, the null extension and the time format: 1700000000
  // is written as 2023-11-14T22:13:20+00:00.
  EXPECT_EQ(call("list_files", {{"workspace", "W"}, {"limit", 2}}),
            (Answer{true, R"([{"ext":null,"id":2,"indexed_at":"1970-01-01T00:00:01+00:00","path":")" + f +
                              R"(/f2.txt","size":0},)"
                              R"({"ext":"txt","id":3,"indexed_at":"2023-11-14T22:13:20+00:00","path":")" + f +
                              R"(/f3.txt","size":3}])"}));
  // Workspace names are matched by case: W exists, w does not.
  EXPECT_EQ(call("list_files", {{"workspace", "w"}}), failure("workspace 'w' not found"));
}

}  // namespace
}  // namespace tarvo::desktop::testing
