/*
 * Builds the headers of a signed request from plain fields. reference_sign hashes the body, writes
 * the signature base line by line, signs it and returns the headers to send. The parameter text
 * comes from reference_signature_params, which tests also call directly to alter it before signing
 * again. Method and path enter the signature but not the returned headers, so the caller passes
 * them to the check itself.
 */
#pragma once

// A minimal signer for paid requests, written for these tests straight from
// HTTP Message Signatures (RFC 9421) and Digest Fields (RFC 9530), so that
// the stand-in's verifier is judged against something other than itself.

#include "tests/support/message_signature_check.hpp"
#include "tests/support/test_crypto.hpp"

#include <cstdint>
#include <string>

namespace tarvo::testing {

// The defaults describe a complete request except for token and created, which the caller sets.
struct ReferenceRequest {
  std::string method = "POST";
  std::string path = "/v1/responses";
  std::string token;
  std::string body = R"({"model":"tarvo-response","input":"hello"})";
  std::string content_type = "application/json";
  std::string idempotency_key = "tv-1a2b-17f0c3d2e4a5b6c7-0";
  std::string purpose = "general";
  std::int64_t created = 0;
};

// The component list must name the lines of the base in reference_sign in the same order. A
// created of 1700000000 gives expires=1700000300.
inline std::string reference_signature_params(std::int64_t created) {
  return R"(("@method" "@path" "content-type" "content-digest" "idempotency-key" )"
         R"("x-tarvo-purpose" "authorization");created=)" +
         std::to_string(created) + ";expires=" + std::to_string(created + 300) +
         R"(;keyid="tarvo-session";alg="ed25519";tag="tarvo-native-v1")";
}

// The headers of the signed request, names in lower case.
inline HeaderList reference_sign(const ReferenceRequest& request, const TestEd25519Key& key) {
  // The colons mark a byte sequence in a structured header; the raw hash bytes are encoded, not
  // their hex form.
  const std::string digest = "sha-256=:" + base64_encode(sha256(request.body)) + ":";
  const std::string authorization = "Bearer " + request.token;
  const std::string params = reference_signature_params(request.created);
  // Each covered component takes one line, and the last line has no line feed.
  const std::string base = "\"@method\": " + request.method + "\n" +
                           "\"@path\": " + request.path + "\n" +
                           "\"content-type\": " + request.content_type + "\n" +
                           "\"content-digest\": " + digest + "\n" +
                           "\"idempotency-key\": " + request.idempotency_key + "\n" +
                           "\"x-tarvo-purpose\": " + request.purpose + "\n" +
                           "\"authorization\": " + authorization + "\n" +
                           "\"@signature-params\": " + params;
  // x-tarvo-model-protocol is sent but is not in the base, so the signature does not cover it.
  return {
      {"authorization", authorization},
      {"content-digest", digest},
      {"content-type", request.content_type},
      {"idempotency-key", request.idempotency_key},
      {"signature", "tarvo=:" + base64_encode(ed25519_sign(key, base)) + ":"},
      {"signature-input", "tarvo=" + params},
      {"x-tarvo-model-protocol", "roles-v1"},
      {"x-tarvo-purpose", request.purpose},
  };
}

}  // namespace tarvo::testing
