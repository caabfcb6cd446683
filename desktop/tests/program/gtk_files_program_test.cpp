// "Show in folder" in the real program on its toolkit shell, asked from the
// main window's page through its bridge: where a file manager serves the
// freedesktop FileManager1 interface on the session bus, it is asked to show
// the file selected; where none does, the holding folder goes to the
// desktop's default application for folders. The file manager is a
// stand-in service the test owns on the program's private session bus; the
// default application for folders is a stand-in desktop entry in the
// private home that writes down what it was asked to open.

#include "desktop/startup/startup.hpp"
#include "desktop/tests/commands/files/file_manager_stand_in.hpp"
#include "desktop/tests/program/program_page.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/files/opener.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kDeadline = 60s;
platform::GtkShell* g_shell = nullptr;
const fs::path* g_home = nullptr;

test::ProgramPage main_page() { return test::ProgramPage(*g_shell, std::string(kMainWindow)); }

fs::path folder_log() { return *g_home / "opened-folders.txt"; }

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The default application for folders in the private home: a script that
// writes down the folder it is given, one line each.
void install_stand_in_folder_opener(const testing::TempDir& home) {
  const fs::path applications = home / "data" / "applications";
  fs::create_directories(applications);
  fs::create_directories(home / "config");
  const fs::path script = home / "stand-in-folders.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (home / "opened-folders.txt").string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(applications / "tarvo-stand-in-folders.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in folders\nExec=" << script.string()
      << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\ninode/directory=tarvo-stand-in-folders.desktop\n";
}

json reveal(const fs::path& path) { return main_page().invoke("reveal_in_file_manager", {{"path", path.string()}}); }

TEST(DesktopFilesProgram, ShowInFolderAsksTheFileManagerOnTheBusElseOpensTheFolder) {
  ASSERT_TRUE(test::wait_for_render(main_page()));
  const fs::path folder = *g_home / "Reports";
  fs::create_directories(folder);
  std::ofstream(folder / "summary.txt") << "The quarter in one page.\n";
  const std::string item = platform::file_uri(fs::canonical(folder / "summary.txt"));
  // GIO hands a local folder to the application as its path.
  const std::string holding = fs::canonical(folder).string();

  // No file manager on the bus: the folder opens in the default application.
  EXPECT_EQ(reveal(folder / "summary.txt"), json({{"ok", nullptr}}));
  EXPECT_TRUE(test::wait_until([&] { return read_text(folder_log()) == holding + "\n"; }, kDeadline))
      << read_text(folder_log());

  // A file manager on the bus shows the file itself, and nothing else opens.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  auto file_manager = test::SilentFileManager::start(bus, test::SilentFileManager::Replies::at_once);
  ASSERT_TRUE(file_manager.has_value()) << file_manager.error();
  EXPECT_EQ(reveal(folder / "summary.txt"), json({{"ok", nullptr}}));
  EXPECT_EQ((*file_manager)->calls(), std::vector<std::string>{"ShowItems " + item});
  EXPECT_EQ(read_text(folder_log()), holding + "\n");

  // A file that is gone is said so before anything is asked.
  const json gone = reveal(folder / "gone.txt");
  ASSERT_TRUE(gone.contains("error")) << gone.dump();
  EXPECT_EQ(gone["error"], "file not found: " + (folder / "gone.txt").string());
  EXPECT_EQ((*file_manager)->calls().size(), 1u);
}

}  // namespace
}  // namespace tarvo::desktop

namespace {

const bool kRegistered = tarvo::desktop::test::register_program_checks(
    __FILE__, {.before_start = [](const tarvo::testing::TempDir& home) { tarvo::desktop::install_stand_in_folder_opener(home); },
       .before_tests = [](tarvo::desktop::test::StandInProgram& started) {
         tarvo::desktop::g_shell = started.program.shell.get();
         static const std::filesystem::path home = started.home.path();
         tarvo::desktop::g_home = &home;
       }});

}  // namespace
