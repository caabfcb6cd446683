#include "otel/provider/one_counter.hpp"

#include "otel/provider/providers.hpp"

namespace tarvo::otel {

tl::expected<void, OneCounterError> send_one_counter(const OtelSettings& settings, std::string_view name,
                                                     const MetricTags& tags,
                                                     const std::function<void()>& after_set_up) {
  auto providers = build_otel_providers(settings);
  if (!providers) return tl::unexpected(OneCounterError{OneCounterError::Stage::SetUp, providers.error().message()});
  if (!*providers) return {};
  if (after_set_up) after_set_up();
  if (!(*providers)->metrics) {
    shutdown_otel_providers_once(**providers);
    return {};
  }
  auto added = metrics_counter_add(*(*providers)->metrics, name, 1, tags);
  // The shutdown flushes the counter; a failed increment leaves it to the
  // release, which shuts down all the same.
  if (added) shutdown_otel_providers_once(**providers);
  providers->reset();
  if (!added) return tl::unexpected(OneCounterError{OneCounterError::Stage::Add, added.error().message()});
  return {};
}

}  // namespace tarvo::otel
