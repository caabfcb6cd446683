/*
 * Keeps both values in thread_local variables, so no locking is needed and each thread sees only
 * its own. Guards on one thread must end in reverse order of creation, on the thread that made
 * them, or an older value would overwrite a newer one.
 */
#include "documents/files/thread_scope.hpp"

#include <utility>

namespace tarvo::documents {
namespace {

thread_local WorkspaceScope workspace_scope;
thread_local std::vector<std::string> extra_roots;

}  // namespace

WorkspaceScope current_workspace_id() { return workspace_scope; }

WorkspaceScope set_current_workspace_id(WorkspaceScope scope) { return std::exchange(workspace_scope, scope); }

std::vector<std::string> turn_extra_roots() { return extra_roots; }

void set_turn_extra_roots(std::vector<std::string> roots) { extra_roots = std::move(roots); }

WorkspaceScopeGuard::WorkspaceScopeGuard(WorkspaceScope scope) : previous_(std::exchange(workspace_scope, scope)) {}

WorkspaceScopeGuard::~WorkspaceScopeGuard() { workspace_scope = previous_; }

ExtraRootsGuard::ExtraRootsGuard(std::vector<std::string> roots)
    : previous_(std::exchange(extra_roots, std::move(roots))) {}

ExtraRootsGuard::~ExtraRootsGuard() { extra_roots = std::move(previous_); }

}  // namespace tarvo::documents
