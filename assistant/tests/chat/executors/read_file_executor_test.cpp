/*
 * Runs `run_read_file` on real files and on indexed rows, comparing whole JSON answers or exact
 * error texts. A request by `path` reads from disk, as a window of text lines or as extracted
 * text, while a request by `file_id` returns the body stored in the index. The fixture opens no
 * workspace scope, so both roots are open unless a test sets a guard. The later tests use sparse
 * 10 GB files to check that reading stops early, by timing calls side by side and by measuring
 * peak memory in a child process.
 */
#include "assistant/chat/executors/read_file_executor.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "documents/files/thread_scope.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Workspace 1 holds the root w, workspace 2 the root v, under a private
// folder.
class ReadFileTest : public testing::ChatStoreTest {
 protected:
  // The base is made canonical so that the paths in the answers can be compared as text. The roots
  // get fixed ids, 1 for `w` and 2 for `v`, which callers of `index_file` pass as plain numbers.
  void SetUp() override {
    ChatStoreTest::SetUp();
    base_ = fs::canonical(temp_.path());
    fs::create_directories(w() / "sub");
    fs::create_directories(v());
    for (int id : {1, 2}) {
      ASSERT_TRUE(connection().execute("INSERT INTO workspaces(id, name, created_at) VALUES (?1, ?2, 0)", id,
                                       "ws " + std::to_string(id)));
    }
    ASSERT_TRUE(connection().execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, ?1, 0)",
                                     w().string()));
    ASSERT_TRUE(connection().execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (2, 2, ?1, 0)",
                                     v().string()));
  }

  fs::path w() const { return base_ / "w"; }
  fs::path v() const { return base_ / "v"; }
  std::string in_w(const std::string& name) const { return (w() / name).string(); }
  // Binary mode and a stream that closes at the end of the statement: the bytes, "\r\n" included,
  // are on disk as given before the next line runs.
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // An indexed file under `root_id` with the stored body.
  std::int64_t index_file(int root_id, const fs::path& path, const std::string& body) {
    EXPECT_TRUE(connection().execute("INSERT INTO files(root_id, path, indexed_at) VALUES (?1, ?2, 0)", root_id,
                                     path.string()));
    // Must be read between the two inserts, since the second one may change the last row id. It
    // ties the stored body to its file.
    const std::int64_t id = connection().last_insert_rowid();
    EXPECT_TRUE(connection().execute("INSERT INTO files_ext(file_id, body, path) VALUES (?1, ?2, ?3)", id, body,
                                     path.string()));
    return id;
  }

  tarvo::testing::TempDir temp_;
  fs::path base_;
};

TEST_F(ReadFileTest, ReadsTextFilesThroughTheirLineWindow) {
  write(w() / "crlf.txt", "a\r\nb\r\n");
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += std::to_string(i) + "\n";
  write(w() / "ten.md", ten);
  write(w() / "empty.log", "");
  write(w() / "Makefile", "all:\n");
  write(w() / "Main.RS", "fn main() {}\n");
  // The character takes four bytes in UTF-8 and two units in UTF-16, so a `max_chars` of 1 tells a
  // count of characters from a count of either.
  write(w() / "clef.txt", "𝄞𝄞");
  struct Case {
    json arguments;
    json result;
  };
  // Builds the complete expected object. The comparison is for equality, so an extra key such as
  // `rest_unread` would fail the case.
  const auto text = [](const std::string& path, const std::string& body, int lines, const std::string& range,
                       bool truncated) {
    return json{{"path", path},          {"mode", "text"},   {"body", body}, {"total_lines", lines},
                {"lines_returned", range}, {"truncated", truncated}};
  };
  const std::string crlf = in_w("crlf.txt");
  const Case cases[] = {
      {json{{"path", crlf}, {"offset", 1}}, text(crlf, "a\nb", 2, "1-2", false)},
      {json{{"path", crlf}}, text(crlf, "a\r\nb\r\n", 2, "1-2", false)},
      {json{{"path", crlf}, {"offset", -1}, {"limit", "1"}}, text(crlf, "a\r\nb\r\n", 2, "1-2", false)},
      {json{{"path", crlf}, {"max_chars", 0}}, text(crlf, "", 2, "1-2", true)},
      {json{{"path", crlf}, {"file_id", 99}, {"limit", 1}}, text(crlf, "a", 2, "1-1", false)},
      {json{{"path", in_w("ten.md")}, {"offset", 20}}, text(in_w("ten.md"), "", 10, "0 (out of range)", false)},
      {json{{"path", in_w("ten.md")}, {"offset", 10}}, text(in_w("ten.md"), "10", 10, "10-10", false)},
      {json{{"path", in_w("ten.md")}, {"offset", 2}, {"limit", 3}, {"max_chars", 3}},
       text(in_w("ten.md"), "2\n3", 10, "2-4", true)},
      {json{{"path", in_w("empty.log")}}, text(in_w("empty.log"), "", 0, "1-0", false)},
      {json{{"path", in_w("Makefile")}}, text(in_w("Makefile"), "all:\n", 1, "1-1", false)},
      {json{{"path", in_w("Main.RS")}, {"limit", 1}}, text(in_w("Main.RS"), "fn main() {}", 1, "1-1", false)},
      {json{{"path", in_w("clef.txt")}, {"max_chars", 1}}, text(in_w("clef.txt"), "𝄞", 1, "1-1", true)},
      {json{{"path", in_w("sub/../crlf.txt")}, {"limit", 1}}, text(crlf, "a", 2, "1-1", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto read = run_read_file(connection(), c.arguments);
    // `read.error()` is evaluated only if the assertion fails, which is when there is an error to
    // show.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.result);
  }
}

TEST_F(ReadFileTest, FailuresAreTheirTexts) {
  // A lone 0xE9 is "é" in Latin-1, but in UTF-8 it opens a three-byte character, and the line
  // break after it cannot continue one.
  write(w() / "latin1.txt", "caf\xe9\n");
  write(w() / "cut.txt", "ok \xe2\x82");  // a character cut at the end
  // The refusal lists the roots of both workspaces, because no scope is set here.
  const std::string roots = "[\"" + w().string() + "\", \"" + v().string() + "\"]";
  struct Case {
    json arguments;
    std::string error;
  };
  // A `file_id` must be an integer that fits a signed 64-bit value: 3.0, "3" and `UINT64_MAX` are
  // treated as if no id was given. -1 does fit, so it goes on to the lookup and fails there with a
  // different text.
  const Case cases[] = {
      {json{{"path", "/etc/hostname"}}, "path outside authorized roots: /etc/hostname. Roots: " + roots},
      {json{{"file_id", 3.0}}, "provide either `path` or `file_id`"},
      {json{{"file_id", "3"}}, "provide either `path` or `file_id`"},
      {json{{"file_id", UINT64_MAX}}, "provide either `path` or `file_id`"},
      {json{{"path", nullptr}}, "provide either `path` or `file_id`"},
      {json::array(), "provide either `path` or `file_id`"},
      {json{{"file_id", -1}}, "file not found in index: Query returned no rows. Try reading by `path` instead."},
      {json{{"path", in_w("gone.txt")}}, "file does not exist: " + in_w("gone.txt")},
      {json{{"path", in_w("sub")}}, in_w("sub") + " is a directory, not a file"},
      {json{{"path", in_w("latin1.txt")}}, "read failed: the file is not valid UTF-8 text"},
      {json{{"path", in_w("cut.txt")}}, "read failed: the file is not valid UTF-8 text"},
      {json{{"path", "sub/x.txt"}}, "path must be absolute (after `~` expansion). Got: sub/x.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto read = run_read_file(connection(), c.arguments);
    // The reverse of a success check: `dump()` is reached only when a value came back against
    // expectation.
    ASSERT_FALSE(read) << read->dump();
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST_F(ReadFileTest, OtherKindsAreReadThroughTheExtractor) {
  // Neither file can be read by its reader: the PDF's raw bytes give their
  // printable text and the name, the DOCX the name alone, which is what the
  // tool shows.
  write(w() / "report.pdf", "%PDF-1.7");
  write(w() / "Plan.DOCX", "not a zip archive");
  write(w() / "photo.png", "\x89PNG");
  struct Case {
    json arguments;
    json result;
  };
  const auto extracted = [](const std::string& path, const std::string& body, bool truncated) {
    return json{{"path", path}, {"mode", "extracted"}, {"body", body}, {"truncated", truncated}, {"lossy", true}};
  };
  // The offset of 2 on the PDF changes nothing, as line windows do not apply to extracted text,
  // but `max_chars` does: "photo" is cut to "pho". The extension check ignores case, as
  // "Plan.DOCX" shows.
  const Case cases[] = {
      {json{{"path", in_w("report.pdf")}, {"offset", 2}}, extracted(in_w("report.pdf"), "%PDF-1.7\n\nreport", false)},
      {json{{"path", in_w("Plan.DOCX")}}, extracted(in_w("Plan.DOCX"), "Plan", false)},
      {json{{"path", in_w("photo.png")}, {"max_chars", 3}}, extracted(in_w("photo.png"), "pho", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto read = run_read_file(connection(), c.arguments);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.result);
  }
}

TEST_F(ReadFileTest, AFifoIsRefusedAtOnce) {
  // The `.txt` name sends it down the text path, so the refusal must come from the kind of file
  // and not from its extension.
  const fs::path fifo = w() / "notes.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes to it: a read that waited for a writer would never end.
  auto read = std::async(std::launch::async, [&] { return run_read_file(connection(), json{{"path", fifo.string()}}); });
  if (read.wait_for(30s) != std::future_status::ready) {
    // A writer that comes and goes lets the waiting read end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // With `O_NONBLOCK` the open fails at once if nobody is reading, so this branch cannot block
    // either. Releasing the reader matters because a future from `std::async` waits for its task
    // when destroyed; without it the `FAIL` below would return into an endless wait.
    if (writer >= 0) ::close(writer);
    FAIL() << "read_file waited on a FIFO";
  }
  const auto result = read.get();
  ASSERT_FALSE(result) << result->dump();
  EXPECT_EQ(result.error(), "read failed: not a regular file");
}

TEST_F(ReadFileTest, AnIndexedFileIsReadOnlyInsideTheTurnsWorkspace) {
  // Neither file is created on disk, so a body in the answer can only come from the index.
  const std::int64_t in_v = index_file(2, v() / "plan.docx", "stored plan text");
  const std::int64_t in_w_id = index_file(1, w() / "notes.pdf", "");
  const std::string refused = "file not found in index: file " + std::to_string(in_v) +
                              " is not inside the authorized roots. Try reading by `path` instead.";
  // `result` holds either the answer or the error text, so refusals and successes are compared in
  // the same way.
  struct Case {
    documents::WorkspaceScope scope;
    std::int64_t file_id;
    std::uint64_t max_chars;
    tl::expected<json, std::string> result;
  };
  // The scope decides, not the id: the same row is refused in workspace 1 and with no workspace,
  // but readable in workspace 2 and when the scope is `nullopt`, which covers them all. Six
  // characters of "stored plan text" leave "stored". An empty stored body is still a valid answer.
  const Case cases[] = {
      {1, in_v, 8000, tl::unexpected(refused)},
      {documents::kNoWorkspaceScope, in_v, 8000, tl::unexpected(refused)},
      {2, in_v, 6,
       json{{"path", (v() / "plan.docx").string()}, {"mode", "indexed"}, {"body", "stored"}, {"truncated", true}}},
      {std::nullopt, in_v, 8000,
       json{{"path", (v() / "plan.docx").string()},
            {"mode", "indexed"},
            {"body", "stored plan text"},
            {"truncated", false}}},
      {1, in_w_id, 8000,
       json{{"path", (w() / "notes.pdf").string()}, {"mode", "indexed"}, {"body", ""}, {"truncated", false}}},
  };
  for (const Case& c : cases) {
    // The number is just a label for the failure message; an unset scope prints as 0.
    SCOPED_TRACE(::testing::Message() << "scope " << c.scope.value_or(0) << " file " << c.file_id);
    const documents::WorkspaceScopeGuard scope(c.scope);
    EXPECT_EQ(run_read_file(connection(), json{{"file_id", c.file_id}, {"max_chars", c.max_chars}}), c.result);
  }
}

// A window near the start of a 10 GB file is read without the rest: the
// answer costs about what `head` costs for the same lines, in this run. The
// lines counted are those of the piece read (six, and the start of one of
// zero bytes).
TEST_F(ReadFileTest, AWindowNearTheStartOfAHugeFileLeavesTheRestUnread) {
  const fs::path huge = w() / "huge.txt";
  write(huge, "one\ntwo\nthree\nfour\nfive\nsix\n");
  // Extends the file without writing the added part, which reads back as zero bytes. The shift is
  // done in 64 bits because 10 << 30 is 10737418240, too large for a 32-bit integer.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(std::uint64_t{10} << 30)), 0);
  const json arguments{{"path", huge.string()}, {"limit", 5}};
  const json expected{{"path", huge.string()},   {"mode", "text"},         {"body", "one\ntwo\nthree\nfour\nfive"},
                      {"total_lines", 7},        {"lines_returned", "1-5"}, {"truncated", false},
                      {"rest_unread", true}};
  const auto answer = run_read_file(connection(), arguments);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, expected);

  // The quotes keep the path a single word for the shell.
  const std::string head = "head -n 5 '" + huge.string() + "' > /dev/null";
  // Takes the quickest of five runs, since other load on the machine can only make a run slower.
  auto fastest = [](const std::function<void()>& run) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      run();
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return std::chrono::duration<double>(best).count();
  };
  const double ours = fastest([&] { EXPECT_TRUE(run_read_file(connection(), arguments)); });
  const double theirs = fastest([&] { EXPECT_EQ(std::system(head.c_str()), 0); });
  // Ten times leaves room for noise, while reading all 10 GB would overshoot it by far. The time
  // for `head` also includes starting a shell.
  EXPECT_LE(ours, theirs * 10) << "read_file " << ours << " s, head " << theirs << " s";

  // A small file read to its end reports nothing unread.
  write(w() / "small.txt", "a\nb\n");
  EXPECT_FALSE(run_read_file(connection(), json{{"path", in_w("small.txt")}, {"limit", 1}})->contains("rest_unread"));
}

// A 10 GB file with no line break: once the window's characters are in,
// the rest is left unread, so it answers about as fast as a file of one
// piece, measured side by side.
TEST_F(ReadFileTest, AHugeFileWithoutLineBreaksStopsAtTheWindowsCharacters) {
  const fs::path huge = w() / "endless.txt";
  write(huge, "x");
  // The zero bytes added here contain no line break, so the whole file is a single line.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(std::uint64_t{10} << 30)), 0);
  const fs::path small = w() / "short.txt";
  write(small, std::string(60 * 1024, 'y'));
  const json arguments{{"path", huge.string()}, {"limit", 5}, {"max_chars", 100}};
  const auto answer = run_read_file(connection(), arguments);
  ASSERT_TRUE(answer) << answer.error();
  // `size()` counts bytes, which equals characters here: one "x" and 99 zero bytes.
  EXPECT_EQ(answer->value("body", "").size(), 100u);
  EXPECT_EQ(answer->value("truncated", false), true) << *answer;
  EXPECT_EQ(answer->value("rest_unread", false), true) << *answer;
  EXPECT_EQ(answer->value("lines_returned", ""), "1-1") << *answer;

  // Captures nothing, so the connection has to be passed in.
  auto fastest = [](const json& call, store::Connection& connection) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(run_read_file(connection, call));
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return std::chrono::duration<double>(best).count();
  };
  const double endless = fastest(arguments, connection());
  // Same limits and also no line break, so the size of the file is what differs between the two
  // timings.
  const double one_piece = fastest(json{{"path", small.string()}, {"limit", 5}, {"max_chars", 100}}, connection());
  EXPECT_LE(endless, one_piece * 10) << "10 GB " << endless << " s, 60 KiB " << one_piece << " s";
}

// The same file asked for from its second line: the one line before the
// window is passed over only so far, and the call says why it stopped, at
// no more than twice the cost of the window from the first line, side by
// side. A long line that does end is passed over as before.
TEST_F(ReadFileTest, AWindowAfterAnEndlessLineStopsAsSoonAsTheWindowAlone) {
  const fs::path huge = w() / "endless.txt";
  write(huge, "x");
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(std::uint64_t{10} << 30)), 0);
  // Leaves out `max_chars`, so the default allowance applies to the line that has to be passed
  // over.
  const json after{{"path", huge.string()}, {"offset", 2}, {"limit", 5}};
  const json first{{"path", huge.string()}, {"limit", 5}};
  const auto refused = run_read_file(connection(), after);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "read failed: line 1 runs on past 32768 characters without a line break, so the lines after it cannot be "
            "reached; read line 1 itself (`offset` 1) or the file from its start with `max_chars`");

  // Results are discarded because one of the two calls timed is the refusal above. Seven runs
  // instead of five steady the minimum for the tighter factor of 2.
  auto fastest = [this](const json& call) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 7; ++i) {
      const auto start = std::chrono::steady_clock::now();
      (void)run_read_file(connection(), call);
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return std::chrono::duration<double>(best).count();
  };
  const double with_offset = fastest(after);
  const double alone = fastest(first);
  EXPECT_LE(with_offset, alone * 2) << "offset 2: " << with_offset << " s, limit 5 alone: " << alone << " s";

  write(w() / "minified.js", std::string(40'000, 'm') + "\nsecond\n");
  const auto reached = run_read_file(connection(), json{{"path", in_w("minified.js")}, {"offset", 2}, {"limit", 1}});
  ASSERT_FALSE(reached) << *reached;
  const auto wider =
      run_read_file(connection(), json{{"path", in_w("minified.js")}, {"offset", 2}, {"max_chars", 50'000}});
  ASSERT_TRUE(wider) << wider.error();
  EXPECT_EQ(wider->value("body", ""), "second");
  // Exactly 32768 characters still pass, so the limit is inclusive.
  write(w() / "long.txt", std::string(32'768, 'l') + "\nsecond\n");
  const auto passed = run_read_file(connection(), json{{"path", in_w("long.txt")}, {"offset", 2}});
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_EQ(passed->value("body", ""), "second");
}

// Measured in a process of its own, because a peak never falls again and earlier tests in this one
// could already have raised it.
TEST(ReadFilePeak, AHugeOneLineFileCostsNoMoreMemoryThanItsWindow) {
  tarvo::testing::TempDir folder;
  const auto run = tarvo::testing::run_child_program(TARVO_READ_FILE_PEAK_CHILD, {folder.path().string()}, folder, 300s);
  ASSERT_TRUE(tarvo::testing::exited_cleanly(run)) << run.status << " " << run.output;
  // With exceptions turned off, output that is not JSON gives a discarded value, which the
  // `is_object` check then reports together with the raw text.
  const auto report = json::parse(run.output, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.output;
  ASSERT_EQ(report.value("outcome", ""), "read") << report;
  EXPECT_EQ(report.value("body_chars", 0), 8000) << report;
  EXPECT_EQ(report.value("truncated", false), true) << report;
  EXPECT_EQ(report.value("total_lines", 0), 1) << report;
  EXPECT_EQ(report.value("lines_returned", ""), "1-1") << report;
  // A missing field defaults to the largest 64-bit value and so fails, as the other defaults do
  // above. The bound is 64 * 1024 = 65536 KiB, or 64 MiB.
  EXPECT_LT(report.value("peak_growth_kib", ~std::uint64_t{0}), std::uint64_t{64} * 1024) << report;
}

}  // namespace
}  // namespace tarvo::assistant
