// What a scan leaves behind in the whole desktop program: the program as its
// start makes it (heaps bounded first, the toolkit shell with its WebKit
// windows, the store, the reconciler and the learner, the real dispatcher)
// against the stand-in managed backend over TLS (trusted through the system's
// CA bundle with the stand-in's authority added, as costly per request as a
// user's), signed in through `account_login`, left to settle for 30 s; then
// the private dirty memory (Private_Dirty: the pages written by the process
// alone) of the program's own process and, apart, of its WebKit processes; a
// workspace made with a folder of 25,000 documents of the machine's own
// documentation as its root, `scan_workspace` run to its reply, 5 s of rest,
// and the same read again.
// Then, once the automatic index the scan began (the documents' metadata
// and embeddings) has settled and stayed so for 7 s (a pass period and
// more), 5 s more of rest and a third read: the
// program's process keeping more than 10 MB then misses, and so does an
// index that never settles or a step that failed. The 5 s figure and the
// WebKit processes' figures are printed beside it.
//
// Commands go to the dispatcher as the windows' bridge hands them over, on
// the shell's own thread. Run it through desktop_scan_memory.sh, which gives
// it a private X server, session bus and home.
//
//   tarvo_desktop_scan_memory_bench [files]
//
// With DETAIL=N in the environment it also prints what each of the
// allocator's heaps holds at each read, the settled rest and the 2.5 s after
// the read every 250 ms, the figure right after one more malloc_trim once
// settled, and the N
// mappings of the program's process whose private dirty memory grew most up
// to the settled read, with what that trim took from each.

#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "account/http_transport.hpp"
#include "bench/index/documentation_corpus.hpp"
#include "bench/support/proc_figure.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "common/config_env.hpp"
#include "common/files/later_writes.hpp"
#include "common/logging/logging.hpp"
#include "desktop/shell/embedded_frontend_data.hpp"
#include "desktop/startup/startup.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/process/free_heap.hpp"
#include "tests/support/fake_backend.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kDefaultFiles = 25'000;
constexpr double kMostKeptMb = 10;
constexpr auto kSettle = std::chrono::seconds(30);
constexpr auto kRest = std::chrono::milliseconds(5000);
constexpr auto kRestSample = std::chrono::milliseconds(250);
constexpr auto kLongestCommand = std::chrono::minutes(10);
constexpr auto kLongestSettle = std::chrono::minutes(5);
// How long the index's stage must stay settled: longer than the automatic
// index's pass period (5 s), so that a pass has read the inventory again
// and found it as its jobs left it. A pass that read the inventory while the
// scan still wrote its rows settles on part of it, and the next pass finds
// the rest and starts the jobs over: the index has not settled then.
constexpr auto kSteadySettle = std::chrono::seconds(7);
constexpr std::string_view kWorkspace = "bench";
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// Private dirty memory of process `pid`, in MB; nothing once it is gone.
std::optional<double> private_dirty_mb(const std::string& pid) {
  return tarvo::bench::proc_figure_mb("/proc/" + pid + "/smaps_rollup", "Private_Dirty");
}

// Every process under `pid`.
void descendants(const std::string& pid, std::vector<std::string>& found) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", error)) {
    std::ifstream children(task.path() / "children");
    std::string child;
    while (children >> child) {
      found.push_back(child);
      descendants(child, found);
    }
  }
}

// The private dirty kB of each mapping of this process with any, keyed by
// its address range and name.
std::map<std::string, long> dirty_mappings() {
  std::map<std::string, long> found;
  std::ifstream lines("/proc/self/smaps");
  std::string line;
  std::string mapping;
  while (std::getline(lines, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(':') > line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, name;
      fields >> range >> perms >> offset >> device >> inode >> name;
      mapping = range + " " + (name.empty() ? "[anonymous]" : name);
    } else if (line.rfind("Private_Dirty:", 0) == 0) {
      const long kb = std::stol(line.substr(14));
      if (kb > 0) found[mapping] += kb;
    }
  }
  return found;
}

// What each of the allocator's heaps holds, as malloc_info writes it: the
// memory it has from the system and what of that is free (its top included).
struct HeapFigures {
  int number = 0;
  double system_mb = 0;
  double free_mb = 0;
  double fast_mb = 0;
};

std::vector<HeapFigures> heap_figures() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return {};
  ::malloc_info(0, out);
  std::fclose(out);
  const std::string xml(text, size);
  std::free(text);
  std::vector<HeapFigures> heaps;
  const auto number_after = [&xml](std::size_t from, std::string_view key) {
    const std::size_t at = xml.find(key, from);
    return at == std::string::npos ? 0.0 : std::strtod(xml.c_str() + at + key.size(), nullptr);
  };
  for (std::size_t at = xml.find("<heap nr=\""); at != std::string::npos; at = xml.find("<heap nr=\"", at + 1)) {
    HeapFigures heap;
    heap.number = static_cast<int>(number_after(at, "<heap nr=\""));
    heap.fast_mb = number_after(xml.find("<total type=\"fast\"", at), "size=\"") / (1024.0 * 1024.0);
    heap.free_mb = number_after(xml.find("<total type=\"rest\"", at), "size=\"") / (1024.0 * 1024.0);
    heap.system_mb = number_after(xml.find("<system type=\"current\"", at), "size=\"") / (1024.0 * 1024.0);
    heaps.push_back(heap);
  }
  return heaps;
}

struct Reading {
  double program = 0;
  double web = 0;
  std::size_t web_processes = 0;
  // What the allocator holds in use and free, over all its heaps.
  double heap_in_use = 0;
  double heap_free = 0;
  // What SQLite holds of it, over every connection.
  double sqlite_in_use = 0;
  std::map<std::string, long> mappings;
  // With DETAIL only.
  std::vector<HeapFigures> heaps;
};

Reading read_memory() {
  Reading reading;
  const std::string self = std::to_string(::getpid());
  reading.program = private_dirty_mb(self).value_or(0);
  reading.mappings = dirty_mappings();
  const struct mallinfo2 heap = ::mallinfo2();
  reading.heap_in_use = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
  reading.heap_free = static_cast<double>(heap.fordblks) / (1024.0 * 1024.0);
  reading.sqlite_in_use = static_cast<double>(::sqlite3_memory_used()) / (1024.0 * 1024.0);
  if (std::getenv("DETAIL") != nullptr) reading.heaps = heap_figures();
  std::vector<std::string> under;
  descendants(self, under);
  for (const std::string& pid : under) {
    // Only the WebKit processes: the stand-in backend is a child as well.
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.find("WebKit") == std::string::npos) continue;
    if (const auto dirty = private_dirty_mb(pid)) {
      reading.web += *dirty;
      ++reading.web_processes;
    }
  }
  return reading;
}

// The corpus, written by a child so that none of its reading stays in the
// heaps of the program measured.
bool write_corpus(const fs::path& root, std::size_t files) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const std::vector<fs::path> documents = tarvo::bench::text_documents();
    if (documents.empty()) ::_exit(1);
    tarvo::bench::write_documentation_corpus(documents, root, files);
    ::sync();
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How the program reaches the stand-in backend and signs in to it.
struct StandIn {
  std::string connect_to;
  std::string ca_file;
  tarvo::testing::FakeAccount account;
};

// The stand-in backend in a child process of its own, so that what it keeps
// of the requests it answers is not counted as the program's: it ends when
// this process does (the pipe it waits on closes).
std::optional<StandIn> start_stand_in_child() {
  int told[2];
  int lifeline[2];
  if (::pipe(told) != 0 || ::pipe(lifeline) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(told[0]);
    ::close(lifeline[1]);
    auto backend = tarvo::testing::FakeBackend::start();
    std::string message;
    if (backend) {
      const tarvo::testing::FakeAccount account = (*backend)->account();
      message = (*backend)->connect_to() + "\n" + (*backend)->ca_file().string() + "\n" + account.email + "\n" +
                account.password + "\n";
    }
    (void)!::write(told[1], message.data(), message.size());
    ::close(told[1]);
    char byte = 0;
    while (::read(lifeline[0], &byte, 1) > 0) {
    }
    if (backend) backend->reset();
    ::_exit(0);
  }
  ::close(told[1]);
  ::close(lifeline[0]);
  // Kept open for the life of this process; not handed to its children.
  (void)::fcntl(lifeline[1], F_SETFD, FD_CLOEXEC);
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(told[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(told[0]);
  std::istringstream lines(text);
  StandIn stand_in;
  if (!std::getline(lines, stand_in.connect_to) || !std::getline(lines, stand_in.ca_file) ||
      !std::getline(lines, stand_in.account.email) || !std::getline(lines, stand_in.account.password)) {
    return std::nullopt;
  }
  return stand_in;
}

// The authorities the program trusts: the system's bundle, as on a user's
// machine, with the stand-in's own authority after it (alone where the
// system has no bundle). A request's TLS set-up is as costly as a user's.
fs::path trusted_bundle(const fs::path& scratch, const std::string& stand_in_ca) {
  const fs::path bundle = scratch / "trusted.pem";
  std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
  if (std::ifstream system(kSystemBundle, std::ios::binary); system) out << system.rdbuf() << "\n";
  out << std::ifstream(stand_in_ca, std::ios::binary).rdbuf();
  return out.flush() ? bundle : fs::path(stand_in_ca);
}

struct Outcome {
  std::optional<std::string> failure;
  Reading before;
  Reading after;
  double scan_seconds = 0;
  // 5 s after the automatic index (the documents' metadata and embeddings)
  // the scan began had settled; nothing when it did not within its time.
  std::optional<Reading> settled;
  // With DETAIL, read again right after one more malloc_trim.
  std::optional<Reading> trimmed;
  std::vector<std::string> rest;
  double settle_seconds = 0;
  std::string settled_stage;
};

class Driver {
 public:
  explicit Driver(tarvo::desktop::DesktopProgram& program) : program_(program) {}

  // One command, handed to the dispatcher on the shell's thread; its result,
  // or a failure.
  tl::expected<json, std::string> call(const std::string& command, json arguments) {
    auto replied = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = replied->get_future();
    auto* dispatcher = program_.app.dispatcher.get();
    auto posted = program_.shell->post([dispatcher, replied, command, arguments = std::move(arguments)]() mutable {
      dispatcher->handle(tarvo::desktop::Invocation{
          .command = command,
          .arguments = std::move(arguments),
          .window_label = "main",
          .reply = tarvo::desktop::Reply(
              [replied](bool ok, std::string text) { replied->set_value({ok, std::move(text)}); }),
      });
    });
    if (!posted) return tl::unexpected(command + " could not be posted");
    if (answer.wait_for(kLongestCommand) != std::future_status::ready) {
      return tl::unexpected(command + " did not answer");
    }
    auto [ok, text] = answer.get();
    if (!ok) return tl::unexpected(fmt::format("{} failed: {}", command, text));
    return json::parse(text);
  }

  // What the rest holds `at` into it: work that comes and goes (the
  // automatic index's pass every 5 s) shows beside what stays.
  static void note_rest(Outcome& outcome, std::chrono::steady_clock::time_point resting,
                        std::chrono::milliseconds at) {
    std::this_thread::sleep_until(resting + at);
    const struct mallinfo2 heap = ::mallinfo2();
    constexpr double kMb = 1024.0 * 1024.0;
    outcome.rest.push_back(fmt::format(
        "  {:.1f} s into the rest: private dirty {:.1f} MB, heap {:.1f} MB in use, {:.1f} MB free, SQLite {:.1f} MB",
        static_cast<double>(at.count()) / 1000.0, private_dirty_mb(std::to_string(::getpid())).value_or(0),
        static_cast<double>(heap.uordblks + heap.hblkhd) / kMb, static_cast<double>(heap.fordblks) / kMb,
        static_cast<double>(::sqlite3_memory_used()) / kMb));
  }

  Outcome run(const tarvo::testing::FakeAccount& account, const fs::path& root, std::size_t files) {
    Outcome outcome;
    auto fail = [&outcome](std::string why) {
      outcome.failure = std::move(why);
      return outcome;
    };
    auto login = call("account_login", {{"email", account.email}, {"password", account.password}});
    if (!login) return fail(login.error());
    bool signed_in = false;
    for (int tries = 0; tries < 200 && !signed_in; ++tries) {
      auto status = call("account_status", json::object());
      signed_in = status && status->value("authenticated", false);
      if (!signed_in) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!signed_in) return fail("the sign-in did not sign in");
    std::this_thread::sleep_for(kSettle);
    tarvo::common::wait_for_later_writes();
    outcome.before = read_memory();
    std::fprintf(stderr, "bench: read before the scan\n");

    if (auto made = call("create_workspace", {{"name", kWorkspace}}); !made) return fail(made.error());
    if (auto added = call("add_root", {{"workspace", kWorkspace}, {"path", root.string()}}); !added) {
      return fail(added.error());
    }
    const auto started = std::chrono::steady_clock::now();
    auto scanned = call("scan_workspace", {{"workspace", kWorkspace}});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (!scanned) return fail(scanned.error());
    std::fprintf(stderr, "bench: scan_workspace replied %s\n", scanned->dump().c_str());
    outcome.scan_seconds = took.count();
    const auto considered = scanned->value("considered", std::size_t{0});
    if (considered != files) return fail(fmt::format("the scan considered {} of {} files", considered, files));
    tarvo::common::wait_for_later_writes();
    std::this_thread::sleep_for(kRest);
    outcome.after = read_memory();
    std::fprintf(stderr, "bench: read after the scan\n");

    const auto waiting = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> settled_since;
    while (std::chrono::steady_clock::now() - waiting < kLongestSettle) {
      auto status = call("automatic_index_status", {{"workspace", kWorkspace}});
      const std::string stage = status ? status->value("stage", "") : "";
      const auto now = std::chrono::steady_clock::now();
      if (stage != "ready" && stage != "limited") {
        settled_since.reset();
      } else if (!settled_since) {
        settled_since = now;
      } else if (now - *settled_since >= kSteadySettle) {
        outcome.settled_stage = stage;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (!outcome.settled_stage.empty()) {
      outcome.settle_seconds = std::chrono::duration<double>(*settled_since - waiting).count();
      tarvo::common::wait_for_later_writes();
      const auto resting = std::chrono::steady_clock::now();
      if (std::getenv("DETAIL") != nullptr) {
        for (auto at = std::chrono::milliseconds(0); at < kRest; at += kRestSample) note_rest(outcome, resting, at);
      }
      std::this_thread::sleep_until(resting + kRest);
      outcome.settled = read_memory();
      if (std::getenv("DETAIL") != nullptr) {
        // After the read, the index's stage beside each figure too.
        for (auto at = kRest + kRestSample; at <= kRest + kRest / 2; at += kRestSample) {
          note_rest(outcome, resting, at);
          auto status = call("automatic_index_status", {{"workspace", kWorkspace}});
          outcome.rest.back() += fmt::format(", stage {}", status ? status->value("stage", "?") : status.error());
        }
        ::malloc_trim(0);
        outcome.trimmed = read_memory();
      }
    }
    return outcome;
  }

 private:
  tarvo::desktop::DesktopProgram& program_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultFiles;
  const std::string figure = fmt::format(
      "private dirty memory the program's process keeps once the automatic index of a scan_workspace of {} "
      "documents settled",
      files);
  if (std::getenv("DISPLAY") == nullptr) {
    tarvo::bench::judge_unmeasured(figure, "no DISPLAY: run it through desktop_scan_memory.sh");
    return tarvo::bench::verdict_exit_code();
  }
  tarvo::bench::ScratchDir scratch(TARVO_BENCH_SCRATCH_DIR, "desktop-scan-memory-");
  const fs::path root = scratch.path() / "corpus";
  if (!write_corpus(root, files)) {
    tarvo::bench::judge_unmeasured(figure, "the documentation corpus could not be written");
    return tarvo::bench::verdict_exit_code();
  }

  // As the program starts: the configuration read and the heaps bounded
  // before any thread exists.
  tarvo::common::ConfigEnv::seed_from_environment();
  tarvo::platform::bound_kept_heap();
  const auto stand_in = start_stand_in_child();
  if (!stand_in) {
    tarvo::bench::judge_unmeasured(figure, "the stand-in backend did not start");
    return tarvo::bench::verdict_exit_code();
  }
  const fs::path trusted = trusted_bundle(scratch.path(), stand_in->ca_file);
  tarvo::account::set_test_transport(tarvo::account::TestTransport{stand_in->connect_to, trusted.string()});
  tarvo::platform::set_credential_store(tarvo::platform::make_file_credential_store(scratch.path() / "credentials"));
  // The shell keeps a reference to its context for the life of the process.
  static const tarvo::desktop::ShellContext context =
      tarvo::desktop::make_shell_context({tarvo::desktop::embedded_data::kFiles, tarvo::desktop::embedded_data::kFileCount});
  tarvo::common::init_logging({.stream = tarvo::common::LogStream::Stderr, .log_file = std::nullopt});
  auto program = tarvo::desktop::start_desktop_program(context, {});
  if (!program) {
    tarvo::bench::judge_unmeasured(figure, "the program did not start: " + program.error().detail);
    return tarvo::bench::verdict_exit_code();
  }

  Outcome outcome;
  std::thread driving([&] {
    Driver driver(*program);
    outcome = driver.run(stand_in->account, root, files);
    (void)program->shell->post([&] { program->shell->quit(0); });
  });
  program->shell->run();
  driving.join();
  tarvo::common::wait_for_later_writes();

  if (outcome.failure) {
    tarvo::bench::judge_unmeasured(figure, *outcome.failure);
  } else {
    std::printf("the program's process: private dirty %.1f MB before the scan, %.1f MB 5 s after it (%+.1f MB); "
                "the scan took %.1f s\n",
                outcome.before.program, outcome.after.program, outcome.after.program - outcome.before.program,
                outcome.scan_seconds);
    std::printf("its WebKit processes: private dirty %.1f MB over %zu before, %.1f MB over %zu after (%+.1f MB), "
                "no target\n",
                outcome.before.web, outcome.before.web_processes, outcome.after.web, outcome.after.web_processes,
                outcome.after.web - outcome.before.web);
    if (outcome.settled) {
      std::printf("5 s after the automatic index settled (%s from %.1f s after the first read): the program's process "
                  "%.1f MB (%+.1f MB against before the scan), its WebKit processes %.1f MB, no target\n",
                  outcome.settled_stage.c_str(), outcome.settle_seconds, outcome.settled->program,
                  outcome.settled->program - outcome.before.program, outcome.settled->web);
    } else {
      std::printf("the automatic index did not settle within %lld s: not read, no target\n",
                  static_cast<long long>(std::chrono::seconds(kLongestSettle).count()));
    }
    for (const auto& [when, reading] : {std::pair<const char*, const Reading*>{"before the scan", &outcome.before},
                                        {"5 s after it", &outcome.after},
                                        {"settled", outcome.settled ? &*outcome.settled : nullptr},
                                        {"settled and trimmed", outcome.trimmed ? &*outcome.trimmed : nullptr}}) {
      if (reading) {
        std::printf("  heap %s: %.1f MB in use (SQLite %.1f MB), %.1f MB free\n", when, reading->heap_in_use,
                    reading->sqlite_in_use, reading->heap_free);
        for (const HeapFigures& heap : reading->heaps) {
          std::printf("    heap %d: %.1f MB from the system, %.1f MB of it free (%.1f MB in fast bins)\n", heap.number,
                      heap.system_mb, heap.free_mb, heap.fast_mb);
        }
      }
    }
    for (const std::string& line : outcome.rest) std::printf("%s\n", line.c_str());
    if (outcome.trimmed) {
      std::printf("  right after one more malloc_trim once settled: the program's process %.1f MB (%+.1f MB against "
                  "before the scan)\n",
                  outcome.trimmed->program, outcome.trimmed->program - outcome.before.program);
    }
    // With DETAIL=N, the N mappings of the program's process that grew most
    // up to the figure judged.
    if (const char* detail = std::getenv("DETAIL")) {
      const Reading& last = outcome.settled ? *outcome.settled : outcome.after;
      std::printf("  the mappings that grew most from before the scan to %s:\n",
                  outcome.settled ? "settled" : "5 s after it");
      std::vector<std::pair<long, std::string>> grown;
      for (const auto& [mapping, kb] : last.mappings) {
        const auto was = outcome.before.mappings.find(mapping);
        grown.emplace_back(kb - (was == outcome.before.mappings.end() ? 0 : was->second), mapping);
      }
      for (const auto& [mapping, kb] : outcome.before.mappings) {
        if (!last.mappings.contains(mapping)) grown.emplace_back(-kb, mapping + " (gone)");
      }
      std::sort(grown.begin(), grown.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      const std::size_t most = std::min<std::size_t>(grown.size(), std::strtoull(detail, nullptr, 10));
      for (std::size_t i = 0; i < most; ++i) {
        std::string trimmed;
        if (outcome.trimmed) {
          const auto now = outcome.trimmed->mappings.find(grown[i].second);
          const auto was = last.mappings.find(grown[i].second);
          if (now != outcome.trimmed->mappings.end() && was != last.mappings.end()) {
            trimmed = fmt::format(" ({:+.1f} MB on the trim)", static_cast<double>(now->second - was->second) / 1024.0);
          }
        }
        std::printf("  %+8.1f MB dirty  %s%s\n", static_cast<double>(grown[i].first) / 1024.0, grown[i].second.c_str(),
                    trimmed.c_str());
      }
    }
    std::printf("5 s after the scan: the program's process %+.1f MB against before it, no target (the settled "
                "figure below is judged)\n",
                outcome.after.program - outcome.before.program);
    if (outcome.settled) {
      tarvo::bench::judge_at_most(figure, outcome.settled->program - outcome.before.program, kMostKeptMb, " MB");
    } else {
      tarvo::bench::judge_unmeasured(figure, "the automatic index did not settle");
    }
  }
  std::fflush(nullptr);
  // The program's workers still run: the scratch goes, and the process ends
  // without tearing anything else down, as the program's own end does.
  std::error_code error;
  fs::remove_all(scratch.path(), error);
  ::_exit(tarvo::bench::verdict_exit_code());
}
