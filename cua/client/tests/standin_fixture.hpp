#pragma once

// The client tests' side of the service stand-in: a private HOME for the
// stand-in's script and records, and helpers that read them.

#include "cua/client/kernel/kernel_host.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::cua_client::testing {

class StandinHome {
 public:
  StandinHome() : home_("HOME", home_dir_.path().string()) {}

  const std::filesystem::path& path() const { return home_dir_.path(); }
  // The script the next stand-in answers from.
  void script(const nlohmann::json& value) const;
  // What the last stand-in recorded at its start.
  nlohmann::json seen() const;
  // The requests every stand-in of this HOME read after its hello, in order.
  std::vector<nlohmann::json> log() const;
  // The methods of log(), in order.
  std::vector<std::string> methods() const;
  // True once the stand-in has read request `id`.
  bool got_request(int id) const;

 private:
  tarvo::testing::TempDir home_dir_;
  tarvo::testing::ScopedEnv home_;
};

// A private HOME, temporary folder and runtime folder for one test.
class KernelFolders {
 public:
  KernelFolders()
      : tmp_("TMPDIR", (home_.path() / "tmp").string()), runtime_("XDG_RUNTIME_DIR", (home_.path() / "run").string()) {
    std::filesystem::create_directories(home_.path() / "tmp");
    std::filesystem::create_directories(home_.path() / "run");
  }
  const StandinHome& home() const { return home_; }
  // The kernel folders left in the temporary folder.
  std::size_t kernel_folders() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home_.path() / "tmp")) {
      count += entry.path().filename().string().starts_with(kKernelFolderPrefix) ? 1 : 0;
    }
    return count;
  }
  std::filesystem::path profile(const std::string& name) const { return home_.path() / "run" / "tarvo" / "cua-kernel" / name; }

 private:
  StandinHome home_;
  tarvo::testing::ScopedEnv tmp_;
  tarvo::testing::ScopedEnv runtime_;
};

// The application the computer-use tests work on, as resolveApp answers it,
// and an observation of it: one window with a Save button at index 3.
inline constexpr const char* kEditorPath = "/usr/bin/gedit";
nlohmann::json editor_info();
nlohmann::json editor_state();

// True while a process of that id exists (a zombie included).
bool process_exists(int pid);

// Moves the placed stand-in's Helpers folder aside and puts it back.
class HelperAside {
 public:
  HelperAside();
  ~HelperAside();
  HelperAside(const HelperAside&) = delete;
  HelperAside& operator=(const HelperAside&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path real() const { return folder_ / "Helpers.aside" / "tarvo-cua-service"; }

 private:
  std::filesystem::path folder_;
};

}  // namespace tarvo::cua_client::testing
