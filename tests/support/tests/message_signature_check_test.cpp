/*
 * Signs a reference request, varies one aspect of it per case and compares the verdict of
 * check_request_signature with the expected one. The table drives the test: each entry's change
 * runs on a freshly signed copy, so one case cannot affect the next. Cases about the signature
 * parameters go through resign_with_params, which signs again over the altered text, while other
 * cases edit the headers, body, target, method, key or clock after signing. A verdict of nullopt
 * means accepted; otherwise it holds the reason, of which a case names a part.
 */
#include "tests/support/message_signature_check.hpp"

#include "tests/support/tests/reference_signer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace tarvo::testing {
namespace {

// The cases below spell out 1700000000 and 1700000300 as text, so this value and those literals
// have to change together.
constexpr std::int64_t kCreated = 1'700'000'000;

// What the check receives for one case. The loop fills in only headers, body and public key, so
// the method and target defaults must equal those of ReferenceRequest.
struct Signed {
  std::string method = "POST";
  std::string target = "/v1/responses";
  HeaderList headers;
  std::string body;
  std::string public_key;
  // Ten seconds after signing, inside the 300 s between created and expires.
  std::int64_t now = kCreated + 10;
};

// Replaces the value of a header that is present; an absent name stays absent. Expects a name at
// most once, since the value is moved into the match.
void set_header(HeaderList& headers, std::string_view name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (key == name) existing = std::move(value);
  }
}

// Names compare byte for byte, so callers pass them in lower case, as reference_sign returns them.
void drop_header(HeaderList& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& header) { return header.first == name; });
}

// Re-signs after changing the signature parameters, so that only the policy
// on those parameters can fail.
void resign_with_params(Signed& s, const TestEd25519Key& key, const ReferenceRequest& request,
                        std::string params) {
  // The first signing supplies the ordinary headers and the content digest; both signature headers
  // are replaced below.
  HeaderList headers = reference_sign(request, key);
  // Method and path are literals here, so the request must keep its defaults for them.
  std::string base = "\"@method\": POST\n\"@path\": /v1/responses\n";
  // Line order is part of what is signed. reference_sign returns its headers sorted by name, so
  // this list sets the order instead.
  for (const char* name : {"content-type", "content-digest", "idempotency-key", "x-tarvo-purpose",
                           "authorization"}) {
    for (const auto& [key_name, value] : headers) {
      if (key_name == name) base += "\"" + key_name + "\": " + value + "\n";
    }
  }
  // The same params text goes into the base and into the header, and the base ends without a line
  // feed; a difference in either breaks the signature.
  base += "\"@signature-params\": " + params;
  set_header(headers, "signature-input", "tarvo=" + params);
  set_header(headers, "signature", "tarvo=:" + base64_encode(ed25519_sign(key, base)) + ":");
  // Replaces the whole list, so a header edit made before this call is lost.
  s.headers = headers;
}

struct Case {
  std::string_view name;
  std::function<void(Signed&, const TestEd25519Key&, const ReferenceRequest&)> change;
  std::optional<std::string_view> rejection;  // part of the reason, or nothing when accepted
};

TEST(MessageSignatureCheck, JudgesSignedRequestsAsTheBackendDoes) {
  const TestEd25519Key key = make_ed25519_key();
  ReferenceRequest request;
  request.token = std::string(43, 't');
  request.created = kCreated;

  const Case cases[] = {
      {"as signed", [](Signed&, auto&, auto&) {}, std::nullopt},
      {"a query is not part of @path",
       [](Signed& s, auto&, auto&) { s.target += "?trace=1"; }, std::nullopt},
      {"covered values are trimmed",
       [](Signed& s, auto&, auto&) { set_header(s.headers, "idempotency-key", "  tv-1a2b-17f0c3d2e4a5b6c7-0\t"); },
       std::nullopt},
      {"a second signature beside ours",
       [](Signed& s, auto&, auto&) {
         // The extra member goes in front, so the check has to find the tarvo entry by its label
         // and not by its position.
         for (auto& [name, value] : s.headers) {
           if (name == "signature-input") value = "other=(\"@method\");created=1, " + value;
           if (name == "signature") value = "other=:AAAA:, " + value;
         }
       },
       std::nullopt},
      {"an empty purpose header, which the server library does not deliver",
       [](Signed& s, const TestEd25519Key& k, const ReferenceRequest& r) {
         // The request is shared by all cases, so a copy is changed.
         ReferenceRequest query = r;
         query.purpose = "";
         s.headers = reference_sign(query, k);
         // The signed base holds this header with an empty value, so acceptance needs an absent
         // purpose to count as empty. In the next case the signed value was "general", and the
         // same absence yields a different base.
         drop_header(s.headers, "x-tarvo-purpose");
       },
       std::nullopt},
      {"a purpose header signed with a value and then left out",
       [](Signed& s, auto&, auto&) { drop_header(s.headers, "x-tarvo-purpose"); }, "does not verify"},
      {"one body byte changed", [](Signed& s, auto&, auto&) { s.body[3] ^= 1; },
       "content-digest does not match"},
      {"a covered header changed",
       [](Signed& s, auto&, auto&) { set_header(s.headers, "x-tarvo-purpose", "indexing"); },
       "does not verify"},
      {"another method", [](Signed& s, auto&, auto&) { s.method = "PUT"; }, "does not verify"},
      {"another path", [](Signed& s, auto&, auto&) { s.target = "/v1/embeddings"; },
       "does not verify"},
      {"another key", [](Signed& s, auto&, auto&) { s.public_key = make_ed25519_key().public_key; },
       "does not verify"},
      {"no signature", [](Signed& s, auto&, auto&) { drop_header(s.headers, "signature"); },
       "signature is missing"},
      {"no signature-input",
       [](Signed& s, auto&, auto&) { drop_header(s.headers, "signature-input"); },
       "signature-input is missing"},
      {"no content-digest", [](Signed& s, auto&, auto&) { drop_header(s.headers, "content-digest"); },
       "content-digest is missing"},
      {"a covered header missing",
       [](Signed& s, auto&, auto&) { drop_header(s.headers, "idempotency-key"); },
       "idempotency-key is missing"},
      {"a digest of another algorithm",
       [](Signed& s, auto&, const ReferenceRequest& r) {
         // The bytes are the body's correct SHA-256 digest under another label, so the refusal
         // comes from the algorithm name alone.
         set_header(s.headers, "content-digest", "sha-512=:" + base64_encode(sha256(r.body)) + ":");
       },
       "no sha-256"},
      {"a signature that is not 64 bytes",
       [](Signed& s, auto&, auto&) { set_header(s.headers, "signature", "tarvo=:AAAA:"); },
       "no 64-byte"},
      {"a signature-input that is not a dictionary",
       [](Signed& s, auto&, auto&) { set_header(s.headers, "signature-input", "tarvo=(\"@method\""); },
       "not a structured dictionary"},
      {"expired", [](Signed& s, auto&, auto&) { s.now = kCreated + 301; }, "expired"},
      {"made in the future", [](Signed& s, auto&, auto&) { s.now = kCreated - 61; }, "future"},
      {"authorization not covered",
       [](Signed& s, const TestEd25519Key& k, const ReferenceRequest& r) {
         resign_with_params(s, k, r,
                            R"(("@method" "@path" "content-type" "content-digest" "idempotency-key" "x-tarvo-purpose");created=1700000000;expires=1700000300;keyid="tarvo-session";alg="ed25519";tag="tarvo-native-v1")");
       },
       "covered components"},
      {"a lifetime other than 300 s",
       [](Signed& s, const TestEd25519Key& k, const ReferenceRequest& r) {
         std::string params = reference_signature_params(kCreated);
         // Only expires contains this number; the lifetime becomes 1700000301 - 1700000000 = 301
         // s.
         params.replace(params.find("1700000300"), 10, "1700000301");
         resign_with_params(s, k, r, params);
       },
       "created + 300"},
      {"a nonce",
       [](Signed& s, const TestEd25519Key& k, const ReferenceRequest& r) {
         resign_with_params(s, k, r, reference_signature_params(kCreated) + R"(;nonce="n")");
       },
       "unexpected signature parameter nonce"},
      {"another key id",
       [](Signed& s, const TestEd25519Key& k, const ReferenceRequest& r) {
         std::string params = reference_signature_params(kCreated);
         params.replace(params.find("tarvo-session"), 13, "other");
         resign_with_params(s, k, r, params);
       },
       "keyid"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Signed s;
    s.headers = reference_sign(request, key);
    s.body = request.body;
    s.public_key = key.public_key;
    // Runs after every field is filled, so a case can override any of them.
    c.change(s, key, request);
    const auto verdict =
        check_request_signature(s.method, s.target, s.headers, s.body, s.public_key, s.now);
    if (!c.rejection) {
      EXPECT_EQ(verdict, std::nullopt);
    } else {
      // Guards the dereference below; a failure here ends the test, and the cases after it do not
      // run.
      ASSERT_TRUE(verdict.has_value());
      EXPECT_NE(verdict->find(*c.rejection), std::string::npos) << *verdict;
    }
  }
}

}  // namespace
}  // namespace tarvo::testing
