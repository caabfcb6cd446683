/*
 * Gives the nested request failures their texts and links them into a chain of causes. Each class
 * keeps one variant, and message(), debug() and cause() choose their result by the alternative it
 * holds. Outer classes call the same method on the error inside them, so one call descends through
 * the nesting. Cause pointers lead into objects that the queried error keeps alive, so they must
 * not outlive it.
 */
#include "http-client/errors/client_errors.hpp"

#include "common/text/quoted_text.hpp"

#include <fmt/format.h>

namespace tarvo::http_client {
namespace {

// Merges several lambdas into one object with overloaded call operators, so that std::visit can
// pick one by the alternative's type. An alternative that no lambda accepts fails to compile, so a
// new one needs a lambda in each visit.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// The view points at a string literal and stays valid for the whole run. With no default label, a
// compiler that checks enum switches can report an enumerator without a case; a value outside the
// enum gets the last return.
std::string_view route_class_name(RouteClass route_class) {
  switch (route_class) {
    case RouteClass::Auth: return "Auth";
    case RouteClass::Api: return "Api";
    case RouteClass::WebSocket: return "WebSocket";
    case RouteClass::Other: break;
  }
  return "Other";
}

// Labels for message(), while debug() takes route_class_name.
std::string_view route_class_short_name(RouteClass route_class) {
  switch (route_class) {
    case RouteClass::Auth: return "auth";
    case RouteClass::Api: return "api";
    case RouteClass::WebSocket: return "wss";
    case RouteClass::Other: break;
  }
  return "other";
}

std::string_view network_policy_error_message(NetworkPolicyError error) {
  switch (error) {
    case NetworkPolicyError::Unavailable: return "application network policy is unavailable";
    case NetworkPolicyError::Destination: return "destination denied by application network policy";
    case NetworkPolicyError::Revoked: return "application network permission was revoked";
    case NetworkPolicyError::UnsupportedTransport: break;
  }
  return "this SDK transport is disabled by application network restrictions";
}

std::string_view network_policy_error_name(NetworkPolicyError error) {
  switch (error) {
    case NetworkPolicyError::Unavailable: return "Unavailable";
    case NetworkPolicyError::Destination: return "Destination";
    case NetworkPolicyError::Revoked: return "Revoked";
    case NetworkPolicyError::UnsupportedTransport: break;
  }
  return "UnsupportedTransport";
}

// ClientBuildError

std::string ClientBuildError::message() const {
  // CustomCa passes its payload's message on unchanged and ExplicitTls puts a prefix before it.
  // InvalidProxyConfig holds no text, only the class: Api gives an ending of "selected for api".
  return std::visit(Overload{
                        [](const CustomCa& v) { return v.error.message(); },
                        [](const ExplicitTls& v) {
                          return "Failed to build HTTP client with explicit TLS configuration: " + v.error.message();
                        },
                        [](const InvalidProxyConfig& v) {
                          return "Failed to configure outbound proxy selected for " +
                                 std::string(route_class_short_name(v.route_class));
                        },
                    },
                    variant_);
}

std::string ClientBuildError::debug() const {
  return std::visit(Overload{
                        [](const CustomCa& v) { return fmt::format("CustomCa({})", v.error.debug()); },
                        [](const ExplicitTls& v) { return fmt::format("ExplicitTls({})", v.error.debug()); },
                        [](const InvalidProxyConfig& v) {
                          // fmt prints a doubled brace as a single one, so Auth yields
                          // "InvalidProxyConfig { route_class: Auth }".
                          return fmt::format("InvalidProxyConfig {{ route_class: {} }}",
                                             route_class_name(v.route_class));
                        },
                    },
                    variant_);
}

// CustomCa already shows its payload's message, so the chain goes on with the payload's cause;
// returning the payload itself would repeat that text. The other two alternatives end the chain.
const ErrorObject* ClientBuildError::cause() const {
  if (const auto* custom = std::get_if<CustomCa>(&variant_)) return custom->error.cause();
  return nullptr;
}

// ClientRouteError

std::string ClientRouteError::message() const {
  return std::visit(Overload{
                        [](const Resolve& v) { return "failed to resolve the outbound proxy route: " + v.error.message(); },
                        [](const Build& v) { return v.error.message(); },
                        [](const BuildTask& v) {
                          // A null failure is allowed: the text then ends after the colon, and
                          // debug() prints "BuildTask(None)".
                          return "HTTP transport construction task failed: " +
                                 (v.failure ? v.failure->message() : std::string());
                        },
                    },
                    variant_);
}

std::string ClientRouteError::debug() const {
  return std::visit(Overload{
                        [](const Resolve& v) { return fmt::format("Resolve({})", v.error.debug()); },
                        [](const Build& v) { return fmt::format("Build({})", v.error.debug()); },
                        [](const BuildTask& v) {
                          return fmt::format("BuildTask({})", v.failure ? v.failure->debug() : "None");
                        },
                    },
                    variant_);
}

const ErrorObject* ClientRouteError::cause() const {
  // std::visit needs the same return type from each lambda, hence the explicit one: &v.error alone
  // would be a pointer to IoError. That pointer aims into variant_ and is valid only as long as
  // this object.
  return std::visit(Overload{
                        [](const Resolve& v) -> const ErrorObject* { return &v.error; },
                        [](const Build& v) -> const ErrorObject* { return v.error.cause(); },
                        [](const BuildTask& v) -> const ErrorObject* { return v.failure.get(); },
                    },
                    variant_);
}

// RouteAwareRequestError

std::string RouteAwareRequestError::message() const {
  // The literals and views are wrapped in std::string because std::visit accepts only one return
  // type.
  return std::visit(
      Overload{
          [](const Policy& v) { return std::string(network_policy_error_message(v.error)); },
          [](const Request& v) { return v.error.message(); },
          [](const Route& v) { return v.error.message(); },
          [](const Build& v) { return "failed to build route-aware request: " + v.text; },
          [](const UnsupportedRedirectScheme& v) { return "redirect target uses unsupported URL scheme: " + v.scheme; },
          [](const TooManyRedirects&) { return std::string("too many redirects"); },
          [](const Timeout&) { return std::string("route-aware request timed out"); },
      },
      variant_);
}

std::string RouteAwareRequestError::debug() const {
  // A Route around a Build around an InvalidProxyConfig for Api prints
  // "Route(Build(InvalidProxyConfig { route_class: Api }))", whereas message() gives only the
  // innermost text.
  return std::visit(
      Overload{
          [](const Policy& v) { return fmt::format("Policy({})", network_policy_error_name(v.error)); },
          [](const Request& v) { return fmt::format("Request({})", v.error.debug()); },
          [](const Route& v) { return fmt::format("Route({})", v.error.debug()); },
          [](const Build& v) { return fmt::format("Build({})", common::quoted_text(v.text)); },
          [](const UnsupportedRedirectScheme& v) {
            return fmt::format("UnsupportedRedirectScheme({})", common::quoted_text(v.scheme));
          },
          [](const TooManyRedirects&) { return std::string("TooManyRedirects"); },
          [](const Timeout&) { return std::string("Timeout"); },
      },
      variant_);
}

const ErrorObject* RouteAwareRequestError::cause() const {
  // Request and Route borrow their payload's message, so the walk starts one level deeper. A
  // Request made from TransportError::builder with detail "x" has the message "builder error", and
  // cause_messages then returns just "x".
  if (const auto* request = std::get_if<Request>(&variant_)) return request->error.cause();
  if (const auto* route = std::get_if<Route>(&variant_)) return route->error.cause();
  return nullptr;
}

}  // namespace tarvo::http_client
