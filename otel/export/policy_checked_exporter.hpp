#pragma once

// Every export of every signal under the application network policy, with
// no destination: refused before anything is sent, or run with a
// permission that is raced against its revocation.

#include "http-client/policy/network_policy.hpp"
#include "otel/export/otlp_exporter.hpp"

#include <memory>

namespace tarvo::otel {

class PolicyCheckedExporter {
 public:
  PolicyCheckedExporter(http_client::NetworkPolicy policy, std::shared_ptr<OtlpExporter> inner)
      : policy_(std::move(policy)), inner_(std::move(inner)) {}

  // `abandonment`, when given, is set by a driver that gives the export up
  // (its time-out passed): the export then stops sending at once.
  ExportResult export_request(const google::protobuf::Message& request,
                              const http_client::RevocationFlag& abandonment = nullptr) const;
  const std::shared_ptr<OtlpExporter>& inner() const { return inner_; }

 private:
  http_client::NetworkPolicy policy_;
  std::shared_ptr<OtlpExporter> inner_;
};

}  // namespace tarvo::otel
