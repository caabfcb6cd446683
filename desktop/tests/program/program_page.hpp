#pragma once

// One window's page of the running program as the program tests drive it:
// scripts run in the page, commands through its bridge, clicks and typed
// fields, and the steps that every test passes through before its own
// (the stand-in's sign-in, the first-run welcome put aside).

#include "platform/shell/shell_gtk.hpp"
#include "tests/support/fake_backend.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace tarvo::desktop::test {

class ProgramPage {
 public:
  ProgramPage(platform::GtkShell& shell, std::string label) : shell_(&shell), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  // The answer of the async function body `body`, or null when the script
  // failed (the page may still be loading).
  nlohmann::json script(std::string_view body) const;

  // `body` run with two helpers in scope: `one(selector)`, and
  // `type(field, text)`, which sets a field's value as typing does (React
  // reads it through the prototype's setter and the 'input' event).
  nlohmann::json action(std::string_view body) const;

  // A command invoked through the page's bridge: {"ok": result} or
  // {"error": text}; null when the page did not answer.
  nlohmann::json invoke(std::string_view command, const nlohmann::json& args) const;

  // Whether the page holds an element `selector` names.
  bool holds(std::string_view selector) const;

  // Clicks the first element `selector` names; false when there is none.
  bool click(std::string_view selector) const;

  // Whether the element `selector` names is shown and its text holds `text`.
  bool shows_text(std::string_view selector, std::string_view text) const;

  // Whether the page's root has rendered anything.
  bool rendered() const;

 private:
  platform::GtkShell* shell_;
  std::string label_;
};

// Polls the page until it has rendered, within `limit`.
::testing::AssertionResult wait_for_render(const ProgramPage& page,
                                           std::chrono::seconds limit = std::chrono::seconds(60));

// The rail's entry of the workspace `name` in the main window.
std::string rail_entry(std::string_view name);

// Creates the workspace `name` in the main window's workspaces tab, as the
// user does, and returns once the rail lists it.
::testing::AssertionResult create_workspace_in_panel(const ProgramPage& main_window, std::string_view name,
                                                     std::chrono::seconds limit = std::chrono::seconds(60));

// Signs in with the stand-in's account through the page's bridge (an
// account already signed in is left as it is), and on the spotlight waits
// until the page itself knows.
::testing::AssertionResult sign_in_through_bridge(const ProgramPage& page, const testing::FakeBackend& backend);

// The first-run welcome opens over the spotlight once the page learns that
// nobody is signed in; puts it aside with "Continue later", which the page
// remembers. Returns once the page has decided and no welcome is open.
::testing::AssertionResult put_welcome_aside(const ProgramPage& spotlight,
                                             std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace tarvo::desktop::test
