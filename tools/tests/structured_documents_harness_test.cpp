// Documents end to end through the harness program, signed in against the
// stand-in backend: the reconciler indexes a folder holding a DOCX and a
// PDF, the PDF's row keeps the content hash that b3sum prints for it, and a
// chat turn whose model loads the outline tool and asks for the DOCX's
// outline gets its headings back in the next model request, built on demand
// by the structured index.

#include "assistant/tests/scripted_rounds.hpp"
#include "extract/tests/zip_builder.hpp"
#include "store/connection.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::assistant::testing::event_answer;
using tarvo::assistant::testing::function_call_output_text;
using tarvo::assistant::testing::function_call_round;
using tarvo::assistant::testing::sse_chunks;
using tarvo::assistant::testing::structured_answer;
using tarvo::assistant::testing::text_round;
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::TempDir;
using tarvo::testing::kLogin;
using tarvo::testing::kAwaitScan;

// The limit for one call of first(), not for the whole test: the deadline is counted afresh each
// time first() is entered.
constexpr auto kPatience = 90s;

// Paragraphs with a heading style and no style part: the style's name alone
// makes them headings.
std::string heading(std::string_view style, std::string_view text) {
  // The raw string keeps the XML quotes readable. Both arguments go in without escaping, so they
  // must hold no ampersand or angle bracket.
  return fmt::format(R"(<w:p><w:pPr><w:pStyle w:val="{}"/></w:pPr><w:r><w:t>{}</w:t></w:r></w:p>)", style, text);
}
std::string paragraph(std::string_view text) { return fmt::format("<w:p><w:r><w:t>{}</w:t></w:r></w:p>", text); }

// Builds six body paragraphs, and their positions are what the test's outline counts: Introduction
// is 1 with its text at 2, Scope 3 with text at 4, Findings 5 with text at 6. Adding or moving a
// paragraph shifts the expected start_unit and end_unit values and the unit count.
std::string report_docx() {
  const std::string body = heading("Heading1", "Introduction") + paragraph("Why this report exists.") +
                           heading("Heading2", "Scope") + paragraph("What it covers.") +
                           heading("Heading1", "Findings") + paragraph("Revenue grew by a tenth.");
  const std::string document =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
      body + "</w:body></w:document>";
  const std::string types =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/word/document.xml" )"
      R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  // Two parts make up the package: the content types, whose override marks /word/document.xml as
  // the main document, and that document. Nothing defines the styles named in it.
  return tarvo::extract::testing::build_zip({{"[Content_Types].xml", types}, {"word/document.xml", document}});
}

// One page of Helvetica text, its cross-reference table at the true offsets.
std::string report_pdf() {
  const std::string content = "BT /F1 12 Tf 72 720 Td (Quarterly report for 2025) Tj ET";
  // The position in this list gives the object number, index 0 becoming object 1, so references
  // such as 4 0 R for the font and 5 0 R for the page's contents hold only in this order.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte where its "N 0 obj" line begins. The
    // header line is 9 bytes long, which makes the first offset 9.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = pdf.size();
  // The five objects and the free entry number 0 give a count of 6, which the trailer repeats as
  // /Size.
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // A cross-reference entry must be exactly 20 bytes, hence the zero padding and the space before
  // the newline: offset 9 is written as 0000000009.
  for (const std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

// The digest b3sum prints for `path`.
std::string b3sum(const std::filesystem::path& path) {
  tarvo::testing::ChildProcess child({"/usr/bin/b3sum", "--no-names", path.string()});
  // A 32-byte digest is printed as 64 hexadecimal characters. Reading exactly that many leaves out
  // the newline that follows.
  std::string digest(64, '\0');
  if (!child.started() || !child.read_exact(digest.data(), digest.size())) return "b3sum failed";
  const auto status = child.wait();
  // The digest counts only when the tool also exited cleanly. The failure text is no digest, so a
  // comparison with a stored hash fails and shows the reason.
  return status && tarvo::testing::exited_cleanly(*status) ? digest : "b3sum failed";
}

class StructuredDocumentsHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    std::filesystem::create_directories(root());
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before the workspace is seeded.
    std::ofstream(root() / "report.docx", std::ios::binary) << report_docx();
    std::ofstream(root() / "report.pdf", std::ios::binary) << report_pdf();
    const auto seeded = tarvo::testing::seed_workspace(db_path(), "W", root());
    ASSERT_TRUE(seeded) << seeded.error();
  }

  std::vector<std::string> environment() const {
    return {"TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
            "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
            "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()};
  }

  // Links in the temporary directory's own path are resolved here, because the test compares
  // stored paths as plain text.
  std::filesystem::path root() const { return std::filesystem::weakly_canonical(home_.path()) / "root"; }
  std::filesystem::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }

  // Parses without exceptions: a line that is not JSON becomes a discarded value, fails
  // is_object() and is skipped. An empty `value` accepts whatever the key holds.
  static std::vector<json> picked(const HarnessProcess& harness, std::string_view key, std::string_view value = {}) {
    std::vector<json> lines;
    for (const auto& line : harness.lines()) {
      json parsed = json::parse(line, nullptr, false);
      if (!parsed.is_object() || !parsed.contains(key)) continue;
      if (!value.empty() && parsed[key] != value) continue;
      lines.push_back(std::move(parsed));
    }
    return lines;
  }
  // The first output line with `key` (equal to `value` when one is given), once it came.
  static json first(const HarnessProcess& harness, std::string_view key, std::string_view value = {}) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (picked(harness, key, value).empty()) {
      // The object returned on timeout has no "reply" member, so the caller's assertion on "reply"
      // fails and prints which key never came.
      if (std::chrono::steady_clock::now() >= deadline) return json{{"missing", key}};
      std::this_thread::sleep_for(20ms);
    }
    return picked(harness, key, value).front();
  }

  // The id and fingerprint of the files row of `name`.
  std::optional<std::pair<std::int64_t, std::string>> indexed(std::string_view name) const {
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    if (!connection) return std::nullopt;
    auto statement = connection->prepare("SELECT id, fingerprint FROM files WHERE path = ?1");
    // The lookup is by the full path as text, so root() has to spell the folder as the index
    // stored it.
    if (!statement || !statement->bind(1, (root() / name).string())) return std::nullopt;
    // A failed step and a missing row both end as nullopt, and the caller reports either as not
    // indexed.
    if (!statement->step().value_or(false)) return std::nullopt;
    return std::pair{statement->column_int64(0), statement->column_text(1).value_or("")};
  }

  void queue_round(const std::vector<json>& events) {
    backend_->queue_answer("POST", "/responses", event_answer(sse_chunks(events)));
  }

  TempDir home_;
  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(StructuredDocumentsHarnessTest, TheReconcilerHashesThePdfAndTheModelReadsTheDocxOutline) {
  HarnessProcess harness(home_, "documents", environment());
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send(kLogin));
  ASSERT_TRUE(harness.send(kAwaitScan));
  // Waiting for this line comes before the database lookups below, since the files rows exist only
  // once the folder has been indexed.
  const json scanned = first(harness, "await_log");
  ASSERT_TRUE(scanned.contains("reply")) << scanned;
  // The memory learner asks the model too, and would take the rounds queued
  // for the chat; start-up switched learning on, so it goes off only now.
  {
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection);
    // REPLACE matters because start-up may already have written a row under this key, and a plain
    // insert would then fail.
    ASSERT_TRUE(connection->execute(
        "INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'false', 0)"));
  }

  const auto pdf = indexed("report.pdf");
  ASSERT_TRUE(pdf) << "report.pdf was not indexed";
  EXPECT_EQ(pdf->second, b3sum(root() / "report.pdf"));
  const auto docx = indexed("report.docx");
  ASSERT_TRUE(docx) << "report.docx was not indexed";

  // The outline tool is offered once the model loads it.
  queue_round(function_call_round("resp_1", {{"load_tools", {{"names", {"document_outline"}}}}}));
  // The file_id is the row's id, known only after the scan, so the rounds can't be queued before
  // the process starts.
  queue_round(function_call_round("resp_2", {{"document_outline", {{"file_id", docx->first}}}}));
  // A round of plain text without a function call, which ends the turn.
  queue_round(text_round("resp_3", structured_answer("The report has three sections.")));
  ASSERT_TRUE(harness.send(
      R"({"cmd":"chat_send","args":{"userText":"Show me the sections of our report.docx","workspace":"W","streamId":"s1"}})"));
  const json reply = first(harness, "cmd", "chat_send");
  ASSERT_TRUE(reply.contains("reply")) << reply;

  const auto requests = backend_->requests("POST", "/responses");
  // One request for each queued round. A tool's output travels in the request after the round that
  // called it, so the outline asked for in the second round is in the third request, at index 2.
  ASSERT_EQ(requests.size(), 3u);
  const json third = json::parse(requests[2].body);
  const auto output = function_call_output_text(third, "call_resp_2_1");
  ASSERT_TRUE(output) << third.dump();
  const json outline = json::parse(*output, nullptr, false);
  ASSERT_TRUE(outline.is_object()) << *output;
  // value() with a null default turns a missing key into a failed comparison instead of an
  // exception, and the raw output is printed with it.
  EXPECT_EQ(outline.value("file_id", json()), docx->first) << *output;
  EXPECT_EQ(outline.value("path", json()), (root() / "report.docx").string()) << *output;
  EXPECT_EQ(outline.value("unit_kind", json()), "paragraph") << *output;
  EXPECT_EQ(outline.value("unit_count", json()), 6) << *output;
  // A section runs up to the next heading of the same or a higher level. Introduction therefore
  // spans 1 to 4 and takes in Scope at 3 to 4, while Findings starts at 5 and ends with the
  // document at 6.
  const json sections = json::parse(R"([
    {"id":1,"parent_id":null,"level":1,"title":"Introduction","start_unit":1,"end_unit":4,"source":"heading"},
    {"id":2,"parent_id":1,"level":2,"title":"Scope","start_unit":3,"end_unit":4,"source":"heading"},
    {"id":3,"parent_id":null,"level":1,"title":"Findings","start_unit":5,"end_unit":6,"source":"heading"}])");
  EXPECT_EQ(outline.value("sections", json()), sections) << *output;

  const int status = harness.finish();
  // finish() gives a wait status, not an exit code, so WIFEXITED has to hold before WEXITSTATUS
  // means anything.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
