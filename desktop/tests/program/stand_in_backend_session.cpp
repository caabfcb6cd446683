// The stand-in backend and the file credential store of the program tests,
// and the main() of the checks that run the program against them.

#include "desktop/tests/program/stand_in_backend_session.hpp"

#include "account/http_transport.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "platform/credentials/credentials.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::desktop::test {

// Starts the backend first, so if that fails neither the transport nor the credential store has
// been changed. On success both are set for the whole process, and the caller owns the backend and
// keeps it alive for as long as the program is to reach it.
tl::expected<std::unique_ptr<testing::FakeBackend>, std::string> start_stand_in_backend(const testing::TempDir& home) {
  auto backend = testing::FakeBackend::start();
  if (!backend) return tl::unexpected("no stand-in backend for the tests: " + backend.error());
  account::set_test_transport(account::TestTransport{(*backend)->connect_to(), (*backend)->ca_file().string()});
  platform::set_credential_store(platform::make_file_credential_store(home / "credentials"));
  return std::move(*backend);
}

namespace {

// The list is a function-local static because registrations run during static initialisation of
// other source files. It is built on the first call, whichever file's registration comes first,
// where a namespace-scope vector might not exist yet.
std::vector<std::pair<std::string, StandInProgramSteps>>& registered_checks() {
  static std::vector<std::pair<std::string, StandInProgramSteps>> checks;
  return checks;
}

// Whether `name` matches one of the ':'-separated glob patterns.
bool matches_any(std::string_view patterns, const std::string& name) {
  // Each turn takes the text up to the next ':' and drops it; without a ':' substr() takes all
  // that is left and the turn is the last. "A.*:B.x" is tried as "A.*", then as "B.x".
  while (true) {
    const std::size_t end = patterns.find(':');
    const std::string pattern(patterns.substr(0, end));
    // fnmatch() needs a terminated string, hence the copy in `pattern`. Empty patterns are
    // skipped, so an empty list matches nothing.
    if (!pattern.empty() && ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    if (end == std::string_view::npos) return false;
    patterns.remove_prefix(end + 1);
  }
}

// Whether the test filter ("positive[-negative]", as the test library reads
// it) selects the test `name`.
bool selected(const std::string& filter, const std::string& name) {
  // With "Tray.*-Tray.Slow" the dash is at 6: "Tray.*" selects and "Tray.Slow" takes away. For
  // "-Tray.Slow" the positive part is empty and counts as "*". With no dash, substr() keeps the
  // whole filter as the positive part.
  const std::size_t dash = filter.find('-');
  const std::string_view positive = std::string_view(filter).substr(0, dash);
  if (!matches_any(positive.empty() ? "*" : positive, name)) return false;
  return dash == std::string::npos || !matches_any(std::string_view(filter).substr(dash + 1), name);
}

// The source files of the tests the filter selects.
std::set<std::string> selected_files() {
  // The flag holds the command line's filter only after InitGoogleTest() has parsed it. GoogleTest
  // applies the filter itself inside RUN_ALL_TESTS(), so each registered test is matched by hand
  // here.
  const std::string filter = GTEST_FLAG_GET(filter);
  std::set<std::string> files;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const ::testing::TestInfo& test = *suite.GetTestInfo(j);
      if (selected(filter, std::string(test.test_suite_name()) + "." + test.name())) files.insert(test.file());
    }
  }
  return files;
}

int run_program_tests_against_stand_in(const StandInProgramSteps& steps) {
  auto surroundings = start_program_surroundings(steps.screen);
  if (!surroundings) {
    std::fprintf(stderr, "%s\n", surroundings.error().c_str());
    return 1;
  }
  const testing::TempDir& home = *(*surroundings)->home;

  auto started_backend = start_stand_in_backend(home);
  if (!started_backend) {
    std::fprintf(stderr, "%s\n", started_backend.error().c_str());
    return 1;
  }
  std::unique_ptr<testing::FakeBackend> backend = std::move(*started_backend);
  if (steps.before_start) steps.before_start(home);

  // The shell keeps a reference to its context for the life of the process.
  static const ShellContext context = make_shell_context(frontend_files());
  auto program = start_desktop_program(context, {});
  if (!program) {
    std::fprintf(stderr, "the program did not start: %s: %s\n", program.error().label.c_str(),
                 program.error().detail.c_str());
    return 1;
  }
  if (auto stopped = stop_memory_learning(*program); !stopped) {
    std::fprintf(stderr, "%s\n", stopped.error().c_str());
    return 1;
  }
  // Holds references only, so it is good no longer than the backend and the program it names.
  StandInProgram started{.home = home, .backend = *backend, .program = *program};
  if (steps.before_tests) steps.before_tests(started);

  run_tests_beside_program(*program->shell, std::move(*surroundings), [&backend] { backend.reset(); });
}

}  // namespace

bool register_program_checks(const char* file, StandInProgramSteps steps) {
  registered_checks().emplace_back(file, std::move(steps));
  return true;
}

int run_program_checks(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing needs no program, so it is answered before any step is looked up or started.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const std::set<std::string> files = selected_files();
  if (files.empty()) return RUN_ALL_TESTS();
  if (files.size() > 1) {
    std::fprintf(stderr, "the filter selects the checks of %zu files; one run runs those of one file:\n",
                 files.size());
    for (const std::string& file : files) std::fprintf(stderr, "  %s\n", file.c_str());
    return 1;
  }
  for (const auto& [file, steps] : registered_checks()) {
    // The two paths are compared as plain text, so the registered string must be spelled exactly
    // as the `__FILE__` of the tests. If a file were registered twice, the first entry would win.
    if (file == *files.begin()) return run_program_tests_against_stand_in(steps);
  }
  std::fprintf(stderr, "the checks of %s registered no steps\n", files.begin()->c_str());
  return 1;
}

}  // namespace tarvo::desktop::test
