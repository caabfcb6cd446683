// The verification gate end to end with this machine's LibreOffice and
// pdftoppm, on documents LibreOffice itself makes once for the whole test
// program; stand-ins (scripts the test writes) play a failing, silent,
// meddling or hanging soffice or pdftoppm.

#include "documents/verification/check_folders.hpp"
#include "documents/verification/verification_gate.hpp"
#include "documents/verification/verified_pdf_export.hpp"
#include "documents/verification/dynamic_array_notice.hpp"
#include "documents/verification/slide_page_text.hpp"
#include "documents/presentation/model/deck.hpp"
#include "documents/presentation/model/deck_file.hpp"
#include "documents/presentation/model/table_fitting.hpp"
#include "documents/office/workbook_file.hpp"
#include "documents/office/workbook_spec.hpp"

#include "assistant/chat/executors/image_executors.hpp"
#include "assistant/chat/executors/office/verify_document_executor.hpp"
#include "assistant/document_answers/presentation_preview.hpp"
#include "assistant/tests/chat_store_fixture.hpp"

#include "common/config_env.hpp"
#include "common/files/zip.hpp"
#include "common/files/zip_writer.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads to the end of the stream without asking for a size, which also suits /proc files. A file
// that cannot be opened gives an empty string, not an error, so the caller's own check has to
// notice it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path write_script(const fs::path& path, const std::string& body) {
  // The stream is a temporary and is closed before the script is used; Linux refuses to execute a
  // file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Runs soffice directly (not through the code under test) in a profile of
// its own; `format` and `filter` as LibreOffice names them.
void soffice_convert(const fs::path& input, const std::string& format, const fs::path& out,
                     const std::vector<std::string>& extra, const fs::path& profile) {
  // LibreOffice takes the profile as a file URL, so the path has to be absolute.
  std::vector<std::string> arguments{"-env:UserInstallation=file://" + profile.string(), "--headless"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  // The elements of an initializer list are const, so each is copied into the loop variable and
  // the copy is then moved into the arguments.
  for (std::string argument : {std::string("--convert-to"), format, std::string("--outdir"), out.string(),
                               input.string()}) {
    arguments.push_back(std::move(argument));
  }
  // A home beside the profile, which is its runtime folder too, so that
  // neither the dconf client's flag file nor LibreOffice's sockets reach the
  // session of whoever runs the tests.
  const fs::path home = profile.parent_path() / "soffice-home";
  fs::create_directories(home);
  // A runtime folder is expected to be open to its owner alone, hence the narrow mode.
  fs::permissions(home, fs::perms::owner_all);
  auto run = platform::run_child_process(
      {"/usr/bin/soffice", arguments,
       platform::child_environment({{"HOME", home.string()}, {"XDG_RUNTIME_DIR", home.string()}}), 120s});
  // ASSERT_TRUE returns from the function it stands in and so needs one that returns void; the
  // converted document is handed back as a file in `out`.
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error());
}

// Documents made once: a clean three-page DOCX, one whose text holds a
// Markdown heading, and the PDF of the clean one.
struct Fixtures {
  // Declared first because the constructor builds every path from it. The one instance is static,
  // so the folder lasts until the program ends.
  tarvo::testing::TempDir dir;
  fs::path clean_docx, heading_docx, clean_pdf, deck_pptx;

  // Each step feeds the next: HTML becomes DOCX, the clean DOCX becomes PDF, and that PDF becomes
  // the deck. The two forced page breaks make three pages, and the page and slide counts of 3
  // throughout the tests rest on them. LibreOffice names its output after the input, so clean.html
  // gives clean.docx and then clean.pdf.
  Fixtures() {
    const auto html = [&](const std::string& name, const std::string& first) {
      std::ofstream(dir / (name + ".html"))
          << "<html><body><p>" << first << "</p><p style=\"page-break-before: always\">Second page.</p>"
          << "<p style=\"page-break-before: always\">Third page.</p></body></html>";
      // The input filter loads the HTML as a Writer text document rather than as a web page, so
      // that the DOCX export filter applies to it.
      soffice_convert(dir / (name + ".html"), "docx:MS Word 2007 XML", dir.path(), {"--infilter=HTML (StarWriter)"},
                      dir / "profile");
      return dir / (name + ".docx");
    };
    clean_docx = html("clean", "The first page of the quarterly report.");
    heading_docx = html("heading", "# Heading");
    soffice_convert(clean_docx, "pdf", dir.path(), {}, dir / "profile");
    clean_pdf = dir / "clean.pdf";
    fs::create_directory(dir / "deck");
    // This filter opens the PDF in Impress with one slide for each page, so the three-page PDF
    // becomes a deck of three slides.
    soffice_convert(clean_pdf, "pptx", dir / "deck", {"--infilter=impress_pdf_import"}, dir / "profile");
    deck_pptx = dir / "deck/clean.pptx";
  }
};

// The documents are made at the first call and kept for the rest of the process. A run whose tests
// never call this starts no conversion, which matters to VerificationGateChild: it runs where
// LibreOffice is hidden and must not ask for fixtures.
const Fixtures& fixtures() {
  static const Fixtures made;
  return made;
}

// A copy of a fixture in a folder of the test's own.
fs::path copy_into(const tarvo::testing::TempDir& dir, const fs::path& fixture, const std::string& name) {
  // copy_file throws if the target exists, so a name can be used once in each folder. Tests append
  // to or replace their copy and leave the shared fixture as it was.
  fs::copy_file(fixture, dir / name);
  return dir / name;
}

// TARVO_SOFFICE and TARVO_PDFTOPPM put a script in a tool's place. With an empty map the gate goes
// back to the installed programs.
void use_runtime(std::map<std::string, std::string> variables) {
  common::ConfigEnv::instance().reset_for_tests(std::move(variables));
}

// A separate program computes the hash, so the gate's fingerprint is compared with something other
// than its own code. The output starts with 64 hex digits, followed by the file name; if the
// program cannot be run the result is empty and matches no fingerprint.
std::string sha256sum(const fs::path& path) {
  auto run = platform::run_child_process({"/usr/bin/sha256sum", {path.string()}, {}, 30s});
  return run ? run->stdout_bytes.substr(0, 64) : "";
}

// Every entry below `folder` and the folder itself, with what a change
// would alter: kind and mode, size, inode and modification and change
// times to the nanosecond (access times move on every read).
std::string folder_listing(const fs::path& folder) {
  std::string listing;
  const auto add = [&](const fs::path& path) {
    // lstat describes a link itself, so a link swapped for its target would show up.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // The nanoseconds are padded to nine digits, so 5 ns prints as .000000005 and cannot be read
    // as half a second. The change time is listed because setting a file's modification time back
    // does not set that one back.
    listing += fmt::format("{} {:o} {} {} {}.{:09} {}.{:09}\n", fs::relative(path, folder).string(), info.st_mode,
                           info.st_size, info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
                           info.st_ctim.tv_nsec);
  };
  add(folder);
  std::vector<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) entries.push_back(entry.path());
  // Directory iteration has no fixed order. Without the sort, two listings of an untouched folder
  // could differ as strings.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) add(entry);
  return listing;
}

class VerificationGate : public ::testing::Test {
 protected:
  void SetUp() override { use_runtime({}); }
  void TearDown() override { use_runtime({}); }
  tarvo::testing::TempDir dir;
  // The program's state folder, apart from the documents' folder.
  tarvo::testing::TempDir state_dir;
  // Has to stay below state_dir, because members are initialised in the order they are declared
  // and this one reads that folder's path. The path is resolved first, so that folders derived
  // from it compare equal to canonical ones.
  tarvo::testing::ScopedEnv state{"XDG_STATE_HOME", (fs::canonical(state_dir.path()) / "state").string()};
};

TEST_F(VerificationGate, ACleanDocumentAwaitsVisualInspectionAndLeavesAReceipt) {
  // The upper-case suffix checks that the kind is recognised whatever its case; the PDF is still
  // named Report.pdf.
  const fs::path document = copy_into(dir, fixtures().clean_docx, "Report.DOCX");
  auto verification = documents::verify_document_run(document);
  ASSERT_TRUE(verification) << verification.error();
  EXPECT_EQ(verification->status, documents::kAwaitingVisualInspection) << verification->message;
  EXPECT_TRUE(verification->static_issues.empty());
  ASSERT_EQ(verification->page_count, 3u);
  EXPECT_TRUE(verification->message.starts_with("Rendered 3 page(s). Call view_image for every path in `pages`"));
  for (const std::string& page : verification->pages) EXPECT_TRUE(fs::is_regular_file(page)) << page;
  // The run folder is a direct child of the program's checks folder, named after the document's
  // stem, and so lies apart from the document itself.
  EXPECT_EQ(fs::path(verification->qa_dir).parent_path(), documents::document_checks_folder());
  EXPECT_TRUE(fs::path(verification->qa_dir).filename().string().starts_with("Report-"));
  EXPECT_EQ(verification->pdf_path, verification->qa_dir + "/Report.pdf");
  const auto receipt = nlohmann::json::parse(read_file(fs::path(verification->qa_dir) / "receipt.json"));
  EXPECT_EQ(receipt["fingerprint"], sha256sum(document));
  EXPECT_EQ(receipt["pages"].size(), 3u);
  EXPECT_EQ(receipt["runtime"]["soffice"], "/usr/bin/soffice");
}

TEST_F(VerificationGate, FindingsFailTheStaticAuditButThePagesAreStillRendered) {
  auto verification = documents::verify_document_run(copy_into(dir, fixtures().heading_docx, "h.docx"));
  ASSERT_TRUE(verification) << verification.error();
  // The finding outranks the render: all three pages exist, but the status is the audit's.
  EXPECT_EQ(verification->status, documents::kFailedStaticAudit);
  EXPECT_EQ(verification->static_issues,
            std::vector<std::string>{"contains literal Markdown delimiters after document synthesis"});
  EXPECT_EQ(verification->page_count, 3u);
  EXPECT_TRUE(verification->message.starts_with("Static QA failed."));
}

// A hand-made fault: a control character in the body's text, which
// LibreOffice cannot load; the audit names the part instead.
TEST_F(VerificationGate, APartXmlCannotHoldIsAStaticIssueNamingThePart) {
  auto clean = common::ZipArchive::open_file(fixtures().clean_docx);
  ASSERT_TRUE(clean);
  common::ZipWriter writer;
  // Rebuilds the DOCX entry by entry under the same names, so that the one inserted byte is the
  // only difference in content.
  for (std::size_t i = 0; i < clean->size(); ++i) {
    auto bytes = clean->read_entry(i, 1 << 24);
    ASSERT_TRUE(bytes);
    if (clean->entries()[i].name == "word/document.xml") {
      const std::size_t at = bytes->find("quarterly");
      // The word comes from the first paragraph of the HTML fixture. The assertion guards against
      // the export having split it between two text runs, where the search would miss it.
      ASSERT_NE(at, std::string::npos);
      bytes->insert(at, "\x01");
    }
    ASSERT_TRUE(writer.add(clean->entries()[i].name, *bytes));
  }
  // finish() is called on an rvalue, so the writer is used up here. The stream closes at the end
  // of the statement, before the gate opens the file.
  std::ofstream(dir / "control.docx", std::ios::binary) << std::move(writer).finish();
  auto verification = documents::verify_document_run(dir / "control.docx");
  ASSERT_TRUE(verification) << verification.error();
  // Leaves open which failing status is given; the test only insists that the document does not
  // pass.
  EXPECT_NE(verification->status, documents::kAwaitingVisualInspection);
  EXPECT_NE(std::find(verification->static_issues.begin(), verification->static_issues.end(),
                      "malformed XML word/document.xml: character U+0001 is not allowed in XML"),
            verification->static_issues.end())
      << ::testing::PrintToString(verification->static_issues);
}

TEST_F(VerificationGate, APdfIsRenderedWithoutLibreOffice) {
  const fs::path ran = dir / "soffice-ran";
  use_runtime({{"TARVO_SOFFICE", write_script(dir / "soffice", "touch '" + ran.string() + "'\n").string()}});
  const fs::path document = copy_into(dir, fixtures().clean_pdf, "r.pdf");
  auto verification = documents::verify_document_run(document);
  ASSERT_TRUE(verification) << verification.error();
  EXPECT_EQ(verification->status, documents::kAwaitingVisualInspection);
  // A PDF needs no converted copy: the path reported is that of the document itself.
  EXPECT_EQ(verification->pdf_path, document.string());
  EXPECT_EQ(verification->page_count, 3u);
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(VerificationGate, AFailingOrSilentRasteriser) {
  struct Case {
    const char* name;
    const char* body;
    std::string_view status;
    const char* message;
    bool receipt;
  };
  // Both cases fail the render but leave different traces. With exit 1 the tool's stderr is added
  // to the message and there is neither a receipt nor a PDF path. With exit 0 and no PNG files
  // both are present, so `receipt` is the expected value for the two checks.
  const Case cases[] = {
      {"exit 1", "echo 'cannot read' >&2; exit 1\n", documents::kRenderFailed,
       "pdftoppm failed. Fix rendering before delivery. cannot read", false},
      {"exit 0, no files", "exit 0\n", documents::kRenderFailed, "No page PNGs were produced. Fix rendering before delivery.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a folder of its own, since copying r.pdf into the same one twice would
    // throw.
    tarvo::testing::TempDir folder;
    use_runtime({{"TARVO_PDFTOPPM", write_script(folder / "pdftoppm", c.body).string()}});
    auto verification = documents::verify_document_run(copy_into(folder, fixtures().clean_pdf, "r.pdf"));
    ASSERT_TRUE(verification) << verification.error();
    EXPECT_EQ(verification->status, c.status);
    EXPECT_EQ(verification->message, c.message);
    EXPECT_EQ(verification->pdf_path.has_value(), c.receipt);
    EXPECT_EQ(fs::exists(fs::path(verification->qa_dir) / "receipt.json"), c.receipt);
  }
}

TEST_F(VerificationGate, ADocumentChangedDuringTheRunLeavesNoReceipt) {
  const fs::path document = copy_into(dir, fixtures().clean_docx, "d.docx");
  // LibreOffice opens a copy and sees its own folder: the document is
  // changed where it lies, and the PDF comes from beside the stand-in
  const fs::path made = copy_into(dir, fixtures().clean_pdf, "made.pdf");
  // The script appends one byte to the original, then puts a valid PDF where the gate looks for
  // the converted one, so the change is the only thing that can go wrong. "$9" is the ninth
  // argument the gate passes and has to be its output folder; a change to the gate's argument
  // order means changing this script too.
  use_runtime({{"TARVO_SOFFICE", write_script(dir / "soffice", "printf x >> '" + document.string() + "'; cp '" +
                                                                   made.string() + "' \"$9/d.pdf\"\n")
                                     .string()}});
  auto verification = documents::verify_document_run(document);
  ASSERT_FALSE(verification);
  EXPECT_EQ(verification.error(), documents::kDocumentChanged);
  // Nor a run folder: nothing refers to it.
  EXPECT_TRUE(fs::is_empty(*documents::document_checks_folder()));
  EXPECT_FALSE(fs::exists(dir / ".tarvo-qa"));
}

TEST_F(VerificationGate, AHangingSofficeFailsTheRenderAtTheDeadline) {
  // The shell starts the sleeper in the background, notes its process id and waits for it. The
  // sleeper is thus a child of the script, and stopping the shell alone would leave it running.
  use_runtime({{"TARVO_SOFFICE", write_script(dir / "soffice", "sleep 600 & echo $! > '" + (dir / "pid").string() +
                                                                   "'; wait\n")
                                     .string()}});
  auto verification = documents::verify_document_run(copy_into(dir, fixtures().clean_docx, "d.docx"), {.deadline = 1s});
  ASSERT_TRUE(verification) << verification.error();
  EXPECT_EQ(verification->status, documents::kRenderFailed);
  EXPECT_FALSE(verification->pdf_path);
  EXPECT_NE(verification->message.find("DOCX->PDF exit=timed out after 1 s"), std::string::npos)
      << verification->message;
  const pid_t sleeper = std::stoi(read_file(dir / "pid"));
  // Signal 0 sends nothing and only asks whether the process exists. A killed process that has not
  // been reaped still exists, so state Z in its stat file counts as ended; the expression is true
  // only for a live sleeper.
  EXPECT_EQ(::kill(sleeper, 0) == 0 && read_file("/proc/" + std::to_string(sleeper) + "/stat").find(" Z ") ==
                                           std::string::npos,
            false);
}

TEST_F(VerificationGate, APresentationsPreviewsComeFromItsReceiptUntilItChanges) {
  const fs::path deck = copy_into(dir, fixtures().deck_pptx, "deck.pptx");
  auto verification = documents::verify_document_run(deck);
  ASSERT_TRUE(verification) << verification.error();
  EXPECT_EQ(verification->status, documents::kAwaitingVisualInspection) << verification->message;
  ASSERT_EQ(verification->page_count, 3u);
  auto previews = presentation_preview_pages(fs::canonical(deck), verification->qa_dir);
  ASSERT_TRUE(previews) << previews.error();
  ASSERT_EQ(previews->size(), 3u);
  EXPECT_EQ((*previews)[2], fs::canonical(verification->pages[2]));
  // One appended byte is enough: the run folder and its pages are still there, but they no longer
  // belong to this deck, so the same call is refused.
  std::ofstream(deck, std::ios::app) << 'x';
  EXPECT_EQ(presentation_preview_pages(fs::canonical(deck), verification->qa_dir).error(), kPresentationChanged);
}

TEST_F(VerificationGate, OnlyACleanDocumentIsExportedAsPdf) {
  const fs::path destination = dir / "out.pdf";
  // The old content shows that a successful export replaces an existing file. The value returned
  // is the size of the new one in bytes.
  std::ofstream(destination) << "old";
  auto exported = documents::export_audited_pdf(copy_into(dir, fixtures().clean_docx, "c.docx"), destination);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, fs::file_size(destination));
  EXPECT_TRUE(read_file(destination).starts_with("%PDF"));

  const fs::path refused = dir / "refused.pdf";
  EXPECT_EQ(documents::export_audited_pdf(copy_into(dir, fixtures().heading_docx, "h.docx"), refused).error(),
            "source failed QA: contains literal Markdown delimiters after document synthesis");
  // The refusal has to come before anything is written to the destination.
  EXPECT_FALSE(fs::exists(refused));
}

// Run by the test below inside a mount namespace where LibreOffice is gone.
TEST(VerificationGateChild, RunsTheGateOnTheNamedDocument) {
  // In an ordinary run of the whole program the variable is unset and the test skips itself; the
  // parent test sets it to hand over the document.
  const char* document = std::getenv("GATE_CHILD_DOCUMENT");
  if (document == nullptr) GTEST_SKIP() << "run only by HiddenLibreOfficeIsUnavailable";
  common::ConfigEnv::instance().reset_for_tests({});
  auto verification = documents::verify_document_run(document);
  ASSERT_TRUE(verification) << verification.error();
  // The parent reads the outcome from this file beside the document. A failed assertion reaches it
  // another way, through the exit status of the test program.
  std::ofstream(std::string(document) + ".result") << documents::verification_receipt_text(*verification);
}

TEST_F(VerificationGate, HiddenLibreOfficeIsUnavailable) {
  // The fixture has to exist before the child starts, because making it needs the LibreOffice that
  // the child cannot see.
  const fs::path document = copy_into(dir, fixtures().clean_docx, "d.docx");
  // The child sees the whole file system as it is, except for an empty tmpfs over LibreOffice's
  // folder, so the document and the result file remain shared. The link /proc/self/exe is read
  // here because, passed on as it stands, it would name bwrap's own program. The filter makes the
  // child run that one test and not this one again.
  auto run = platform::run_child_process(
      {"/usr/bin/bwrap",
       {"--dev-bind", "/", "/", "--tmpfs", "/usr/lib/libreoffice", fs::read_symlink("/proc/self/exe").string(),
        "--gtest_filter=VerificationGateChild.RunsTheGateOnTheNamedDocument"},
       platform::child_environment({{"GATE_CHILD_DOCUMENT", document.string()}}),
       120s});
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stdout_bytes + run->stderr_bytes : run.error());
  const auto record = nlohmann::json::parse(read_file(document.string() + ".result"));
  EXPECT_EQ(record["status"], documents::kRenderUnavailable);
  EXPECT_EQ(record["pdf_path"], nullptr);
  EXPECT_EQ(record["runtime"]["soffice"], nullptr);
  EXPECT_TRUE(record["message"].get<std::string>().starts_with("LibreOffice/soffice is unavailable."));
  EXPECT_FALSE(fs::exists(fs::path(record["qa_dir"].get<std::string>()) / "receipt.json"));
}

// A workbook whose formulas this machine's LibreOffice cannot compute is
// rendered, and the result names those cells as a notice, not as a pass.
TEST_F(VerificationGate, CellsThisLibreOfficeCannotComputeAreNamed) {
  auto version = documents::libreoffice_version("/usr/bin/soffice", dir.path());
  ASSERT_TRUE(version);
  // The notice can only be provoked where the functions are missing, so a newer installation skips
  // the test rather than failing it.
  if (documents::computes_dynamic_arrays(*version)) GTEST_SKIP() << "LibreOffice " << *version << " has dynamic arrays";
  auto formula = [](std::string expression) { return nlohmann::json{{"type", "formula"}, {"expression", expression}}; };
  auto text = [](std::string value) { return nlohmann::json{{"type", "text"}, {"value", value}}; };
  nlohmann::json rows = nlohmann::json::array({nlohmann::json::array({text("Name"), text("Lookup"), text("Kinds")})});
  // rows[0] is the header, so rows[n] is sheet row n+1, and each name fills column A. The first
  // formula pushed to a row lands in column B: rows[1] fills B2, C2 and D2.
  for (const char* name : {"tea", "rice", "tea"}) rows.push_back(nlohmann::json::array({text(name)}));
  rows[1].push_back(formula("=XLOOKUP(\"rice\",A2:A4,A2:A4)"));
  // The unknown function yields an error value, and COUNTA counts that as one entry. The cell
  // shows 1 where the right answer is 2 (tea and rice), a wrong value with no error to be seen.
  rows[1].push_back(formula("=COUNTA(UNIQUE(A2:A4))"));
  rows[1].push_back(formula("=1/0"));
  // SUM here in B3 and UPPER in D4 are formulas LibreOffice can compute. They are the two of the
  // eight that the notice must leave out.
  rows[2].push_back(formula("=SUM(1,2)"));
  rows[2].push_back(formula("=TEXTBEFORE(A3,\"i\")"));
  rows[3].push_back(formula("=TEXTAFTER(A4,\"e\")"));
  rows[3].push_back(formula("=TEXTSPLIT(A4,\"e\")"));
  rows[3].push_back(formula("=UPPER(A4)"));
  auto spec = documents::deserialize_workbook_spec({{"sheets", {{{"name", "Stock list"}, {"rows", rows}}}}});
  ASSERT_TRUE(spec) << spec.error().text();
  ASSERT_TRUE(documents::save_xlsx_file(dir / "stock.xlsx", *spec));

  auto verification = documents::verify_document_run(dir / "stock.xlsx");
  ASSERT_TRUE(verification) << verification.error();
  // A notice does not lower the status: the workbook still goes on to visual inspection.
  EXPECT_EQ(verification->status, documents::kAwaitingVisualInspection) << verification->message;
  ASSERT_EQ(verification->notices.size(), 1u) << verification->message;
  const std::string& notice = verification->notices[0];
  // every cell LibreOffice shows as an error after recalculating, whatever
  // its function, in sheet order; the cells it computes are not named
  EXPECT_TRUE(notice.starts_with("6 cells cannot be computed by this machine's LibreOffice " + *version +
                                 ": after recalculating the workbook it shows an error there, or a wrong value where "
                                 "it lacks a function the formula calls, and the rendered pages show the same: "
                                 "'Stock list'!B2 (#NAME?, lacking XLOOKUP from =XLOOKUP(\"rice\",A2:A4,A2:A4)), "
                                 "'Stock list'!C2 (1, lacking UNIQUE from =COUNTA(UNIQUE(A2:A4))), "
                                 "'Stock list'!D2 (#DIV/0! from =1/0), "
                                 "'Stock list'!C3 (#NAME?, lacking TEXTBEFORE from =TEXTBEFORE(A3,\"i\")), "
                                 "'Stock list'!B4 (#NAME?, lacking TEXTAFTER from =TEXTAFTER(A4,\"e\")), "
                                 "'Stock list'!C4 (#NAME?, lacking TEXTSPLIT from =TEXTSPLIT(A4,\"e\")). "))
      << notice;
  EXPECT_NE(notice.find("computes only in a spreadsheet program that has it"), std::string::npos);
  EXPECT_NE(verification->message.find(notice), std::string::npos);
  const auto receipt = nlohmann::json::parse(read_file(fs::path(verification->qa_dir) / "receipt.json"));
  EXPECT_EQ(receipt["notices"], nlohmann::json::array({notice}));

  // A workbook without such cells has no notice, and the receipt no member.
  auto plain_spec = documents::deserialize_workbook_spec({{"sheets", {{{"name", "S"}, {"rows", {{text("a"), formula("=1+1")}}}}}}});
  ASSERT_TRUE(plain_spec);
  ASSERT_TRUE(documents::save_xlsx_file(dir / "plain.xlsx", *plain_spec));
  auto clean = documents::verify_document_run(dir / "plain.xlsx");
  ASSERT_TRUE(clean) << clean.error();
  // The streamed message is evaluated only when the expectation fails, that is when the list has
  // an entry, so notices[0] is not read from an empty list.
  EXPECT_TRUE(clean->notices.empty()) << clean->notices[0];
  EXPECT_FALSE(nlohmann::json::parse(documents::verification_receipt_text(*clean)).contains("notices"));
}

// A table LibreOffice grows past its slide leaves words off the rendered
// page, which the gate names; the same table set smaller to fit does not.
TEST_F(VerificationGate, ATableThatLeavesItsSlideIsAFinding) {
  // With the header there are eleven rows for a stated height of 300, about 27 each. Wrapped text
  // of size 18 needs more than that, so the rows grow when rendered.
  nlohmann::json rows = nlohmann::json::array({nlohmann::json::array({"Region", "Quarterly revenue summary", "Notes"})});
  for (int r = 1; r <= 10; ++r) {
    rows.push_back(nlohmann::json::array({"Row" + std::to_string(r) + " northern region",
                                          "Revenue grew across all stores " + std::to_string(r),
                                          "Rowend" + std::to_string(r)}));
  }
  const nlohmann::json table = {{"type", "table"}, {"x", 40},     {"y", 120},   {"width", 600},
                                {"height", 300},   {"rows", rows}, {"size", 18}};
  auto deck = documents::deserialize_presentation_slides({{"title", "t"}, {"slides", {{{"elements", {table}}}}}});
  ASSERT_TRUE(deck) << deck.error();
  ASSERT_TRUE(documents::save_pptx_file(dir / "tall.pptx", *deck));
  auto tall = documents::verify_document_run(dir / "tall.pptx");
  ASSERT_TRUE(tall) << tall.error();
  // The loss shows only on the rendered page, yet it is reported among the static issues and sets
  // the static audit's status.
  EXPECT_EQ(tall->status, documents::kFailedStaticAudit) << tall->message;
  ASSERT_EQ(tall->static_issues.size(), 1u) << tall->message;
  EXPECT_TRUE(tall->static_issues[0].starts_with("Slide 1: ")) << tall->static_issues[0];
  // Row10 begins the last row, the one pushed furthest down.
  EXPECT_NE(tall->static_issues[0].find("\"Row10\""), std::string::npos) << tall->static_issues[0];
  EXPECT_NE(tall->static_issues[0].find("a table or text box grows past the slide's edge"), std::string::npos);

  // Changes the deck in place and returns one entry for the one table it fitted, so the next save
  // writes the smaller table.
  ASSERT_EQ(documents::fit_tables_to_slides(*deck).size(), 1u);
  ASSERT_TRUE(documents::save_pptx_file(dir / "fitted.pptx", *deck));
  auto fitted = documents::verify_document_run(dir / "fitted.pptx");
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_EQ(fitted->status, documents::kAwaitingVisualInspection) << fitted->message;
  EXPECT_TRUE(fitted->static_issues.empty()) << fitted->static_issues[0];
}

// Words compared as their letters and digits, each page with its slide; a
// word the page shows more often (a footer) is no loss.
TEST(SlidePageText, APageThatLostWordsOfItsSlideIsNamed) {
  // Form feeds part the pages. The colon and the comma are dropped before comparing, and the extra
  // "1" on the first page does no harm.
  EXPECT_TRUE(documents::words_off_pages({"Total: 12", "Next"}, "Total 12\n1\f Next, \f").empty());
  // Words are counted, not just looked up: the slide has "b" twice and the page once, so one "b"
  // is lost along with "c". The second page is empty and loses "x".
  const auto lost = documents::words_off_pages({"a b b c", "x"}, "a b\f\f");
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0],
            "Slide 1: 2 words of the slide are not on its rendered page (\"b\", \"c\"): a table or text box grows past "
            "the slide's edge. Fit it (smaller text, fewer rows, or split it over two slides) and render again.");
  EXPECT_TRUE(lost[1].starts_with("Slide 2: 1 word of the slide is not on its rendered page (\"x\")")) << lost[1];
}

TEST(DynamicArrayVersions, LibreOfficeComputesDynamicArraysFrom24Point8) {
  // The parts compare as numbers from the left: 24.2 is below 24.8, and 25.2 is above it although
  // its second part is smaller. As text, 7.4 would sort after 24.8. A version that cannot be read
  // counts as lacking the feature.
  const std::pair<const char*, bool> cases[] = {{"7.4.7.2", false}, {"24.2.7.2", false}, {"24.8.0.3", true},
                                                {"25.2", true},     {"", false},         {"x", false}};
  for (const auto& [version, computes] : cases) EXPECT_EQ(documents::computes_dynamic_arrays(version), computes) << version;
}

TEST_F(VerificationGate, RefusesWhatItCannotVerify) {
  std::ofstream(dir / "notes.txt") << "x";
  EXPECT_EQ(documents::verify_document_run(dir / "notes.txt").error(), "verification supports DOCX, PPTX, XLSX and PDF");
  // The name has a supported suffix but belongs to a folder, so the suffix alone is not enough to
  // be taken for a document.
  fs::create_directory(dir / "deck.pptx");
  EXPECT_EQ(documents::verify_document_run(dir / "deck.pptx").error(), "document does not exist: " + (dir / "deck.pptx").string());
}

// The tool: the path inside the workspace's roots, the gate's record as the
// result in the receipt's members.
class VerifyDocumentTool : public assistant::testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    use_runtime({});
    // Document paths are built from the resolved root, so a symlink in the temp path cannot make a
    // document inside the root look as if it lay outside.
    root_ = fs::canonical(folder_.path());
    ASSERT_TRUE(connection().execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)"));
    ASSERT_TRUE(connection().execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                     root_.string()));
  }
  tarvo::testing::TempDir folder_;
  tarvo::testing::TempDir outside_;
  fs::path root_;
};

TEST_F(VerifyDocumentTool, VerifiesADocumentInsideTheRoots) {
  copy_into(folder_, fixtures().clean_pdf, "r.pdf");
  auto result = run_verify_document(connection(), {{"path", (root_ / "r.pdf").string()}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->at("status"), documents::kAwaitingVisualInspection);
  EXPECT_EQ(result->at("page_count"), 3);
  EXPECT_EQ(result->at("runtime").at("source"), "system");
  EXPECT_EQ(run_verify_document(connection(), nlohmann::json::object()).error(), "`path` required");
  // The same PDF that passes inside the root, so its location is the only reason left for the
  // refusal.
  const fs::path elsewhere = copy_into(outside_, fixtures().clean_pdf, "x.pdf");
  copy_into(folder_, fixtures().deck_pptx, "Deck.PPTX");
  auto deck = run_verify_document(connection(), {{"path", (root_ / "Deck.PPTX").string()}});
  ASSERT_TRUE(deck) << deck.error();
  EXPECT_EQ(deck->at("presentation_inventory").at("slide_count"), 3);
  // `result` is still the PDF's record; the slide inventory belongs to presentations alone.
  EXPECT_FALSE(result->contains("presentation_inventory"));
  EXPECT_TRUE(run_verify_document(connection(), {{"path", elsewhere.string()}})
                  .error()
                  .starts_with("path outside authorized roots: "));
}


// A check over a document in the user's folder leaves that folder exactly
// as it was, whether the run renders, fails to render or finds nothing to
// render with; the pages it renders are read from the program's own folder
// by view_image and the presentation previews, and nothing beside them.
TEST_F(VerifyDocumentTool, ACheckLeavesTheDocumentsFolderAsItWasAndItsPagesReadable) {
  struct Case {
    const char* name;
    // A reference is enough here, since the fixtures are static and outlive the table.
    const fs::path& fixture;
    std::string file;
    std::map<std::string, std::string> runtime;
    std::string_view status;
  };
  const fs::path failing = write_script(outside_ / "pdftoppm", "echo 'cannot read' >&2; exit 1\n");
  const fs::path silent = write_script(outside_ / "soffice", "exit 0\n");
  const Case cases[] = {
      {"docx", fixtures().clean_docx, "Report.docx", {}, documents::kAwaitingVisualInspection},
      {"pptx", fixtures().deck_pptx, "Deck.pptx", {}, documents::kAwaitingVisualInspection},
      {"pdf", fixtures().clean_pdf, "Report.pdf", {}, documents::kAwaitingVisualInspection},
      {"pages fail", fixtures().clean_pdf, "Failing.pdf", {{"TARVO_PDFTOPPM", failing.string()}}, documents::kRenderFailed},
      {"no PDF", fixtures().clean_docx, "Silent.docx", {{"TARVO_SOFFICE", silent.string()}}, documents::kRenderFailed},
  };
  fs::create_directories(root_ / "Reports");
  std::ofstream(root_ / "Reports" / "notes.txt") << "the user's own notes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_runtime(c.runtime);
    const fs::path document = root_ / "Reports" / c.file;
    fs::copy_file(c.fixture, document);
    // Taken after the copy, which changes the folder itself, and before the check, so that any
    // difference is the check's doing.
    const std::string before = folder_listing(root_);
    auto result = run_verify_document(connection(), {{"path", document.string()}});
    use_runtime({});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("status"), c.status) << result->at("message");
    EXPECT_EQ(folder_listing(root_), before);
    const fs::path qa_dir = result->at("qa_dir").get<std::string>();
    EXPECT_EQ(qa_dir.parent_path(), fs::canonical(*documents::document_checks_folder()));
    if (c.status != documents::kAwaitingVisualInspection) continue;

    const std::vector<std::string> pages = result->at("pages");
    ASSERT_EQ(pages.size(), 3u);
    for (const std::string& page : pages) {
      // The pages lie in the checks folder, outside the workspace's root, and still have to be
      // readable by their reported path.
      auto viewed = run_view_image(connection(), {{"path", page}});
      ASSERT_TRUE(viewed) << viewed.error();
      EXPECT_EQ(viewed->at("status"), "loaded");
      EXPECT_EQ(viewed->at("path"), page);
    }
    if (c.file == "Deck.pptx") {
      auto previews = presentation_preview_pages(document, qa_dir);
      ASSERT_TRUE(previews) << previews.error();
      EXPECT_EQ(previews->size(), 3u);
    }
  }

  // The program's folder is read only where the checks are: not its state
  // folder beside them, through ".." or a link.
  const fs::path state = fs::canonical(*documents::document_checks_folder()).parent_path();
  fs::copy_file(fixtures().deck_pptx, state / "other.png");
  // Any run left by the loop will do, so the first entry is taken.
  const fs::path run = *fs::directory_iterator(*documents::document_checks_folder());
  fs::create_symlink(outside_ / "pdftoppm", fs::path(run) / "link.png");
  // From the run folder the first ".." leads to the checks folder and the second to the state
  // folder, so the second path is the first file by another route. The link does lie in the run
  // folder, but its target does not. Both are refused only if the path is resolved before it is
  // compared with the permitted folders.
  for (const fs::path& path : {state / "other.png", run / ".." / ".." / "other.png", run / "link.png"}) {
    auto viewed = run_view_image(connection(), {{"path", path.string()}});
    ASSERT_FALSE(viewed) << path;
    EXPECT_TRUE(viewed.error().starts_with("path outside authorized roots: ")) << viewed.error();
  }
}

}  // namespace
}  // namespace tarvo::assistant
