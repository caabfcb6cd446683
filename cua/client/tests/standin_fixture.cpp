#include "cua/client/tests/standin_fixture.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "platform/session/program_path.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tarvo::cua_client::testing {

void StandinHome::script(const nlohmann::json& value) const {
  std::ofstream(path() / "cua-standin.json", std::ios::binary) << common::write_json(value);
}

nlohmann::json StandinHome::seen() const {
  std::ifstream in(path() / "cua-standin-seen.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto value = common::parse_json(text.str());
  return value ? *value : nlohmann::json();
}

std::vector<nlohmann::json> StandinHome::log() const {
  std::vector<nlohmann::json> entries;
  std::ifstream in(path() / "cua-standin-log.jsonl", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (auto entry = common::parse_json(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<std::string> StandinHome::methods() const {
  std::vector<std::string> names;
  for (const nlohmann::json& entry : log()) names.push_back(entry.value("method", ""));
  return names;
}

bool StandinHome::got_request(int id) const {
  return std::filesystem::exists(path() / ("cua-standin-got-" + std::to_string(id)));
}

nlohmann::json editor_info() {
  return {{"id", "org.gnome.gedit"}, {"display_name", "Text Editor"}, {"path", kEditorPath}, {"is_running", true},
          {"risk", "normal"}, {"allow_persistent_approval", true}};
}

nlohmann::json editor_state() {
  return {{"text", "Text Editor window"},
          {"controls", nlohmann::json::array({{{"index", 3}, {"name", "Save"}, {"role", "button"}, {"enabled", true}}})},
          {"controls_complete", true},
          {"controls_scope", "observed_window"},
          {"revision", 4},
          {"observation_token", "tok-4"}};
}

bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

HelperAside::HelperAside() : folder_(platform::running_executable()->parent_path()) {
  std::filesystem::rename(folder_ / "Helpers", folder_ / "Helpers.aside");
}

HelperAside::~HelperAside() {
  std::filesystem::remove_all(folder_ / "Helpers");
  std::filesystem::remove_all(folder_ / "tarvo-cua-service");
  std::filesystem::rename(folder_ / "Helpers.aside", folder_ / "Helpers");
}

}  // namespace tarvo::cua_client::testing
