/*
 * Keeps one process-wide propagator behind a reader-writer lock and asks it for headers on demand.
 */
#include "http-client/client/trace_context.hpp"

#include <mutex>
#include <shared_mutex>

namespace tarvo::http_client {
namespace {

std::shared_mutex propagator_mutex;
std::shared_ptr<const TraceContextPropagator> installed_propagator;

}  // namespace

void install_trace_context_propagator(std::shared_ptr<const TraceContextPropagator> propagator) {
  std::unique_lock lock(propagator_mutex);
  installed_propagator = std::move(propagator);
}

HeaderMap inject_trace_context() {
  std::shared_ptr<const TraceContextPropagator> propagator;
  {
    // Held just for the pointer copy: inject() then runs unlocked, and the copy keeps the
    // propagator alive if another is installed meanwhile.
    std::shared_lock lock(propagator_mutex);
    propagator = installed_propagator;
  }
  HeaderMap headers;
  if (propagator) propagator->inject(headers);
  return headers;
}

}  // namespace tarvo::http_client
