// The conversion chain against stand-ins for soffice (scripts the test
// writes that leave chosen files behind): which runs happen, which PDF is
// taken, and the attempt log.

#include "documents/verification/conversion_chain.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <fstream>
#include <string>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in runs `body` with $fmt the target format, $out the output
// folder and $in the input, and logs each format it was asked for.
ConversionInputs inputs_with(const testing::TempDir& dir, const std::string& document, const std::string& body,
                             std::chrono::milliseconds deadline = 30s) {
  // The script reads its arguments by position, so it depends on the order in which the chain
  // builds the command line. ${10} needs its braces, since the shell reads $10 as $1 followed by a
  // 0. The list of runs is kept beside the output folder, not in it, so it never mixes with the
  // files the chain searches.
  const fs::path soffice = dir / "soffice";
  std::ofstream(soffice) << "#!/bin/sh\nfmt=$7; out=$9; in=${10}\necho \"$fmt\" >> '" << (dir / "runs").string()
                         << "'\n" << body;
  // The stream above is a temporary and is closed by now, so the script is complete on disk before
  // it is made executable and started.
  fs::permissions(soffice, fs::perms::owner_all);
  fs::create_directories(dir / "qa");
  std::ofstream(dir / document) << "x";
  ConversionInputs inputs;
  inputs.environment.soffice = soffice;
  inputs.environment.home_folder = dir.path();
  inputs.environment.profile_url = "file:///p/";
  inputs.environment.deadline = deadline;
  inputs.document = dir / document;
  inputs.output_folder = dir / "qa";
  return inputs;
}

// Gives the logged formats in the order of the runs, one per line, or an empty string if the
// script never ran.
std::string runs(const testing::TempDir& dir) {
  std::ifstream in(dir / "runs");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Case {
  const char* name;
  const char* document;
  const char* body;
  const char* expected_pdf;  // under qa/, "" for none
  const char* runs;
  const char* log;
};

TEST(ConversionChain, RunsTheDirectConversionAndTheWordFallback) {
  // What decides is a PDF with content, not the exit code: a run that exits with 0 and leaves an
  // empty PDF still leads to the fallback. In that case the script sees odt as the format in run
  // two and as the input's extension in run three, and only then writes a real Report.pdf. In the
  // xlsx case A.pdf is empty and passed over, and B.pdf comes before Z.PDF, whose upper-case
  // extension counts too.
  const Case cases[] = {
      {"direct", "a.b.docx", "echo made; printf pdf > \"$out/a.b.pdf\"\n", "a.b.pdf", "pdf\n",
       "DOCX->PDF exit=exit code: 0 stdout=made stderr="},
      {"empty PDF, then ODT", "Report.DOCX",
       "if [ \"$fmt\" = odt ]; then printf odt > \"$out/Report.odt\";\n"
       "elif [ \"${in##*.}\" = odt ]; then printf pdf > \"$out/Report.pdf\"; else : > \"$out/Report.pdf\"; fi\n",
       "Report.pdf", "pdf\nodt\npdf\n",
       "DOCX->PDF exit=exit code: 0 stdout= stderr=\nDOCX->ODT exit=exit code: 0 stdout= stderr=\n"
       "ODT->PDF exit=exit code: 0 stdout= stderr="},
      {"no ODT ends after two runs", "n.docx", "echo oops >&2; exit 1\n", "", "pdf\nodt\n",
       "DOCX->PDF exit=exit code: 1 stdout= stderr=oops\nDOCX->ODT exit=exit code: 1 stdout= stderr=oops"},
      {"a presentation has no fallback", "deck.pptx", "exit 0\n", "", "pdf\n",
       "DOCX->PDF exit=exit code: 0 stdout= stderr="},
      {"another name in the folder, first in path order", "s.xlsx",
       "printf 1 > \"$out/Z.PDF\"; printf 1 > \"$out/B.pdf\"; : > \"$out/A.pdf\"\n", "B.pdf", "pdf\n",
       "DOCX->PDF exit=exit code: 0 stdout= stderr="},
      {"a signal death", "k.pptx", "kill -KILL $$\n", "", "pdf\n", "DOCX->PDF exit=signal: 9 stdout= stderr="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so neither the run list nor a PDF left by one case can reach the
    // next.
    testing::TempDir dir;
    auto outcome = convert_document_to_pdf(inputs_with(dir, c.document, c.body));
    ASSERT_TRUE(outcome) << outcome.error();
    // Compares the first character, because the expected values are C strings and == on them would
    // compare pointers.
    if (*c.expected_pdf == '\0') {
      EXPECT_FALSE(outcome->pdf);
    } else {
      EXPECT_EQ(outcome->pdf, dir / "qa" / c.expected_pdf);
    }
    EXPECT_EQ(runs(dir), c.runs);
    EXPECT_EQ(outcome->attempt_log, c.log);
  }
}

TEST(ConversionChain, AHangingSofficeIsAFailedAttemptAtTheDeadline) {
  testing::TempDir dir;
  auto outcome = convert_document_to_pdf(inputs_with(dir, "deck.pptx", "sleep 600\n", 1s));
  // A timeout still yields an outcome, with no PDF and a log line; the error side is for a program
  // that cannot be started.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->pdf);
  EXPECT_EQ(outcome->attempt_log, "DOCX->PDF exit=timed out after 1 s stdout= stderr=");
}

// A Word document LibreOffice could not convert in its time is not tried
// again through ODT, which would spend the time twice.
TEST(ConversionChain, AWordDocumentThatTimesOutIsNotTriedAgain) {
  testing::TempDir dir;
  auto outcome = convert_document_to_pdf(inputs_with(dir, "deep.docx", "sleep 600\n", 1s));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->pdf);
  // The script logs its format before it sleeps, so a second attempt would show here as an odt
  // line even if it hung as well.
  EXPECT_EQ(runs(dir), "pdf\n");
  EXPECT_EQ(outcome->attempt_log, "DOCX->PDF exit=timed out after 1 s stdout= stderr=");
}

// The bounds' signals say which bound it may have been.
TEST(ConversionChain, TheBoundsSignalsAreNamed) {
  // Built by hand, so no process has to hit a real bound. The 120 s limit passed below appears in
  // neither line, as these runs ended by a signal and not by the deadline.
  platform::ChildRun run;
  run.end = platform::ChildEnd::Signalled;
  run.signal = SIGXFSZ;
  EXPECT_EQ(describe_conversion_attempt("DOCX->PDF", run, 120s),
            "DOCX->PDF exit=signal: 25 (past the output bound of 1024 MiB) stdout= stderr=");
  run.signal = SIGABRT;
  EXPECT_EQ(describe_conversion_attempt("DOCX->PDF", run, 120s),
            "DOCX->PDF exit=signal: 6 (a fault, or the memory bound of 2048 MiB reached) stdout= stderr=");
}

TEST(ConversionChain, AttemptLinesStopAtTwoThousandCharacters) {
  platform::ChildRun run;
  run.exit_code = 1;
  // The text before the output takes 35 characters, so 1965 of the 5000 fit and the stderr part is
  // cut off altogether. The limit covers the whole line, not each stream.
  run.stdout_bytes = std::string(5000, 'y');
  const std::string line = describe_conversion_attempt("DOCX->PDF", run, 120s);
  EXPECT_EQ(line.size(), 2000u);
  EXPECT_TRUE(line.starts_with("DOCX->PDF exit=exit code: 1 stdout=yyy"));
}

TEST(ConversionChain, AnUnstartableSofficeIsTheStartError) {
  testing::TempDir dir;
  ConversionInputs inputs;
  // Nothing exists at this path, so the start itself fails. The document is a Word file, yet the
  // chain reports the error instead of going on to the ODT route.
  inputs.environment.soffice = dir / "none";
  inputs.document = dir / "a.docx";
  inputs.output_folder = dir.path();
  auto outcome = convert_document_to_pdf(inputs);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "start LibreOffice renderer: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarvo::documents
