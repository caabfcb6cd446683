#pragma once

// The state of a computer-use task as the activity panel shows it: the
// events the agent hands to the authorization host, which forwards them to
// the windows as "tarvo://cua".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tarvo::cua_client {

enum class CuaActionPhase { started, completed, failed };

struct CuaStarted {
  std::string task;
  bool operator==(const CuaStarted&) const = default;
};
struct CuaScreenshot {
  std::string data_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CuaScreenshot&) const = default;
};
struct CuaAction {
  std::string action;
  std::string description;
  CuaActionPhase phase = CuaActionPhase::started;
  bool operator==(const CuaAction&) const = default;
};
struct CuaMessage {
  std::string text;
  bool operator==(const CuaMessage&) const = default;
};
struct CuaAwaitingConfirmation {
  std::string description;
  std::string reason;
  bool operator==(const CuaAwaitingConfirmation&) const = default;
};
struct CuaAwaitingAppApproval {
  std::string app_id;
  std::string display_name;
  std::string risk;
  std::optional<std::string> warning;  // written as null when absent
  bool allow_persistent = false;
  bool operator==(const CuaAwaitingAppApproval&) const = default;
};
struct CuaDone {
  std::string summary;
  bool operator==(const CuaDone&) const = default;
};
struct CuaFailed {
  std::string reason;
  // What the window words for a chat turn's failure ("no_progress",
  // "network_timeout", ...), when the turn named one; written as null.
  std::optional<std::string> cause = std::nullopt;
  bool operator==(const CuaFailed&) const = default;
};
struct CuaAborted {
  std::string reason;
  bool operator==(const CuaAborted&) const = default;
};
using CuaTaskEvent = std::variant<CuaStarted, CuaScreenshot, CuaAction, CuaMessage, CuaAwaitingConfirmation,
                                  CuaAwaitingAppApproval, CuaDone, CuaFailed, CuaAborted>;

}  // namespace tarvo::cua_client
