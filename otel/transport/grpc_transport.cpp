/*
 * Turns an OTLP endpoint and its settings into a gRPC channel and call metadata.
 * build_otlp_grpc_tls_config gathers certificates and the server name, and open_otlp_grpc_channel
 * turns that configuration into credentials; both take the endpoint apart with
 * parse_grpc_endpoint, so they agree on its host. Opening a channel first routes gRPC's log lines
 * to the program's logger.
 */
#include "otel/transport/grpc_transport.hpp"

#include "common/logging/logging.hpp"
#include "http-client/tls/native_roots.hpp"
#include "otel/transport/tls_files.hpp"

#include <fmt/format.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <openssl/pem.h>

#include <mutex>

namespace tarvo::otel {

using http_client::IoError;
using http_client::IoErrorKind;

namespace {

void log_grpc_line(gpr_log_func_args* args) {
  auto logger = common::logger("grpc");
  switch (args->severity) {
    // The message is passed as an argument, not as the format, so braces in it are printed as they
    // are.
    case GPR_LOG_SEVERITY_ERROR: logger->error("{}", args->message); break;
    case GPR_LOG_SEVERITY_INFO: logger->info("{}", args->message); break;
    default: logger->debug("{}", args->message); break;
  }
}

// The log function is global to the process, so it is set once however many channels are opened,
// from whichever thread.
void route_grpc_logs() {
  static std::once_flag once;
  std::call_once(once, [] { gpr_set_log_function(&log_grpc_line); });
}

// Takes an unsigned char because std::isalnum is undefined for negative values, which bytes from
// 0x80 up would be as a signed char.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// An empty value passes, as do tabs and bytes from 0x80 up.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
  }
  return true;
}

std::string native_roots_pem() {
  std::string pem;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  for (const auto& cert : http_client::read_native_certificates().certificates) PEM_write_bio_X509(bio.get(), cert.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO and is freed with it, so it is copied out before returning.
  if (size > 0) pem.assign(data, static_cast<std::size_t>(size));
  return pem;
}

IoError no_host(std::string_view endpoint) {
  return IoError::custom(IoErrorKind::InvalidData, fmt::format("OTLP gRPC endpoint {} does not include a host", endpoint));
}

}  // namespace

GrpcTlsConfig base_grpc_tls_config() { return GrpcTlsConfig{}; }

tl::expected<GrpcEndpoint, IoError> parse_grpc_endpoint(std::string_view endpoint) {
  for (unsigned char c : endpoint) {
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}') {
      return tl::unexpected(IoError::custom(IoErrorKind::InvalidInput, "invalid uri character"));
    }
  }
  GrpcEndpoint parsed;
  std::string_view rest = endpoint;
  if (auto separator = rest.find("://"); separator != std::string_view::npos) {
    parsed.scheme = std::string(rest.substr(0, separator));
    rest.remove_prefix(separator + 3);
  } else if (rest.starts_with("/")) {
    // A path alone, such as "/v1/logs", names no host.
    return tl::unexpected(no_host(endpoint));
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information up to the last "@" is dropped and goes neither into the authority nor into
  // the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return tl::unexpected(no_host(endpoint));
  parsed.authority = std::string(authority);
  if (authority.starts_with("[")) {
    // The colons of an IPv6 address are not port separators, so the host runs to the bracket. If
    // "]" is missing, npos + 1 wraps to 0 and the empty host is refused below, as is that of
    // ":4317".
    parsed.host = std::string(authority.substr(0, authority.find(']') + 1));
  } else {
    parsed.host = std::string(authority.substr(0, authority.find(':')));
  }
  if (parsed.host.empty()) return tl::unexpected(no_host(endpoint));
  return parsed;
}

// Extends the configuration given as base: its server name is replaced, the CA is added to those
// already there, and the identity is replaced if one is configured. The first file that cannot be
// read ends it with that error.
tl::expected<GrpcTlsConfig, IoError> build_otlp_grpc_tls_config(std::string_view endpoint, GrpcTlsConfig base,
                                                                const OtelTlsConfig& tls) {
  auto parsed = parse_grpc_endpoint(endpoint);
  if (!parsed) return tl::unexpected(std::move(parsed).error());
  base.server_name = parsed->host;
  if (tls.ca_certificate) {
    auto ca = read_otlp_tls_file(*tls.ca_certificate);
    if (!ca) return tl::unexpected(std::move(ca).error());
    base.extra_ca_pems.push_back(std::move(ca->bytes));
  }
  auto identity = read_identity_files(tls);
  if (!identity) return tl::unexpected(std::move(identity).error());
  if (*identity) base.identity.emplace(std::move((*identity)->certificate.bytes), std::move((*identity)->key.bytes));
  return base;
}

GrpcMetadata build_otlp_grpc_metadata(const HeaderSettings& headers) {
  GrpcMetadata metadata;
  for (const auto& [name, value] : headers) {
    if (!valid_header_name(name) || !valid_header_value(value)) continue;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names that differ only in case fall on one key, and the entry visited later wins.
    metadata[lower] = value;
  }
  return metadata;
}

// gRPC connects lazily, so a channel returned here says nothing yet about whether the server can
// be reached.
tl::expected<std::shared_ptr<grpc::Channel>, IoError> open_otlp_grpc_channel(std::string_view endpoint,
                                                                            const GrpcTlsConfig& tls) {
  route_grpc_logs();
  auto parsed = parse_grpc_endpoint(endpoint);
  if (!parsed) return tl::unexpected(std::move(parsed).error());
  grpc::ChannelArguments arguments;
  if (parsed->scheme == "http") {
    // Plain text: nothing in tls is used on this path.
    return grpc::CreateCustomChannel(parsed->authority, grpc::InsecureChannelCredentials(), arguments);
  }
  grpc::SslCredentialsOptions options;
  if (tls.native_roots) options.pem_root_certs = native_roots_pem();
  for (const auto& pem : tls.extra_ca_pems) {
    // Without the line break, the END line of one certificate and the BEGIN line of the next would
    // run together and the PEM text could not be read.
    if (!options.pem_root_certs.empty() && options.pem_root_certs.back() != '\n') options.pem_root_certs += '\n';
    options.pem_root_certs += pem;
  }
  if (tls.identity) {
    options.pem_cert_chain = tls.identity->first;
    options.pem_private_key = tls.identity->second;
  }
  // The override is needed only when the certificate is to be checked against another name than
  // the host dialled.
  if (tls.server_name && *tls.server_name != parsed->host) {
    arguments.SetSslTargetNameOverride(*tls.server_name);
  }
  return grpc::CreateCustomChannel(parsed->authority, grpc::SslCredentials(options), arguments);
}

}  // namespace tarvo::otel
