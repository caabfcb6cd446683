#pragma once

// Two per-thread values of a chat turn that tool code reads instead of taking
// them as arguments: the turn's workspace scope (which workspace's roots are
// authorised) and the turn's extra authorised folders. Code that runs tool
// calls on another thread copies both from the turn's thread and installs
// them there with these guards, which put the thread's previous values back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {

// Absent: every root is authorised; -1: a turn without a workspace (no
// stored root matches); otherwise the id of the turn's workspace.
using WorkspaceScope = std::optional<std::int64_t>;
inline constexpr std::int64_t kNoWorkspaceScope = -1;

// The calling thread's workspace scope; absent on a fresh thread.
WorkspaceScope current_workspace_id();

// Sets the calling thread's workspace scope for good and returns the one it
// replaces; the caller that binds a turn's workspace puts that one back.
WorkspaceScope set_current_workspace_id(WorkspaceScope scope);

// The calling thread's extra authorised folders, in order; empty on a fresh
// thread.
std::vector<std::string> turn_extra_roots();

// Makes `roots` the calling thread's extra authorised folders and discards
// the previous list: a turn puts back the list it replaced this way when it
// ends, on every path.
void set_turn_extra_roots(std::vector<std::string> roots);

// Sets the calling thread's workspace scope until the guard ends.
class WorkspaceScopeGuard {
 public:
  explicit WorkspaceScopeGuard(WorkspaceScope scope);
  ~WorkspaceScopeGuard();
  WorkspaceScopeGuard(const WorkspaceScopeGuard&) = delete;
  WorkspaceScopeGuard& operator=(const WorkspaceScopeGuard&) = delete;

 private:
  WorkspaceScope previous_;
};

// Replaces the calling thread's extra authorised folders until the guard
// ends; the replacing list is discarded then.
class ExtraRootsGuard {
 public:
  explicit ExtraRootsGuard(std::vector<std::string> roots);
  ~ExtraRootsGuard();
  ExtraRootsGuard(const ExtraRootsGuard&) = delete;
  ExtraRootsGuard& operator=(const ExtraRootsGuard&) = delete;

 private:
  std::vector<std::string> previous_;
};

}  // namespace tarvo::documents
