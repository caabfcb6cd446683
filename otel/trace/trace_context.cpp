/*
 * Keeps a stack of span contexts for each thread and writes the top one onto outgoing requests.
 * ScopedSpanContext pushes when built and pops when destroyed, so scopes must end in reverse
 * order, on the thread that opened them. Work handed to another thread sees that thread's own
 * stack.
 */
#include "otel/trace/trace_context.hpp"

#include "common/text/hex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tarvo::otel {
namespace {

thread_local std::vector<SpanContext> current_contexts;

template <std::size_t N>
bool all_zero(const std::array<std::uint8_t, N>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

bool SpanContext::valid() const { return !all_zero(trace_id) && !all_zero(span_id); }

SpanContext current_span_context() { return current_contexts.empty() ? SpanContext{} : current_contexts.back(); }

ScopedSpanContext::ScopedSpanContext(SpanContext context) { current_contexts.push_back(std::move(context)); }
ScopedSpanContext::~ScopedSpanContext() { current_contexts.pop_back(); }

std::string traceparent(const SpanContext& context) {
  return fmt::format("00-{}-{}-{:02x}", common::hex_encode(context.trace_id), common::hex_encode(context.span_id),
                     context.flags);
}

void W3cTraceContextPropagator::inject(http_client::HeaderMap& headers) const {
  const SpanContext context = current_span_context();
  // With an empty stack the ids are all zero and so invalid, and a request made outside any span
  // gets neither header.
  if (!context.valid()) return;
  headers.emplace_back("traceparent", traceparent(context));
  if (!context.tracestate.empty()) headers.emplace_back("tracestate", context.tracestate);
}

}  // namespace tarvo::otel
