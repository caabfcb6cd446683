// The page images of a presentation's visual check: handed out only while
// the receipt names the presentation and matches it as it is now, and every
// page is the next "page-N.png" of the check's own run folder.

#include "assistant/document_answers/presentation_preview.hpp"

#include "common/json/json_reader.hpp"
#include "common/crypto/sha256.hpp"
#include "documents/verification/check_folders.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The SHA-256 of these bytes is the fingerprint a receipt carries, so the deck matches until its
// file is rewritten. The space after \x04 ends the escape; a hex digit there would be read into
// it.
constexpr std::string_view kDeckBytes = "PK\x03\x04 the deck as it was checked";
// Compared in full, so a missing page, receipt or QA folder must report exactly this text.
constexpr std::string_view kMissing = "No such file or directory (os error 2)";

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the next step already reads the new bytes.
void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The pages as texts, so that a failing comparison shows them.
tl::expected<std::vector<std::string>, std::string> pages_of(const fs::path& deck, const fs::path& qa_dir) {
  // The error text passes through unchanged, so that a test can compare it with the constant it
  // expects.
  auto pages = presentation_preview_pages(deck, qa_dir);
  if (!pages) return tl::unexpected(pages.error());
  std::vector<std::string> texts;
  for (const fs::path& page : *pages) texts.push_back(page.string());
  return texts;
}

// The receipt of `from` in a new folder `to`.
void copy_receipt(const fs::path& from, const fs::path& to) {
  // Makes the parents too, which ".tarvo-qa/run" needs. Only the receipt is copied: it still names
  // the pages of the folder it came from.
  fs::create_directories(to);
  fs::copy_file(from / "receipt.json", to / "receipt.json");
}

// A presentation with a finished check: work/Deck.pptx, and in the run
// folder "run" of the program's checks folder (under a state folder of the
// test's own) its receipt over three rendered pages.
class DeckFolder {
 public:
  // The folders come first because an output stream does not create them. The pages hold just the
  // text "png", enough for tests about names and places.
  DeckFolder() {
    fs::create_directories(root());
    fs::create_directories(qa());
    write_file(deck(), kDeckBytes);
    for (int page = 1; page <= 3; ++page) write_file(qa() / ("page-" + std::to_string(page) + ".png"), "png");
    write_receipt(receipt({page(1), page(2), page(3)}));
  }

  // Resolved before "work" is added, since a temporary folder may itself lie behind a link and the
  // expected pages are compared as resolved text. "work" need not exist yet for this call.
  fs::path root() const { return fs::canonical(dir_.path()) / "work"; }
  fs::path checks() const { return *documents::document_checks_folder(); }
  fs::path deck() const { return root() / "Deck.pptx"; }
  fs::path qa() const { return checks() / "run"; }
  // The number is written without padding: page(1) ends in "page-1.png".
  std::string page(int number) const { return (qa() / ("page-" + std::to_string(number) + ".png")).string(); }

  // A receipt that passes when given the three pages. The fingerprint comes from kDeckBytes and
  // not from the file, so rewriting the deck makes the two disagree. The count stays 3 whatever
  // `pages` holds; a test with another number of pages must change or erase it.
  json receipt(json pages, const fs::path& deck_path = {}) const {
    return {{"path", (deck_path.empty() ? deck() : deck_path).string()},
            {"fingerprint", common::sha256_hex(kDeckBytes)},
            {"pages", std::move(pages)},
            {"page_count", 3},
            {"qa_dir", qa().string()}};
  }
  // The indent of 2 is part of the file's size: the test of the exact size limit measures with the
  // same dump(2). It is const because it changes files, not members.
  void write_receipt(const json& receipt) const { write_file(qa() / "receipt.json", receipt.dump(2)); }

 private:
  // Declared before state_, which builds its value from this path. Destruction runs the other way,
  // so the environment is restored before the folder goes.
  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv state_{"XDG_STATE_HOME", (fs::canonical(dir_.path()) / "state").string()};
};

// Pages come back as resolved paths, so every spelling below must give the same three texts as the
// plain receipt.
TEST(PresentationPreviewTest, ListsTheCheckedPagesInOrder) {
  const DeckFolder folder;
  const std::vector<std::string> expected = {folder.page(1), folder.page(2), folder.page(3)};
  EXPECT_EQ(pages_of(folder.deck(), folder.qa()), expected);

  // Written another way, the same files: the QA folder through a link and
  // with a trailing "/.", a page through "..", a page through a link from
  // outside the folder, a deck of capital letters.
  fs::create_directory_symlink(folder.qa(), folder.root() / "qa-link");
  // The link's own name and folder would both be refused; it passes because it resolves to
  // page-3.png in the run folder.
  fs::create_symlink(folder.page(3), folder.root() / "elsewhere.png");
  json receipt = folder.receipt({folder.page(1), (folder.qa() / ".." / "run" / "page-2.png").string(),
                                 (folder.root() / "elsewhere.png").string()});
  folder.write_receipt(receipt);
  EXPECT_EQ(pages_of(folder.deck(), folder.root() / "qa-link"), expected);
  EXPECT_EQ(pages_of(folder.deck(), folder.qa() / "."), expected);
  // The receipt may name the deck through a link too.
  fs::create_directory_symlink(folder.root(), folder.root().parent_path() / "work-link");
  // Only the receipt's path goes through the link here, while the caller still passes the plain
  // one. Both resolve to the same deck.
  folder.write_receipt(folder.receipt({folder.page(1), folder.page(2), folder.page(3)},
                                      folder.root().parent_path() / "work-link" / "Deck.pptx"));
  EXPECT_EQ(pages_of(folder.deck(), folder.qa()), expected);
  // Capitals are accepted in the deck's extension, unlike in a page's, which the refusals below
  // cover.
  fs::rename(folder.deck(), folder.root() / "Deck.PPTX");
  folder.write_receipt(folder.receipt({folder.page(1), folder.page(2), folder.page(3)}, folder.root() / "Deck.PPTX"));
  EXPECT_EQ(pages_of(folder.root() / "Deck.PPTX", folder.qa()), expected);
}

// An empty list is a valid answer with no pages, unlike a list that is absent or of another type,
// which is refused with kNoRenderedPages.
TEST(PresentationPreviewTest, AnEmptyPageListWithoutACountAnswersNothing) {
  const DeckFolder folder;
  json receipt = folder.receipt(json::array());
  // The helper's count of 3 would disagree with a list of none. Without the field there is nothing
  // to compare.
  receipt.erase("page_count");
  folder.write_receipt(receipt);
  EXPECT_EQ(pages_of(folder.deck(), folder.qa()), std::vector<std::string>{});
}

TEST(PresentationPreviewTest, RefusesWhatDoesNotProveThePagesBelongToTheDeck) {
  // `change` runs on a fresh folder before `qa_dir` and `deck` are asked, so these two may name
  // files that it made.
  struct Case {
    std::string name;
    std::function<void(const DeckFolder&)> change;
    std::string expected;
    std::function<fs::path(const DeckFolder&)> qa_dir{};  // the check's folder when empty
    std::function<fs::path(const DeckFolder&)> deck{};    // Deck.pptx when empty
  };
  // Makes a case from an edit of the good receipt: build it, edit it, write it. The edit may also
  // touch files, as it gets the folder. It is captured by copy because the returned function
  // outlives this call.
  const auto with_receipt = [](std::function<void(const DeckFolder&, json&)> edit) {
    return [edit](const DeckFolder& f) {
      json receipt = f.receipt({f.page(1), f.page(2), f.page(3)});
      edit(f, receipt);
      f.write_receipt(receipt);
    };
  };
  // For cases where the folder stays good and only the path passed in is wrong.
  const auto nothing = [](const DeckFolder&) {};
  // Each case departs from a folder that would pass, and keeps other checks from answering first
  // where they could. The last one takes its expected text from the parser itself, so it follows
  // the parser's wording.
  const Case cases[] = {
      {"deck edited", [](const DeckFolder& f) { write_file(f.deck(), "PK\x03\x04 edited since"); },
       std::string(kPresentationChanged)},
      {"fingerprint not a text", with_receipt([](const DeckFolder&, json& r) { r["fingerprint"] = 1; }),
       std::string(kPresentationChanged)},
      {"fingerprint in capitals",
       with_receipt([](const DeckFolder&, json& r) {
         // The same digest in capitals is refused, so the comparison is of exact text. The cast to
         // unsigned char is needed because std::toupper is undefined for negative values.
         std::string upper = r["fingerprint"];
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         r["fingerprint"] = upper;
       }),
       std::string(kPresentationChanged)},
      {"second page missing from the list",
       with_receipt([](const DeckFolder& f, json& r) {
         // The count is lowered with the list, so that it agrees and the gap decides: page-3.png
         // stands where page-2.png is due.
         r["pages"] = {f.page(1), f.page(3)};
         r["page_count"] = 2;
       }),
       std::string(kInvalidPreviewPage)},
      {"page numbered with a leading zero",
       with_receipt([](const DeckFolder& f, json& r) {
         // The file is created so that it exists and its name alone is the reason for the refusal.
         write_file(f.qa() / "page-01.png", "png");
         r["pages"][0] = (f.qa() / "page-01.png").string();
       }),
       std::string(kInvalidPreviewPage)},
      {"extension in capitals",
       with_receipt([](const DeckFolder& f, json& r) {
         write_file(f.qa() / "page-1.PNG", "png");
         r["pages"][0] = (f.qa() / "page-1.PNG").string();
       }),
       std::string(kInvalidPreviewPage)},
      {"page in a folder inside the run folder",
       with_receipt([](const DeckFolder& f, json& r) {
         // The file name is the one due; only its folder is wrong.
         fs::create_directories(f.qa() / "inner");
         write_file(f.qa() / "inner" / "page-1.png", "png");
         r["pages"][0] = (f.qa() / "inner" / "page-1.png").string();
       }),
       std::string(kInvalidPreviewPage)},
      {"page of another check",
       with_receipt([](const DeckFolder& f, json& r) {
         // A sibling run folder under the same checks folder is still not this check's own.
         fs::create_directories(f.checks() / "old");
         write_file(f.checks() / "old" / "page-1.png", "png");
         r["pages"][0] = (f.checks() / "old" / "page-1.png").string();
       }),
       std::string(kInvalidPreviewPage)},
      {"page linked from elsewhere",
       [](const DeckFolder& f) {
         // The receipt stays as it was. Its first path looks right but resolves to a file outside
         // the run folder, the reverse of the link accepted in the first test.
         write_file(f.root() / "outside.png", "png");
         fs::remove(f.qa() / "page-1.png");
         fs::create_symlink(f.root() / "outside.png", f.qa() / "page-1.png");
       },
       std::string(kInvalidPreviewPage)},
      {"page not a text", with_receipt([](const DeckFolder&, json& r) { r["pages"][1] = 2; }),
       std::string(kInvalidPreviewPath)},
      {"page file gone", [](const DeckFolder& f) { fs::remove(f.qa() / "page-2.png"); }, std::string(kMissing)},
      {"no page list", with_receipt([](const DeckFolder&, json& r) { r.erase("pages"); }),
       std::string(kNoRenderedPages)},
      {"page list not a list", with_receipt([](const DeckFolder& f, json& r) { r["pages"] = f.page(1); }),
       std::string(kNoRenderedPages)},
      {"count disagrees", with_receipt([](const DeckFolder&, json& r) { r["page_count"] = 4; }),
       std::string(kInvalidPreviewSequence)},
      {"more than 512 pages",
       with_receipt([](const DeckFolder& f, json& r) {
         // The count is erased because 3 against 513 would give the same message without reaching
         // the limit. The repeated first page shows that the length is judged before the single
         // pages.
         r["pages"] = std::vector<std::string>(513, f.page(1));
         r.erase("page_count");
       }),
       std::string(kInvalidPreviewSequence)},
      {"QA folder beside the deck",
       [](const DeckFolder& f) { copy_receipt(f.qa(), f.root() / "run"); },
       std::string(kPreviewOutsideQaDirectory), [](const DeckFolder& f) { return f.root() / "run"; }},
      {"QA folder in the old place beside the deck",
       [](const DeckFolder& f) {
         copy_receipt(f.qa(), f.root() / ".tarvo-qa" / "run");
       },
       std::string(kPreviewOutsideQaDirectory), [](const DeckFolder& f) { return f.root() / ".tarvo-qa" / "run"; }},
      {"QA folder nested in a run folder",
       [](const DeckFolder& f) { copy_receipt(f.qa(), f.qa() / "inner"); },
       std::string(kPreviewOutsideQaDirectory), [](const DeckFolder& f) { return f.qa() / "inner"; }},
      {"QA folder is the checks folder itself", nothing, std::string(kPreviewOutsideQaDirectory),
       [](const DeckFolder& f) { return f.checks(); }},
      {"receipt of another deck with the same bytes",
       with_receipt([](const DeckFolder& f, json& r) {
         // Equal bytes mean an equal fingerprint, so only the path can tell the two decks apart.
         fs::copy(f.deck(), f.root() / "Other.pptx");
         r["path"] = (f.root() / "Other.pptx").string();
       }),
       std::string(kPreviewOutsideQaDirectory)},
      {"receipt without a path", with_receipt([](const DeckFolder&, json& r) { r.erase("path"); }),
       std::string(kPreviewOutsideQaDirectory)},
      {"receipt path not a text", with_receipt([](const DeckFolder&, json& r) { r["path"] = 7; }),
       std::string(kPreviewOutsideQaDirectory)},
      {"QA folder missing", nothing, std::string(kMissing), [](const DeckFolder& f) { return f.root() / "nothing"; }},
      {"not a .pptx", [](const DeckFolder& f) { fs::copy(f.deck(), f.root() / "Deck.ppt"); },
       std::string(kPreviewOutsideQaDirectory), {}, [](const DeckFolder& f) { return f.root() / "Deck.ppt"; }},
      {"nothing before .pptx", [](const DeckFolder& f) { fs::copy(f.deck(), f.root() / ".pptx"); },
       std::string(kPreviewOutsideQaDirectory), {}, [](const DeckFolder& f) { return f.root() / ".pptx"; }},
      {"no deck folder", nothing, std::string(kMissingDeckDirectory), {},
       [](const DeckFolder&) { return fs::path("/"); }},
      {"receipt missing", [](const DeckFolder& f) { fs::remove(f.qa() / "receipt.json"); }, std::string(kMissing)},
      {"receipt a link",
       [](const DeckFolder& f) {
         // The content stays valid and readable through the link, so being a link is what gets it
         // refused.
         fs::rename(f.qa() / "receipt.json", f.root() / "receipt.json");
         fs::create_symlink(f.root() / "receipt.json", f.qa() / "receipt.json");
       },
       std::string(kInvalidPresentationReceipt)},
      {"receipt a folder",
       [](const DeckFolder& f) {
         // The file must go first, as a folder cannot be created over it.
         fs::remove(f.qa() / "receipt.json");
         fs::create_directory(f.qa() / "receipt.json");
       },
       std::string(kInvalidPresentationReceipt)},
      {"receipt over 1 MiB",
       with_receipt([](const DeckFolder&, json& r) {
         // The message alone is as long as the limit, so the rest of the receipt puts the file
         // over it.
         r["message"] = std::string(kMaxPresentationReceiptBytes, 'x');
       }),
       std::string(kInvalidPresentationReceipt)},
      {"receipt not JSON", [](const DeckFolder& f) { write_file(f.qa() / "receipt.json", "{\"pages\": ["); },
       common::parse_json("{\"pages\": [").error().message()},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no change carries over to the next.
    const DeckFolder folder;
    c.change(folder);
    // An empty std::function tests false, which selects the default path.
    const fs::path qa_dir = c.qa_dir ? c.qa_dir(folder) : folder.qa();
    const fs::path deck = c.deck ? c.deck(folder) : folder.deck();
    // A returned list also fails this comparison, so a case cannot pass by being accepted.
    EXPECT_EQ(pages_of(deck, qa_dir), tl::unexpected(c.expected)) << c.name;
  }
}

TEST(PresentationPreviewTest, AReceiptOfExactlyOneMebibyteIsRead) {
  const DeckFolder folder;
  json receipt = folder.receipt({folder.page(1), folder.page(2), folder.page(3)});
  // Added empty before measuring, so that its key, quotes and indent are already counted.
  receipt["message"] = "";
  // Each 'x' is written as one byte without escaping. If the receipt measured 700 bytes, the limit
  // less 700 would fill it exactly.
  const std::size_t room = kMaxPresentationReceiptBytes - receipt.dump(2).size();
  receipt["message"] = std::string(room, 'x');
  folder.write_receipt(receipt);
  // Checked first: if the receipt's layout changed, the test would otherwise no longer stand at
  // the limit.
  ASSERT_EQ(fs::file_size(folder.qa() / "receipt.json"), kMaxPresentationReceiptBytes);
  const auto pages = presentation_preview_pages(folder.deck(), folder.qa());
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(pages->size(), 3u);
}

}  // namespace
}  // namespace tarvo::assistant
