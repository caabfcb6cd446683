#pragma once

// A small site on loopback for the shipped extension's end-to-end checks: a
// start page with a link to a form (text, select, checkbox and a password
// that comes filled in), a thanks page after the form is sent, and a file
// to download. The server's record of requests is what a check compares a
// tool result with.

#include "tests/support/http_stand_in.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarvo::browser::host {

inline constexpr const char* kTaskStartPage =
    "<html><head><title>Start</title></head><body><h1>Welcome aboard</h1>"
    "<p>Nothing here yet.</p><a href=\"/form\">Open the form</a></body></html>";
inline constexpr const char* kTaskFormPage =
    "<html><head><title>Form</title></head><body><form method=\"post\" action=\"/submitted\">"
    "<label>Full name <input name=\"q\"></label>"
    "<label>Colour <select name=\"colour\"><option value=\"red\">Red</option><option value=\"green\">Green</option>"
    "<option value=\"blue\">Blue</option></select></label>"
    "<label><input type=\"checkbox\" name=\"agree\"> I agree</label>"
    "<label>Password <input type=\"password\" name=\"secret\" value=\"hunter2-never-shown\"></label>"
    "<button type=\"submit\">Send</button></form></body></html>";
inline constexpr const char* kTaskThanksPage =
    "<html><head><title>Thanks</title></head><body><p>Thanks, received.</p>"
    "<a href=\"/report.bin\">Download the report</a></body></html>";
// The password the form page comes with, never to be shown to the model.
inline constexpr const char* kTaskPagePassword = "hunter2-never-shown";
inline constexpr const char* kTaskReportBytes = "report-bytes";

inline tarvo::testing::StandInAnswer html_answer(const std::string& body) {
  return {200, body, {{"Content-Type", "text/html; charset=utf-8"}}};
}

// The site on plain HTTP at 127.0.0.1.
class TaskSite {
 public:
  static tl::expected<std::unique_ptr<TaskSite>, std::string> start() {
    tarvo::testing::HttpStandInOptions options;
    options.plain_http = true;
    auto server = tarvo::testing::HttpStandIn::start(options);
    if (!server) return tl::unexpected(server.error());
    auto site = std::unique_ptr<TaskSite>(new TaskSite(std::move(*server)));
    site->server_->set_answer("/", html_answer(kTaskStartPage));
    site->server_->set_answer("/form", html_answer(kTaskFormPage));
    site->server_->set_answer("/submitted", html_answer(kTaskThanksPage));
    site->server_->set_answer("/report.bin", {200, kTaskReportBytes,
                                              {{"Content-Type", "application/octet-stream"},
                                               {"Content-Disposition", "attachment; filename=report.bin"}}});
    return site;
  }

  tarvo::testing::HttpStandIn& server() { return *server_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  // The requests the site received for `method` and `path`, in order.
  std::vector<tarvo::testing::SeenRequest> seen(const std::string& method, const std::string& path) const {
    std::vector<tarvo::testing::SeenRequest> found;
    for (auto& request : server_->requests()) {
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }

 private:
  explicit TaskSite(std::unique_ptr<tarvo::testing::HttpStandIn> server) : server_(std::move(server)) {}
  std::unique_ptr<tarvo::testing::HttpStandIn> server_;
};

// The observed element with this role whose name holds `name`; a test
// failure (and an empty object) when there is none.
inline nlohmann::json observed_element(const nlohmann::json& observation, const std::string& role,
                                       const std::string& name) {
  if (observation.is_object()) {
    for (const auto& each : observation.value("elements", nlohmann::json::array())) {
      if (each.value("role", "") == role && each.value("name", "").find(name) != std::string::npos) return each;
    }
  }
  ADD_FAILURE() << "no " << role << " named " << name << " in " << observation.dump();
  return nlohmann::json::object();
}

}  // namespace tarvo::browser::host
