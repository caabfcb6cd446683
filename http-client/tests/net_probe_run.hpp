#pragma once

// Runs the net probe program with its own environment and collects its
// JSON lines and its log, for tests that need a process of their own (an
// OpenSSL configuration, the desktop's proxy settings, a Kerberos ticket).

#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::http_client {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The probe's JSON lines and its log, with the CA and proxy variables cleared:
// `command` ("request", "span", "telemetry") run with `flags`, started
// through `prefix` (a program and its arguments) when one is given.
struct ProbeRun {
  std::vector<nlohmann::json> lines;
  std::string log;
};

inline ProbeRun probe_command(const std::string& command, std::vector<std::string> flags, Env env,
                              std::vector<std::string> prefix = {}) {
  Env changes = {{"PARVI_CA_CERTIFICATE", std::nullopt}, {"SSL_CERT_FILE", std::nullopt},
                 {"SSL_CERT_DIR", std::nullopt},         {"NO_PROXY", "*"},
                 {"no_proxy", "*"},                      {"NO_COLOR", "1"}};
  for (auto& change : env) changes.push_back(std::move(change));
  std::vector<std::string> args = std::move(prefix);
  args.push_back(TARVO_NET_PROBE);
  args.push_back(command);
  args.insert(args.end(), flags.begin(), flags.end());
  testing::ChildProcess child(
      args, testing::ChildOptions{.environment = testing::environment_with(changes), .capture_error = true});
  EXPECT_TRUE(child.started());
  const int out = child.take_output();
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(out);
  ProbeRun run;
  run.log = child.read_error_to_end().value_or("");
  const auto status = child.wait();
  EXPECT_TRUE(status && testing::exited_cleanly(*status)) << "the probe ends cleanly, leaks included: " << text;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    run.lines.push_back(nlohmann::json::parse(text.substr(start, end - start), nullptr, false));
  }
  return run;
}

inline ProbeRun probe_lines(std::vector<std::string> flags, Env env) {
  return probe_command("request", std::move(flags), std::move(env));
}

inline std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace tarvo::http_client
