/*
 * Runs the inner exporter inside the network policy's runner and turns a policy refusal into the
 * same result type as a failed export.
 */
#include "otel/export/policy_checked_exporter.hpp"

#include "http-client/policy/telemetry_request.hpp"

namespace tarvo::otel {

ExportResult PolicyCheckedExporter::export_request(const google::protobuf::Message& request,
                                                   const http_client::RevocationFlag& abandonment) const {
  auto outcome = http_client::run_under_network_policy(policy_, [&](const http_client::RevocationFlag& revocation) {
    // Either flag can stop the send: the policy's revocation or the caller's abandonment.
    return inner_->export_request(request, http_client::TelemetryStop{revocation, abandonment});
  });
  if (!outcome) return export_failed(std::string(http_client::network_policy_error_message(outcome.error())));
  return std::move(*outcome);
}

}  // namespace tarvo::otel
