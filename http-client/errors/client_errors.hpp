#pragma once

// The error vocabulary of the client's requests, nested from the outside in:
// a request fails with a RouteAwareRequestError, which may hold why the
// route's client was not obtained (ClientRouteError), why it could not be
// built (ClientBuildError) or why the network policy refused (NetworkPolicyError).
// Transparent variants show their payload's message and cause; the
// diagnostic form always shows the whole nesting.

#include "http-client/errors/custom_ca_error.hpp"
#include "http-client/errors/error_object.hpp"
#include "http-client/errors/io_error.hpp"
#include "http-client/errors/transport_error.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tarvo::http_client {

// The kind of traffic a client serves; it only labels InvalidProxyConfig.
enum class RouteClass : std::uint8_t { Auth = 0, Api = 1, WebSocket = 2, Other = 3 };
std::string_view route_class_name(RouteClass route_class);        // "WebSocket"
std::string_view route_class_short_name(RouteClass route_class);  // "wss"

enum class NetworkPolicyError : std::uint8_t { Unavailable = 0, Destination = 1, Revoked = 2, UnsupportedTransport = 3 };
std::string_view network_policy_error_message(NetworkPolicyError error);
std::string_view network_policy_error_name(NetworkPolicyError error);

class ClientBuildError final : public ErrorObject {
 public:
  struct CustomCa {
    CustomCaError error;
  };
  struct ExplicitTls {
    TransportError error;
  };
  struct InvalidProxyConfig {
    RouteClass route_class;
  };
  using Variant = std::variant<CustomCa, ExplicitTls, InvalidProxyConfig>;

  explicit ClientBuildError(Variant variant) : variant_(std::move(variant)) {}
  const Variant& variant() const { return variant_; }

  std::string message() const override;
  std::string debug() const override;
  const ErrorObject* cause() const override;

 private:
  Variant variant_;
};

class ClientRouteError final : public ErrorObject {
 public:
  struct Resolve {
    IoError error;
  };
  struct Build {
    ClientBuildError error;
  };
  struct BuildTask {
    std::shared_ptr<const ErrorObject> failure;  // the task's failure
  };
  using Variant = std::variant<Resolve, Build, BuildTask>;

  explicit ClientRouteError(Variant variant) : variant_(std::move(variant)) {}
  const Variant& variant() const { return variant_; }

  std::string message() const override;
  std::string debug() const override;
  const ErrorObject* cause() const override;

 private:
  Variant variant_;
};

class RouteAwareRequestError final : public ErrorObject {
 public:
  struct Policy {
    NetworkPolicyError error;
  };
  struct Request {
    TransportError error;
  };
  struct Route {
    ClientRouteError error;
  };
  struct Build {
    std::string text;
  };
  struct UnsupportedRedirectScheme {
    std::string scheme;
  };
  struct TooManyRedirects {};
  struct Timeout {};
  using Variant = std::variant<Policy, Request, Route, Build, UnsupportedRedirectScheme, TooManyRedirects, Timeout>;

  // Deliberately implicit from each variant: `return RouteAwareRequestError::Timeout{};`
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  RouteAwareRequestError(V&& variant) : variant_(std::forward<V>(variant)) {}
  const Variant& variant() const { return variant_; }

  std::string message() const override;
  std::string debug() const override;
  const ErrorObject* cause() const override;

 private:
  Variant variant_;
};

}  // namespace tarvo::http_client
