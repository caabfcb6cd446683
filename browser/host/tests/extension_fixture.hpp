#pragma once

// The shipped extension in Chromium with a small site on loopback, driven
// through the desktop's dispatcher: the frame the end-to-end tests of the
// extension share, and the pages of frames they read and act in.

#include "browser/host/tests/chromium_fixture.hpp"
#include "browser/host/tests/task_site.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::browser::host {

// A button that becomes usable only once the server lets /release answer.
inline constexpr const char* kLatePage =
    "<html><head><title>Late</title></head><body>"
    "<button id=\"late\" disabled onclick=\"fetch('/clicked').then(() => document.body.append('Clicked once'))\">"
    "Press late</button><script>fetch('/release').then(() => { document.getElementById('late').disabled = false;"
    " document.body.append('Enabled now'); fetch('/enabled'); });</script></body></html>";

class ExtensionInChromium : public ChromiumFixture {
 protected:
  void SetUp() override {
    ChromiumFixture::SetUp();
    if (HasFatalFailure()) return;
    auto site = TaskSite::start();
    ASSERT_TRUE(site.has_value()) << site.error();
    site_ = std::move(*site);
    site_->server().set_answer("/late", html_answer(kLatePage));
    start("profile", shipped_extension(TARVO_BROWSER_EXTENSION), extra_flags());
    ASSERT_EQ(connected(1).size(), 1u);
  }
  void TearDown() override {
    ChromiumFixture::TearDown();
    site_.reset();
  }

  virtual std::string extra_flags() const { return ""; }

  std::string page(const std::string& path) const { return site_->url(path); }

  nlohmann::json act(std::string_view name, nlohmann::json arguments) {
    arguments["action"] = name;
    arguments["provider"] = "auto";
    return action(name, std::move(arguments));
  }

  std::vector<tarvo::testing::SeenRequest> seen(const std::string& method, const std::string& path) const {
    return site_->seen(method, path);
  }

  static nlohmann::json element(const nlohmann::json& observation, const std::string& role, const std::string& name) {
    return observed_element(observation, role, name);
  }

  std::unique_ptr<TaskSite> site_;
};

// A frame's page: a field and a button that posts what the field holds
// to /pressed-<name>, on the frame's own origin.
inline std::string frame_page(const std::string& name) {
  return "<html><head><title>Inner " + name + "</title></head><body style=\"margin:20px\">"
         "<input aria-label=\"Field " + name + "\" id=\"field\">"
         "<button onclick=\"fetch('/pressed-" + name + "', {method: 'POST', body: document.getElementById('field').value})\">"
         "Press " + name + "</button><input type=\"file\" aria-label=\"Attach " + name + "\"></body></html>";
}

// The entry of an observation's frames whose address ends with `path`.
inline nlohmann::json frame_of(const nlohmann::json& observation, const std::string& path) {
  for (const auto& each : observation.value("frames", nlohmann::json::array())) {
    if (each.value("url", "").ends_with(path)) return each;
  }
  ADD_FAILURE() << "no frame at " << path << " in " << observation.dump();
  return nlohmann::json::object();
}

}  // namespace tarvo::browser::host
