#pragma once

// The end of a chat turn for its computer use, whatever way the turn ends:
// a run still going is cancelled, and the turn's computer-use interface is
// closed (which does nothing more when the turn closed it already).

#include "desktop/chat/chat_controller.hpp"

#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kChatEndedBeforeFinalized = "Chat ended before Computer Use finalized";

class CuaTurnGuard {
 public:
  explicit CuaTurnGuard(ComputerUseSession session) : session_(std::move(session)) {}
  CuaTurnGuard(const CuaTurnGuard&) = delete;
  CuaTurnGuard& operator=(const CuaTurnGuard&) = delete;
  ~CuaTurnGuard();

  const ComputerUseSession& session() const { return session_; }

 private:
  ComputerUseSession session_;
};

}  // namespace tarvo::desktop
