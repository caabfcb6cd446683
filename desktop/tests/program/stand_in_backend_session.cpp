// The stand-in backend and the file credential store of the program tests,
// and the main() of the checks that run the program against them.

#include "desktop/tests/program/stand_in_backend_session.hpp"

#include "account/http_transport.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "platform/credentials/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tarvo::desktop::test {

tl::expected<std::unique_ptr<testing::FakeBackend>, std::string> start_stand_in_backend(const testing::TempDir& home) {
  auto backend = testing::FakeBackend::start();
  if (!backend) return tl::unexpected("no stand-in backend for the tests: " + backend.error());
  account::set_test_transport(account::TestTransport{(*backend)->connect_to(), (*backend)->ca_file().string()});
  platform::set_credential_store(platform::make_file_credential_store(home / "credentials"));
  return std::move(*backend);
}

int run_program_tests_against_stand_in(int argc, char** argv, const StandInProgramSteps& steps) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  auto surroundings = start_program_surroundings();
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
  StandInProgram started{.home = home, .backend = *backend, .program = *program};
  if (steps.before_tests) steps.before_tests(started);

  run_tests_beside_program(*program->shell, std::move(*surroundings), [&backend] { backend.reset(); });
}

}  // namespace tarvo::desktop::test
