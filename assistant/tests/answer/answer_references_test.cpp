/*
 * Checks which paths become file references, which documents a tool's output is annotated with,
 * and how content digests are made and compared. The fixture gives its tests a temporary directory
 * and a SQLite database with a files table. A path has to qualify on disk and also have a usable
 * row there, so a test creates the file with make_file and then records it with index. The last
 * two suites work without the database.
 */
#include "assistant/answer/answer_references.hpp"

#include "common/crypto/sha256.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

class AnswerReferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Connection::open(dir_ / "tarvo.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A fatal failure in SetUp keeps the test body from running, so tests dereference connection_
    // without checking it.
    ASSERT_TRUE(opened) << opened.error().message();
    connection_.emplace(std::move(*opened));
    ASSERT_TRUE(connection_->execute("CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT NOT NULL)"));
  }

  std::string make_file(const std::string& name, std::string_view body = "report body") {
    const auto path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << body;
    return path.string();
  }
  void index(int64_t id, const std::string& path) {
    ASSERT_TRUE(connection_->execute("INSERT INTO files (id, path) VALUES (?1, ?2)", id, path));
  }

  std::vector<json> references(const json& candidates) {
    std::vector<json> found;
    // The resolver moves next past the candidates it has dealt with, so calling it again continues
    // the walk. The loop stops at the first empty result.
    auto next = candidates.begin();
    while (auto reference = resolve_reference_file_ids(*connection_, next, candidates.end())) found.push_back(*reference);
    return found;
  }

  // Declared before connection_, so the connection is destroyed first, while the directory object
  // holding its database still exists.
  tarvo::testing::TempDir dir_;
  std::optional<store::Connection> connection_;
};

TEST_F(AnswerReferencesTest, OnlyIndexedOfficeFilesBecomeReferences) {
  const auto report = make_file("Report.PDF");
  const auto notes = make_file("notes.txt");
  const auto unindexed = make_file("draft.pdf");
  const auto zero_id = make_file("zero.docx");
  // std::filesystem sees ".pdf" as a stem without an extension, so this name has no document type
  // although it is indexed.
  const auto hidden = make_file(".pdf");
  std::filesystem::create_directory(dir_ / "deck.pptx");
  const auto folder = (dir_ / "deck.pptx").string();
  // A link counts under its own name and path: link.xlsx points to a regular file and is accepted
  // with ID 11, while folder-link.pptx points to a directory and is refused.
  std::filesystem::create_symlink(report, dir_ / "link.xlsx");
  const auto link = (dir_ / "link.xlsx").string();
  std::filesystem::create_symlink(dir_ / "deck.pptx", dir_ / "folder-link.pptx");
  const auto folder_link = (dir_ / "folder-link.pptx").string();
  const auto missing = (dir_ / "gone.pdf").string();
  for (const auto& [id, path] : std::vector<std::pair<int64_t, std::string>>{
           {7, report}, {8, notes}, {0, zero_id}, {9, hidden}, {10, folder}, {11, link}, {12, folder_link}, {13, missing}}) {
    index(id, path);
  }

  // Numbers and null are passed over without ending the walk. Six refused candidates stand between
  // report and link, and link must still be found.
  const json candidates = {report, notes, 42, unindexed, zero_id, hidden, folder, link, folder_link, missing, nullptr};
  EXPECT_EQ(references(candidates), (std::vector<json>{{{"file_id", 7}, {"kind", "file"}, {"path", report}},
                                                       {{"file_id", 11}, {"kind", "file"}, {"path", link}}}));
}

TEST_F(AnswerReferencesTest, AnswerReferenceBlockAddsTheProducedDocuments) {
  const auto report = make_file("report.pdf");
  const auto deck = make_file("deck.PPTX");
  const auto chart = make_file("chart.png");
  index(3, report);
  index(4, deck);
  index(5, chart);
  const json report_ref = {{"file_id", 3}, {"kind", "file"}, {"path", report}};
  const json deck_ref = {{"file_id", 4}, {"kind", "file"}, {"path", deck}};
  const std::string instruction = answer_reference_instruction();
  struct Case {
    std::string name;
    std::string tool;
    json output;
    bool succeeded;
    json added;  // members expected on top of the output; null: unchanged
  };
  // A single document is given twice, as answer_reference and as a one-element answer_references.
  // With two documents answer_reference is left out, and the array follows artifact order, here
  // deck before report, skipping the 9.
  const json one_report = {{"answer_reference", report_ref},
                           {"answer_references", {report_ref}},
                           {"answer_instruction", instruction}};
  const std::vector<Case> cases = {
      {"one document among other files", "create_presentation", {{"artifacts", {report, chart}}}, true, one_report},
      {"two documents, in order",
       "edit_office_text",
       {{"artifacts", {deck, 9, report}}},
       true,
       {{"answer_references", {deck_ref, report_ref}}, {"answer_instruction", instruction}}},
      // The files a patch wrote and the target of a conversion are that
      // tool's artifacts, though its output has no "artifacts" member.
      {"a patch that wrote the document",
       "apply_patch",
       {{"changes", {{{"op", "update"}, {"path", report}}, {{"op", "delete"}, {"path", deck}}}}},
       true,
       one_report},
      {"a conversion's target", "convert_file", {{"source", chart}, {"target", report}}, true, one_report},
      {"failed call", "create_presentation", {{"artifacts", {report}}}, false, nullptr},
      {"no document", "create_presentation", {{"artifacts", {chart}}}, true, nullptr},
      {"artifacts not an array", "create_presentation", {{"artifacts", report}}, true, nullptr},
      {"no artifacts", "create_presentation", {{"path", report}}, true, nullptr},
  };
  for (const auto& c : cases) {
    json output = c.output;
    answer_reference_block(*connection_, c.tool, output, c.succeeded);
    json expected = c.output;
    // update merges the new members over the original output, so the exact comparison also fails
    // if the call drops or alters a member such as artifacts.
    if (!c.added.is_null()) expected.update(c.added);
    EXPECT_EQ(output, expected) << c.name;
  }
  EXPECT_EQ(instruction.size(), 345u);
  EXPECT_NE(instruction.find(" such as https://tarvo.local or use "), std::string::npos);
}

TEST_F(AnswerReferencesTest, StoreErrorsSkipTheCandidate) {
  const auto report = make_file("report.pdf");
  // Without the table the lookup statement itself fails, and the result is the same as for a path
  // that is not indexed.
  ASSERT_TRUE(connection_->execute("DROP TABLE files"));
  EXPECT_TRUE(references(json::array({report})).empty());
}

TEST_F(AnswerReferencesTest, FingerprintMustMatchByteForByte) {
  const auto report = make_file("report.pdf");
  const auto digest = documents::file_content_fingerprint(report);
  ASSERT_TRUE(digest) << digest.error();
  ASSERT_EQ(digest->size(), 64u);
  std::string upper = *digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Opening a FIFO for reading normally waits for a writer, and this test has none, so a plain
  // open would hang here.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.pdf").c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    std::string expected;
    bool matches;
  };
  const std::vector<Case> cases = {
      {report, *digest, true},
      {report, upper, false},
      {report, digest->substr(0, 63), false},
      {dir_ / "gone.pdf", *digest, false},
      {dir_ / "pipe.pdf", *digest, false},  // never blocks on a FIFO
      {dir_.path(), *digest, false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_fingerprint_matches(c.path, c.expected), c.matches) << c.path;
}

// The 200,000 bytes make three chunks of 65,536 and a tail of 3,392, so a digest built chunk by
// chunk is compared with one taken over the whole string.
TEST(FileContentFingerprint, IsTheSha256OfTheBytesAcrossReadChunks) {
  tarvo::testing::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Empty, exactly one read chunk, and several chunks with a short tail.
  const std::vector<Case> cases = {{"empty.bin", ""}, {"chunk.bin", std::string(65'536, 'a')},
                                   {"chunks.bin", std::string(200'000, 'b')}};
  for (const auto& c : cases) {
    std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
    const auto digest = documents::file_content_fingerprint(dir / c.name);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, common::sha256_hex(c.bytes)) << c.name;
  }
  // A missing file must give an error, not the digest of empty input, which is the valid result
  // for empty.bin.
  EXPECT_FALSE(documents::file_content_fingerprint(dir / "missing.bin"));
}

TEST(PreviewAlreadySent, NeedsTheSamePathAndDigest) {
  // The first entry was sent without a digest. Looking it up with "" must not match, so an absent
  // digest may not be treated as an empty one.
  const std::vector<EarlierPreview> earlier = {{"/docs/a.pdf", std::nullopt}, {"/docs/b.pdf", "d1"}};
  struct Case {
    std::filesystem::path path;
    std::string digest;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"/docs/b.pdf", "d1", true},
      {"/docs/b.pdf", "d2", false},
      {"/docs/B.pdf", "d1", false},
      {"/docs/a.pdf", "", false},  // no digest never matches
  };
  for (const auto& c : cases) EXPECT_EQ(preview_already_sent(c.path, c.digest, earlier), c.sent) << c.path;
  EXPECT_FALSE(preview_already_sent("/docs/b.pdf", "d1", {}));
}

}  // namespace
}  // namespace tarvo::assistant
