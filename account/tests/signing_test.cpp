#include "account/signing.hpp"

#include "account/request_id.hpp"
#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/text/base64.hpp"
#include "common/url/url.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace tarvo::account {
namespace {

// Spelled out instead of resolved, so the requests match only while the code's own base URL is
// this one.
const std::string kBase = "https://api.tarvo.app/v1";

// Returns an owned copy, which stays valid when the header list changes, and keeps a missing
// header (nullopt) apart from an empty one.
std::optional<std::string> header(const HttpHeaders& headers, std::string_view name) {
  auto value = find_header(headers, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

// A paid request as its callers build it before it is finished.
HttpRequest paid_request(const std::string& token, std::string path = "/responses",
                         std::optional<std::string> body = R"({"model":"tarvo-response","input":"hi"})") {
  // The header order matters: a case further down reaches the idempotency key as headers[1].
  // Purpose and digest are left out because finishing the request adds them.
  return HttpRequest{.method = "POST",
                     .url = kBase + path,
                     .headers = {{"Content-Type", "application/json"},
                                 {"Idempotency-Key", new_request_id()},
                                 {"Authorization", "Bearer " + token}},
                     .body = std::move(body)};
}

// A single differing byte in component order, quoting, trimming or parameters makes the
// verification at the end fail. The fixed seed, the creation time 0 and the hash of an empty body
// keep the expected text constant.
TEST(ManagedSignature, SignatureBaseAndParametersAreThoseTheBackendRebuilds) {
  // RFC 8032, test 1.
  const std::array<uint8_t, 32> seed_bytes = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                              0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                              0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  auto key = common::Ed25519KeyPair::from_seed(common::Ed25519Seed(seed_bytes));
  ASSERT_TRUE(key) << key.error();
  auto url = common::Url::parse("https://api.tarvo.app/v1/embeddings");
  ASSERT_TRUE(url);
  HttpHeaders headers = {{"Content-Type", "  application/json\t"},
                         {"Idempotency-Key", "tv-1-2-3"},
                         {"Authorization", "Bearer token-1"}};

  ASSERT_TRUE(sign_managed_request("POST", *url, headers, *key, 0, common::sha256(std::string_view())));

  // The list gives the order in which the components are signed. Both times are absolute seconds,
  // so a signature created at 0 that lasts 300 seconds has expires=300.
  const std::string params =
      R"(("@method" "@path" "content-type" "content-digest" "idempotency-key" "x-tarvo-purpose" "authorization"))"
      R"(;created=0;expires=300;keyid="tarvo-session";alg="ed25519";tag="tarvo-native-v1")";
  // One line per component in the listed order, closed by the parameters without a final newline.
  // The content type appears here without its surrounding blanks.
  const std::string base =
      "\"@method\": POST\n"
      "\"@path\": /v1/embeddings\n"
      "\"content-type\": application/json\n"
      "\"content-digest\": sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:\n"
      "\"idempotency-key\": tv-1-2-3\n"
      "\"x-tarvo-purpose\": general\n"
      "\"authorization\": Bearer token-1\n"
      "\"@signature-params\": " +
      params;
  EXPECT_EQ(header(headers, "content-digest"), "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:");
  EXPECT_EQ(header(headers, "x-tarvo-purpose"), "general");
  // Trimming applies to the signed text only. The header itself keeps its spaces and tab.
  EXPECT_EQ(header(headers, "content-type"), "  application/json\t");
  EXPECT_EQ(header(headers, "signature-input"), "tarvo=" + params);

  const std::optional<std::string> signature = header(headers, "signature");
  ASSERT_TRUE(signature);
  ASSERT_TRUE(signature->starts_with("tarvo=:") && signature->ends_with(":")) << *signature;
  // Drops the 7 characters of "tarvo=:" and the closing colon, 8 in all. A signature of 64 bytes
  // is 88 base64 characters, so a header value of 96 leaves exactly those.
  auto raw = common::base64_decode(std::string_view(*signature).substr(7, signature->size() - 8));
  ASSERT_TRUE(raw && raw->size() == common::kEd25519SignatureSize);
  common::Ed25519Signature bytes;
  std::copy(raw->begin(), raw->end(), bytes.begin());
  // Verifies against the hand-built text, so the signing code's own idea of the base is never
  // consulted.
  EXPECT_TRUE(common::ed25519_verify(key->public_key(), base, bytes));
}

class ManagedRequestTest : public StandInTest {
 protected:
  // Finishes and sends `request`; the status the stand-in answered.
  long finish_and_send(HttpRequest request, const std::function<void(HttpRequest&)>& after_signing = {}) {
    auto finished = build_managed_request(std::move(request));
    EXPECT_TRUE(finished) << finished.error();
    // Zero is no HTTP status, so the caller's comparison fails too when finishing or sending went
    // wrong.
    if (!finished) return 0;
    // Runs between signing and sending, so a change made here is not covered by the signature. The
    // default is an empty function, which tests as false and is skipped.
    if (after_signing) after_signing(*finished);
    auto response = send_http(*finished);
    EXPECT_TRUE(response);
    return response ? response->status : 0;
  }
};

TEST_F(ManagedRequestTest, FinishedRequestsPassTheBackendsCheck) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> body;
    HttpHeaders extra_headers;
    std::string signed_purpose;
  };
  // Only the indexing case names a purpose; the others must arrive as "general". The request
  // without a body has to pass as well, signed as an empty one.
  const Case cases[] = {
      {"responses", "/responses", R"({"input":"hi"})", {}, "general"},
      {"embeddings for indexing", "/embeddings", R"({"input":["a"]})", {{"X-Tarvo-Purpose", "indexing"}}, "indexing"},
      {"image edits without a body", "/images/edits", std::nullopt, {}, "general"},
      {"generations with a stale protocol header",
       "/images/generations",
       "{}",
       {{"x-tarvo-model-protocol", "roles-v0"}},
       "general"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round counts its own requests, so those of the round before must go first.
    backend().clear_requests();
    const HeldSession session = hold_session(backend(), Verified::kYes);
    HttpRequest request = paid_request(session.token, c.path, c.body);
    request.headers.insert(request.headers.end(), c.extra_headers.begin(), c.extra_headers.end());

    EXPECT_EQ(finish_and_send(std::move(request)), 200);
    const auto received = backend().all_requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].signature_rejection, std::nullopt);
    EXPECT_EQ(received[0].header("x-tarvo-purpose"), c.signed_purpose);
    // Exactly one means the header is added where it was absent, and that a stale one from the
    // caller does not travel beside the new one.
    EXPECT_EQ(received[0].header_count("x-tarvo-model-protocol"), 1u);
  }
}

TEST_F(ManagedRequestTest, AnyChangeAfterSigningIsRefused) {
  struct Case {
    const char* name;
    std::function<void(HttpRequest&)> change;
  };
  // The flipped bit turns the "m" of "model" into "l", which leaves the body length alone, so only
  // the digest can reveal it. The purpose is matched in lower case because that is how signing
  // adds it, while the idempotency key keeps its caller's spelling.
  const Case cases[] = {
      {"one body byte", [](HttpRequest& r) { (*r.body)[2] ^= 0x01; }},
      {"idempotency key",
       [](HttpRequest& r) {
         for (auto& [name, value] : r.headers) {
           if (name == "Idempotency-Key") value += "0";
         }
       }},
      {"purpose",
       [](HttpRequest& r) {
         for (auto& [name, value] : r.headers) {
           if (name == "x-tarvo-purpose") value = "chat";
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().clear_requests();
    const HeldSession session = hold_session(backend(), Verified::kYes);
    EXPECT_EQ(finish_and_send(paid_request(session.token), c.change), 401);
    const auto received = backend().all_requests();
    ASSERT_EQ(received.size(), 1u);
    // A recorded rejection shows that the 401 came from the signature check and not from an
    // unknown token.
    EXPECT_TRUE(received[0].signature_rejection.has_value());
  }
}

// All four cases end in the same error text, before a request leaves the process.
TEST_F(ManagedRequestTest, OnlyTheCurrentVerifiedSessionWithADeviceKeyMaySign) {
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // holds the session; the token the request carries
  };
  const Case cases[] = {
      {"session from before device keys",
       [&] { return hold_session(backend(), Verified::kYes, DeviceKey::kNone).token; }},
      {"unverified e-mail", [&] { return hold_session(backend(), Verified::kNo).token; }},
      {"token of an earlier sign-in",
       [&] {
         // The second session replaces the first as the held one, so the request carries a real
         // token that is no longer the current one.
         const std::string earlier = hold_session(backend(), Verified::kYes).token;
         hold_session(backend(), Verified::kYes);
         return earlier;
       }},
      {"signed out",
       [&] {
         const std::string token = hold_session(backend(), Verified::kYes).token;
         EXPECT_TRUE(set_account_session(std::nullopt));
         return token;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to run before the request is finished, since it sets up the process state that the token
    // is checked against.
    const std::string token = c.prepare();
    auto finished = build_managed_request(paid_request(token));
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), kSignInForSecureRequests);
  }
  EXPECT_EQ(backend().total_count(), 0u);
}

TEST_F(ManagedRequestTest, OnlyThePaidPathsOfTheBackendAreSigned) {
  const HeldSession session = hold_session(backend(), Verified::kYes);
  struct Case {
    std::string url;
    bool ok;
  };
  // Host case and an explicit port 443 do not change the destination, so the second URL is
  // accepted. A trailing slash, a bare "?" or "#", user information, another port, plain http or
  // another version each make it a different one.
  const Case cases[] = {
      {"https://api.tarvo.app/v1/responses", true},
      {"https://API.tarvo.app:443/v1/embeddings", true},
      {"https://api.tarvo.app/v1/responses/", false},
      {"https://api.tarvo.app/v1/responses?stream=true", false},
      {"https://api.tarvo.app/v1/responses?", false},
      {"https://api.tarvo.app/v1/responses#", false},
      {"https://api.tarvo.app/v1/auth/me", false},
      {"https://api.tarvo.app/v2/responses", false},
      {"https://other.example/v1/responses", false},
      {"https://api.tarvo.app:8443/v1/responses", false},
      {"http://api.tarvo.app/v1/responses", false},
      {"https://user@api.tarvo.app/v1/responses", false},
      {"https://:secret@api.tarvo.app/v1/responses", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Starts from a request that would be accepted, which leaves the URL as the only reason for a
    // refusal.
    HttpRequest request = paid_request(session.token);
    request.url = c.url;
    auto finished = build_managed_request(std::move(request));
    EXPECT_EQ(finished.has_value(), c.ok);
    // error() may be read only when there is no value. A URL accepted by mistake is already
    // reported by the check above.
    if (!c.ok && !finished) {
      EXPECT_EQ(finished.error(), kInvalidManagedDestination);
    }
  }
}

TEST_F(ManagedRequestTest, CoveredHeadersMustBeSingleVisibleText) {
  const HeldSession session = hold_session(backend(), Verified::kYes);
  // The returned function captures the name by value, because the parameter is gone by the time it
  // runs. The comparison is exact, so the name must be spelled as paid_request spells it.
  const auto drop = [](std::string name) {
    return [name](HttpRequest& r) { std::erase_if(r.headers, [&](const auto& h) { return h.first == name; }); };
  };
  struct Case {
    const char* name;
    std::function<void(HttpRequest&)> change;
    std::string_view error;
  };
  // A covered header must occur exactly once whatever its letter case, so a missing key and a
  // doubled one give the same error. The purpose may be absent, since it then defaults, but not
  // doubled.
  const Case cases[] = {
      {"no idempotency key", drop("Idempotency-Key"), kAmbiguousManagedHeader},
      {"no content type", drop("Content-Type"), kAmbiguousManagedHeader},
      {"two idempotency keys", [](HttpRequest& r) { r.headers.emplace_back("idempotency-key", "k2"); },
       kAmbiguousManagedHeader},
      {"two purposes",
       [](HttpRequest& r) {
         r.headers.emplace_back("x-tarvo-purpose", "a");
         r.headers.emplace_back("X-Tarvo-Purpose", "b");
       },
       kAmbiguousManagedHeader},
      {"non-ASCII idempotency key", [](HttpRequest& r) { r.headers[1].second = "cl\xC3\xA9"; },
       kInvalidManagedHeader},
      {"GET", [](HttpRequest& r) { r.method = "GET"; }, kInvalidManagedMethod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = paid_request(session.token);
    c.change(request);
    auto finished = build_managed_request(std::move(request));
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), c.error);
  }
}

// Compares the two ways to finish a request: the builder returns a new one, the other changes the
// caller's in place. Without a body the builder signs an empty one, while the in-place form
// refuses. Both refuse a body one byte over the limit.
TEST_F(ManagedRequestTest, BodiesAreHeldWholeUpToTheLimit) {
  const HeldSession session = hold_session(backend(), Verified::kYes);
  const std::string largest(kManagedBodyLimit, 'b');
  const std::string empty_digest = "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:";
  enum class Form { kBuilder, kInPlace };
  struct Case {
    const char* name;
    Form form;
    std::optional<std::string> body;
    std::string error;  // empty: finished
  };
  const Case cases[] = {
      {"builder, no body", Form::kBuilder, std::nullopt, ""},
      {"in place, no body", Form::kInPlace, std::nullopt, std::string(kManagedBodyUnbounded)},
      {"builder, largest body", Form::kBuilder, largest, ""},
      {"builder, one byte more", Form::kBuilder, largest + "b", std::string(kManagedRequestTooLarge)},
      {"in place, one byte more", Form::kInPlace, largest + "b", std::string(kManagedRequestTooLarge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = paid_request(session.token, "/embeddings", c.body);
    // A default-constructed result means success, so only a failing path has to assign it.
    tl::expected<void, std::string> result;
    if (c.form == Form::kBuilder) {
      auto finished = build_managed_request(std::move(request));
      if (finished) {
        // Moves the finished request back, so the digest check below reads the same variable for
        // both forms.
        request = std::move(*finished);
      } else {
        result = tl::unexpected(finished.error());
      }
    } else {
      result = build_model_request(request);
    }
    // Success becomes an empty text, which lets one comparison cover both finished and refused
    // cases.
    EXPECT_EQ(result ? std::string() : result.error(), c.error);
    if (c.error.empty() && !c.body) {
      // This is the SHA-256 of zero bytes, so a missing body is signed as an empty one and not
      // left without a digest.
      EXPECT_EQ(header(request.headers, "content-digest"), empty_digest);
    }
  }
}

// The builder also accepts the failed result of an earlier step. It answers with its own fixed
// text and drops the original "bad header value".
TEST(ManagedRequestBuilder, AnEarlierBuildingFailureIsNotSigned) {
  auto finished = build_managed_request(tl::unexpected(std::string("bad header value")));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), kCannotEncodeManagedRequest);
}

}  // namespace
}  // namespace tarvo::account
