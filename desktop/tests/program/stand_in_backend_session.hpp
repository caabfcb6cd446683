#pragma once

// The program's managed backend replaced by the stand-in over TLS, and its
// saved session kept in a file store in the test's home instead of the
// user's keyring: both set before start-up, which restores the saved session
// through them. And the whole of the program checks' main() on top of that.

#include "desktop/tests/program/program_test_support.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"

#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tarvo::desktop {
struct DesktopProgram;
}  // namespace tarvo::desktop

namespace tarvo::desktop::test {

tl::expected<std::unique_ptr<testing::FakeBackend>, std::string> start_stand_in_backend(const testing::TempDir& home);

struct StandInProgram {
  const testing::TempDir& home;
  testing::FakeBackend& backend;
  DesktopProgram& program;
};

struct StandInProgramSteps {
  // Before the program starts, with the private home in place (files the
  // tests index, say).
  std::function<void(const testing::TempDir& home)> before_start{};
  // Once the program runs, before its event loop and the tests; the place
  // to hand the tests what they drive.
  std::function<void(StandInProgram&)> before_tests{};
  // The screen the program runs on.
  ProgramScreen screen{};
};

// The program checks of one source file (its `__FILE__`) and the steps that
// start the program for them; called once per file, at static
// initialisation. The checks of many files share one test program, and one
// run of it runs the checks of one file: one program runs per process.
bool register_program_checks(const char* file, StandInProgramSteps steps);

// The program checks' main(): lists the tests, or finds the one file whose
// checks the filter selects, starts the surroundings, the stand-in backend
// and the program as it starts (without the launch's update check, and with
// the memory learner off) with that file's steps, and runs the tests beside
// its event loop. Ends the process with the tests' result; a filter that
// selects the checks of two files fails before anything starts.
int run_program_checks(int argc, char** argv);

}  // namespace tarvo::desktop::test
