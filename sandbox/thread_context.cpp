/*
 * Keeps one optional stop token per thread; setting replaces it, and reading returns a copy,
 * leaving it installed.
 */
#include "sandbox/thread_context.hpp"

#include <utility>

namespace tarvo::sandbox {
namespace {

thread_local std::optional<std::stop_token> current_context;

}  // namespace

void set_thread_sandbox_context(std::optional<std::stop_token> context) { current_context = std::move(context); }

std::optional<std::stop_token> thread_sandbox_context() { return current_context; }

}  // namespace tarvo::sandbox
