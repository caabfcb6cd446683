/*
 * Sends an export request as an HTTP POST, with the body in protobuf or JSON as the protocol
 * chosen at construction says. Header values are percent-decoded once in the constructor; each
 * export builds a fresh request from them, hands it to the transport with the stop signal and
 * turns the outcome into a result.
 */
#include "otel/export/otlp_exporter.hpp"

#include "common/text/unicode.hpp"
#include "otel/export/otlp_json.hpp"
#include "otel/export/otlp_protobuf.hpp"

#include <cctype>

namespace tarvo::otel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// All or nothing: a cut-off escape, a digit that is not hex or a result that is not UTF-8 gives
// back the whole input unchanged. So "a%20b" becomes "a b", while "50%" and "%ff" stay as they
// are.
std::string percent_decoded_header_value(std::string_view value) {
  std::string decoded;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      decoded.push_back(value[i]);
      continue;
    }
    if (i + 2 >= value.size()) return std::string(value);
    const int high = hex_value(value[i + 1]);
    const int low = hex_value(value[i + 2]);
    if (high < 0 || low < 0) return std::string(value);
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked on the whole text, since one character can span several escapes, as %c3%a9 does.
  return common::is_valid_utf8(decoded) ? decoded : std::string(value);
}

OtlpHttpExporter::OtlpHttpExporter(Signal signal, std::string endpoint, OtelHttpProtocol protocol,
                                   const HeaderSettings& headers, OtlpHttpTransport transport)
    : signal_(signal), endpoint_(std::move(endpoint)), protocol_(protocol), transport_(std::move(transport)) {
  for (const auto& [name, value] : headers) headers_.emplace_back(name, percent_decoded_header_value(value));
}

http_client::Request OtlpHttpExporter::build_request(const google::protobuf::Message& request) const {
  http_client::Request out;
  out.method = "POST";
  out.url = endpoint_;
  const bool json = protocol_ == OtelHttpProtocol::Json;
  out.headers.emplace_back("Content-Type", json ? "application/json" : "application/x-protobuf");
  out.headers.emplace_back("User-Agent", std::string(kOtlpUserAgent));
  for (const auto& header : headers_) out.headers.push_back(header);
  // Marked by name, whether or not such a header was configured.
  out.sensitive_headers.insert(std::string(kMetricsServiceKeyHeader));
  out.body = json ? to_otlp_json(request) : encode_otlp_protobuf(request);
  return out;
}

ExportResult OtlpHttpExporter::export_request(const google::protobuf::Message& request,
                                              const http_client::TelemetryStop& stop) {
  auto sent = transport_.send(build_request(request), stop);
  if (!sent) return export_failed(sent.error()->message());
  if (sent->status >= 200 && sent->status <= 299) return {};
  return export_failed(http_status_failure(signal_, endpoint_, sent->status, sent->body));
}

}  // namespace tarvo::otel
