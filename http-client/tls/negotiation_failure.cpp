/*
 * Walks the cause chain of a failed connection and judges it by wording. Each link's message is
 * lowercased, searched for certificate-related words that veto the whole chain, and then for known
 * version-error texts or an OS code.
 */
#include "http-client/tls/negotiation_failure.hpp"

#include "common/text/ascii.hpp"
#include "http-client/errors/io_error.hpp"

#include <array>
#include <string_view>

namespace tarvo::http_client {
namespace {

constexpr std::array<std::string_view, 9> kExclusions = {
    "certificate", "unknown issuer", "unknown ca", "untrusted", "self signed", "self-signed", "hostname", "expired",
    "revoked"};

// SEC_E_UNSUPPORTED_FUNCTION, as another TLS stack reports the same failure.
constexpr int kUnsupportedFunction = static_cast<int>(0x80090302u);

// `lowered` must already be lowercase. The number -2146893054 is 0x80090302 read as a signed
// 32-bit value, so both spellings name one code.
bool names_protocol_version(const ErrorObject& link, std::string_view lowered) {
  if (lowered.find("bad protocol version") != std::string_view::npos ||
      lowered.find("tlsv1 alert protocol version") != std::string_view::npos ||
      lowered.find("(os error -2146893054)") != std::string_view::npos ||
      lowered.find("0x80090302") != std::string_view::npos) {
    return true;
  }
  const auto* io = dynamic_cast<const IoError*>(&link);
  return io != nullptr && io->os_code() == kUnsupportedFunction;
}

}  // namespace

bool is_tls_protocol_negotiation_failure(const TransportError& error) {
  if (!error.is_connect() || error.is_timeout()) return false;
  bool matched = false;
  // A match does not end the walk, because a deeper link may still contain an excluded word and
  // turn the answer to false.
  for (const ErrorObject* link = error.cause(); link != nullptr; link = link->cause()) {
    const std::string lowered = common::ascii_lower(link->message());
    for (std::string_view word : kExclusions) {
      if (lowered.find(word) != std::string::npos) return false;
    }
    matched = matched || names_protocol_version(*link, lowered);
  }
  return matched;
}

}  // namespace tarvo::http_client
