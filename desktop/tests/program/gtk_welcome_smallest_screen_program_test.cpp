// The first-run welcome of the real program on an 800x480 screen, against
// the stand-in backend: walked with the X server's mouse and keyboard from
// its first step through the tour, each step's buttons inside the screen.

#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/tests/program/welcome_walk.hpp"

#include <gtest/gtest.h>

namespace tarvo::desktop {
namespace {

platform::GtkShell* g_shell = nullptr;

TEST(DesktopWelcomeSmallestScreen, EveryStepFitsAndIsWalkedWithTheMouseAndTheKeyboard) {
  test::walk_welcome_with_mouse_and_keyboard(*g_shell, "desktop-welcome-800x480");
}

}  // namespace
}  // namespace tarvo::desktop

namespace {

const bool kRegistered = tarvo::desktop::test::register_program_checks(
    __FILE__, {.before_tests = [](tarvo::desktop::test::StandInProgram& started) {
                 tarvo::desktop::g_shell = started.program.shell.get();
               },
               .screen = {.width = 800, .height = 480, .scale = 1}});

}  // namespace
