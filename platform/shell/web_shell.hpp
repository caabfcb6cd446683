#pragma once

// What the toolkit shell needs from the program to run the web front end in
// its windows: the pages and files every window loads (served under the
// program's own URI scheme), the handler of the program's own commands, and
// the check that admits or refuses the shell's plugin commands
// ("plugin:<plugin>|<command>").
//
// The page side of the bridge (a script the shell injects into every page
// before the page's own scripts run) is one global object:
//
//   window.__TARVO__.windowLabel              the label of the page's window
//   window.__TARVO__.invoke(command, args?)   -> Promise of the answer; it
//        rejects with the error value (a string for the program's commands)
//   window.__TARVO__.listen(event, handler, { target? })
//        -> Promise of a function that stops listening; the handler gets
//        { event, payload, windowLabel }. Goes through
//        "plugin:event|listen", so the grant of the window applies.
//   window.__TARVO__.emit(event, payload?)    -> Promise; to every window
//        ("plugin:event|emit")
//
// Threading: the handlers run on the event-loop thread; `reply` may be
// called from any thread, exactly once.

#include "platform/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::platform {

// The URI scheme the windows' pages are served under: a window's page
// "index.html?window=spotlight" is loaded from
// "tarvo-app://localhost/index.html?window=spotlight".
inline constexpr std::string_view kAppScheme = "tarvo-app";
inline constexpr std::string_view kAppOrigin = "tarvo-app://localhost";

struct WebResponse {
  int status = 200;
  std::string mime{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

// `path` is the request's path; the query and fragment are not part of it.
using WebRequestHandler = std::function<WebResponse(std::string_view path)>;

struct WebInvocation {
  std::string window_label{};
  std::string command{};
  nlohmann::json arguments = nlohmann::json::object();
  // The arguments as the page wrote them, member order included; empty when
  // the page sent none.
  std::string arguments_text{};
  // `ok` with the answer as JSON text, or not `ok` with the error as JSON
  // text (a JSON string for an error message).
  std::function<void(bool ok, std::string json)> reply{};
};
using WebInvokeHandler = std::function<void(WebInvocation invocation)>;

// Whether a shell plugin command, by its full name ("plugin:window|hide"),
// may run for a page of the window with this label.
using ShellCommandCheck = std::function<bool(std::string_view command, std::string_view window_label)>;

// "Command plugin:window|set_size not allowed by ACL"
std::string command_not_allowed_text(std::string_view command);

struct WebShellOptions {
  std::vector<WindowConfig> windows{};
  WebRequestHandler serve{};
  ShellCommandCheck allow_shell_command{};
  std::string product_name{};
  std::string version{};
  std::string identifier{};
};

}  // namespace tarvo::platform
