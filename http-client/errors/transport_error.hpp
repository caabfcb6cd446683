#pragma once

// The failure of one exchange on a transport client: a request that could
// not be built, a connection that could not be made, a deadline that passed,
// an exchange broken off. The libcurl detail is the end of its cause chain.

#include "http-client/errors/error_object.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::http_client {

enum class TransportErrorKind { Builder, Connect, Timeout, Request, Body, Redirect };

class TransportError final : public ErrorObject {
 public:
  TransportError(TransportErrorKind kind, std::optional<std::string> url,
                 std::shared_ptr<const ErrorObject> source)
      : kind_(kind), url_(std::move(url)), source_(std::move(source)) {}

  // A request refused before anything was sent; `detail` says why.
  static TransportError builder(std::string detail, std::optional<std::string> url = std::nullopt);

  TransportErrorKind kind() const { return kind_; }
  const std::optional<std::string>& url() const { return url_; }
  // Arose while the connection was being made (the chain holds the
  // transport's connect link).
  bool is_connect() const;
  // A time-out anywhere: the kind itself or a timed-out I/O error in the chain.
  bool is_timeout() const;

  std::string message() const override;
  std::string debug() const override;
  const ErrorObject* cause() const override { return source_.get(); }

 private:
  TransportErrorKind kind_;
  std::optional<std::string> url_;
  std::shared_ptr<const ErrorObject> source_;
};

// The text of the transport's connect link, which the negotiation-failure
// test looks for.
inline constexpr std::string_view kConnectLinkText = "client error (Connect)";
// The leaf of a CONNECT that the proxy answered with 407.
inline constexpr std::string_view kProxyAuthorizationRequired = "tunnel error: proxy authorization required";

}  // namespace tarvo::http_client
