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

  ExportResult export_request(const google::protobuf::Message& request) const;
  const std::shared_ptr<OtlpExporter>& inner() const { return inner_; }

 private:
  http_client::NetworkPolicy policy_;
  std::shared_ptr<OtlpExporter> inner_;
};

}  // namespace tarvo::otel
