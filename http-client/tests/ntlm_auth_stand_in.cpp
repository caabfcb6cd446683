// A stand-in for winbind's ntlm_auth helper in its client mode, the way
// libcurl runs it for NTLM single sign-on:
//
//   ntlm_auth --helper-protocol ntlmssp-client-1 --use-cached-creds --username <user> [--domain <domain>]
//
// "YR" on its input gets "YR <negotiate message>"; "TT <challenge>" gets
// "KK <authenticate message>" for the user and domain it was started with,
// its proof made with the secret in TARVO_NTLM_STAND_IN_SECRET (the
// domain's cached credentials, in this test's terms); anything else "BH".
// Without a domain it answers "BH" as a machine outside a domain would.

#include "tests/support/ntlm_messages.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  using namespace tarvo::testing;
  std::string user;
  std::string domain;
  bool client_protocol = false;
  bool cached = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--helper-protocol" && i + 1 < argc) client_protocol = std::string_view(argv[++i]) == "ntlmssp-client-1";
    if (argument == "--use-cached-creds") cached = true;
    if (argument == "--username" && i + 1 < argc) user = argv[++i];
    if (argument == "--domain" && i + 1 < argc) domain = argv[++i];
  }
  const char* secret = std::getenv("TARVO_NTLM_STAND_IN_SECRET");
  if (!client_protocol || !cached || user.empty() || secret == nullptr) return 2;
  std::cout.setf(std::ios::unitbuf);
  for (std::string line; std::getline(std::cin, line);) {
    if (domain.empty()) {
      std::cout << "BH no domain to sign in to\n";
    } else if (line == "YR" || line.starts_with("YR ")) {
      std::cout << "YR " << base64_encode_bytes(ntlm_negotiate_message()) << "\n";
    } else if (line.starts_with("TT ")) {
      const auto message = base64_decode_bytes(line.substr(3));
      const auto challenge = message ? parse_ntlm_challenge(*message) : std::nullopt;
      if (!challenge) {
        std::cout << "BH not a challenge\n";
        continue;
      }
      const NtlmAuthenticate answer{domain, user, ntlm_stand_in_proof(secret, *challenge, user, domain)};
      std::cout << "KK " << base64_encode_bytes(ntlm_authenticate_message(answer)) << "\n";
    } else {
      std::cout << "BH unknown request\n";
    }
  }
  return 0;
}
