// The client's errors as a caller sees them: message, diagnostic form and
// the cause a chain walk reaches, for each variant.

#include "http-client/errors/client_errors.hpp"
#include "http-client/errors/text_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarvo::http_client {
namespace {

// The first argument shows up as the name in the debug form: leaf("task 3 panicked") gives
// Leaf("task 3 panicked"), as the build task row below expects.
std::shared_ptr<const ErrorObject> leaf(std::string text) { return std::make_shared<TextError>("Leaf", std::move(text)); }

// The message of this error is "error sending request" and leaves out "broken pipe", so a test can
// tell whether a wrapper exposes the cause or only copies the text.
TransportError transport_with_cause() {
  return TransportError(TransportErrorKind::Request, std::nullopt, leaf("broken pipe"));
}

// The error is made straight from ENOENT without opening a file, so the result does not depend on
// the disk. It yields code 2 and the text "No such file or directory (os error 2)".
CustomCaError missing_file() {
  return CustomCaError(CustomCaError::ReadCaFile{"PARVI_CA_CERTIFICATE", "/nonexistent",
                                                 std::make_shared<IoError>(IoError::from_errno(ENOENT))});
}

// One error with its expected views. The message must match whole, the debug form only at its
// start, which spares rows with deeply nested sources from spelling out the rest. An empty cause
// means that cause() has to be null, not that the check is skipped.
struct Case {
  const char* name;
  RouteAwareRequestError error;
  std::string message;
  std::string debug_prefix;
  std::optional<std::string> cause;  // the first cause's message
};

TEST(ClientErrors, EveryVariantHasItsTextDebugFormAndCause) {
  const std::string hint(kCaOverrideHint);
  // The rows differ in how far a nested error shows. Request and CustomCa let the inner error's
  // cause through, so "broken pipe" and the ENOENT error are reached directly. ExplicitTls wraps
  // the same transport error but puts only its message into its own text and gives a null cause.
  // Resolve and BuildTask do both: the inner text ends their message and is also the message of
  // their cause.
  const std::vector<Case> cases = {
      {"timeout", RouteAwareRequestError::Timeout{}, "route-aware request timed out", "Timeout", std::nullopt},
      {"too many", RouteAwareRequestError::TooManyRedirects{}, "too many redirects", "TooManyRedirects", std::nullopt},
      {"empty build", RouteAwareRequestError::Build{""}, "failed to build route-aware request: ", "Build(\"\")",
       std::nullopt},
      {"ftp redirect", RouteAwareRequestError::UnsupportedRedirectScheme{"ftp"},
       "redirect target uses unsupported URL scheme: ftp", "UnsupportedRedirectScheme(\"ftp\")", std::nullopt},
      {"unavailable", RouteAwareRequestError::Policy{NetworkPolicyError::Unavailable},
       "application network policy is unavailable", "Policy(Unavailable)", std::nullopt},
      {"destination", RouteAwareRequestError::Policy{NetworkPolicyError::Destination},
       "destination denied by application network policy", "Policy(Destination)", std::nullopt},
      {"revoked", RouteAwareRequestError::Policy{NetworkPolicyError::Revoked},
       "application network permission was revoked", "Policy(Revoked)", std::nullopt},
      {"sdk", RouteAwareRequestError::Policy{NetworkPolicyError::UnsupportedTransport},
       "this SDK transport is disabled by application network restrictions", "Policy(UnsupportedTransport)",
       std::nullopt},
      {"request is transparent", RouteAwareRequestError::Request{transport_with_cause()}, "error sending request",
       "Request(TransportError { kind: Request", "broken pipe"},
      {"proxy config", RouteAwareRequestError::Route{ClientRouteError(ClientRouteError::Build{
                           ClientBuildError(ClientBuildError::InvalidProxyConfig{RouteClass::Auth})})},
       "Failed to configure outbound proxy selected for auth",
       "Route(Build(InvalidProxyConfig { route_class: Auth }))", std::nullopt},
      {"explicit TLS hides its cause",
       RouteAwareRequestError::Route{ClientRouteError(
           ClientRouteError::Build{ClientBuildError(ClientBuildError::ExplicitTls{transport_with_cause()})})},
       "Failed to build HTTP client with explicit TLS configuration: error sending request",
       "Route(Build(ExplicitTls(", std::nullopt},
      {"resolve is a link", RouteAwareRequestError::Route{ClientRouteError(ClientRouteError::Resolve{
                                IoError::wrapping(IoErrorKind::Other, leaf("gate closed"))})},
       "failed to resolve the outbound proxy route: gate closed", "Route(Resolve(Custom { kind: Other",
       "gate closed"},
      {"build task", RouteAwareRequestError::Route{ClientRouteError(ClientRouteError::BuildTask{leaf("task 3 panicked")})},
       "HTTP transport construction task failed: task 3 panicked", "Route(BuildTask(Leaf(\"task 3 panicked\")))",
       "task 3 panicked"},
      {"custom CA passes through",
       RouteAwareRequestError::Route{ClientRouteError(
           ClientRouteError::Build{ClientBuildError(ClientBuildError::CustomCa{missing_file()})})},
       "Failed to read CA certificate file /nonexistent selected by PARVI_CA_CERTIFICATE: No such file or directory "
       "(os error 2). " +
           hint,
       "Route(Build(CustomCa(ReadCaFile { source_env: \"PARVI_CA_CERTIFICATE\", path: \"/nonexistent\", source: Os { "
       "code: 2, kind: NotFound",
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.message);
    // The debug text is streamed because a failed starts_with would otherwise report just false.
    EXPECT_TRUE(c.error.debug().starts_with(c.debug_prefix)) << c.error.debug();
    const ErrorObject* cause = c.error.cause();
    if (c.cause) {
      // ASSERT leaves the test on a null cause, so the next line cannot dereference it; the
      // remaining rows are then not run.
      ASSERT_NE(cause, nullptr);
      EXPECT_EQ(cause->message(), *c.cause);
    } else {
      // The streamed part is evaluated only when the expectation fails, that is when cause is not
      // null, so the call on it is valid.
      EXPECT_EQ(cause, nullptr) << cause->message();
    }
  }
}

// Compares the debug form for equality, where the table above accepts anything after the prefix.
// This catches a missing closing bracket or trailing extra text.
TEST(ClientErrors, PayloadFreeAndTextVariantsShowTheirWholeDebugForm) {
  struct Full {
    RouteAwareRequestError error;
    const char* debug;
  };
  // The second row covers escaping: the payload's six characters, a, space, quote, b, quote and
  // line break, become nine between the outer quotes, since both quotes and the line break turn
  // into two-character escapes.
  for (const Full& c : std::vector<Full>{
           {RouteAwareRequestError::Build{""}, "Build(\"\")"},
           {RouteAwareRequestError::Build{"a \"b\"\n"}, "Build(\"a \\\"b\\\"\\n\")"},
           {RouteAwareRequestError::UnsupportedRedirectScheme{"ftp"}, "UnsupportedRedirectScheme(\"ftp\")"},
           {RouteAwareRequestError::Timeout{}, "Timeout"},
           {RouteAwareRequestError::TooManyRedirects{}, "TooManyRedirects"},
           {RouteAwareRequestError::Policy{NetworkPolicyError::Revoked}, "Policy(Revoked)"},
           {RouteAwareRequestError::Route{ClientRouteError(ClientRouteError::Build{
                ClientBuildError(ClientBuildError::InvalidProxyConfig{RouteClass::WebSocket})})},
            "Route(Build(InvalidProxyConfig { route_class: WebSocket }))"},
       }) {
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // An empty payload still leaves the separator, so the message ends in a colon and a space.
  EXPECT_EQ(RouteAwareRequestError(RouteAwareRequestError::Build{""}).message(), "failed to build route-aware request: ");
}

TEST(ClientErrors, TheSixPrefixesAndFixedTextsHaveTheirLengths) {
  // With an empty payload the message is the prefix alone: 36 characters up to the colon and one
  // space make 37.
  EXPECT_EQ(RouteAwareRequestError(RouteAwareRequestError::Build{""}).message().size(), 37u);
  EXPECT_EQ(RouteAwareRequestError(RouteAwareRequestError::UnsupportedRedirectScheme{""}).message().size(), 45u);
  // The other tests build their expected texts from kCaOverrideHint itself, so they would still
  // pass if its wording changed; the length check here is what notices a change of size.
  EXPECT_EQ(std::string(kCaOverrideHint).size(), 156u);
  EXPECT_EQ(network_policy_error_message(NetworkPolicyError::UnsupportedTransport).size(), 66u);
}

// The initialisers give the variable first and the path second, while most of the texts name the
// path first. Two strings of the same type are easily swapped, which these whole-text comparisons
// would show.
TEST(ClientErrors, CustomCaTextsNameThePathAndVariableInTheirOrder) {
  const auto io = std::make_shared<TextError>("Leaf", "bad");
  const std::string hint(kCaOverrideHint);
  EXPECT_EQ(CustomCaError(CustomCaError::InvalidCaFile{"SSL_CERT_FILE", "/a.pem", "no certificates found in PEM file"})
                .message(),
            "Failed to load CA certificates from /a.pem selected by SSL_CERT_FILE: no certificates found in PEM file. " +
                hint);
  // The index is printed as given: 3 becomes #3, with no shift by one.
  EXPECT_EQ(CustomCaError(CustomCaError::RegisterVeloraCertificate{"SSL_CERT_FILE", "/a.pem", 3, io}).message(),
            "Failed to register certificate #3 from /a.pem selected by SSL_CERT_FILE in velora root store: bad. " + hint);
  // Here the variable comes before the path, and the text ends with the cause's message, without
  // the hint.
  EXPECT_EQ(CustomCaError(CustomCaError::BuildClientWithCustomCa{"SSL_CERT_FILE", "/a.pem", io}).message(),
            "Failed to build HTTP client while using CA bundle from SSL_CERT_FILE (/a.pem): bad");
  // The detail of InvalidCaFile is plain text, so there is no error object to return as a cause.
  EXPECT_EQ(CustomCaError(CustomCaError::InvalidCaFile{"X", "/a", "d"}).cause(), nullptr);
  // Compares pointers, so the cause has to be the very object passed in, not a copy with the same
  // message.
  EXPECT_EQ(CustomCaError(CustomCaError::BuildClientWithSystemRoots{io}).cause(), io.get());
}

}  // namespace
}  // namespace tarvo::http_client
