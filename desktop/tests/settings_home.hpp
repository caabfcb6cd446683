#pragma once

// A test's own settings: the roaming data folder points into a private
// folder and the configuration variables start empty. The real
// XDG_DATA_HOME is set because tests run before other threads read the
// environment; it is put back afterwards.

#include "common/config_env.hpp"
#include "store/settings.hpp"
#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace tarvo::desktop::testing {

using Variables = std::map<std::string, std::string>;

class SettingsHome {
 public:
  explicit SettingsHome(Variables variables = {}) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home_ = old;
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    common::ConfigEnv::instance().reset_for_tests(std::move(variables));
  }
  ~SettingsHome() {
    common::ConfigEnv::instance().reset_for_tests({});
    if (old_data_home_) {
      ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  SettingsHome(const SettingsHome&) = delete;
  SettingsHome& operator=(const SettingsHome&) = delete;

  std::filesystem::path data_dir() const { return dir_.path(); }
  std::filesystem::path settings_file() const { return dir_ / "tarvo" / "settings.json"; }

  // The file's bytes; none when it does not exist.
  std::optional<std::string> settings_bytes() const {
    std::ifstream in(settings_file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_settings_bytes(const std::string& bytes) const {
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file(), std::ios::binary) << bytes;
  }

  static std::optional<std::string> variable(std::string_view name) { return common::ConfigEnv::instance().get(name); }

 private:
  tarvo::testing::TempDir dir_;
  std::optional<std::string> old_data_home_;
};

}  // namespace tarvo::desktop::testing
