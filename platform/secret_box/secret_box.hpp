#pragma once

// Secrets that must rest in files, such as the sandbox accounts' passwords,
// sealed with AES-256-GCM (on the processor's AES instructions where it has
// them, otherwise OpenSSL's). The 32-byte key lives in the credential store of
// the user the shell programs run as and is made on the first seal, so any
// of those programs can open what another sealed, and a file copied off the
// machine opens nowhere.
//
// A sealed secret: a format byte (1), the 12-byte nonce, the cipher text and
// the 16-byte tag.

#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <thread>

namespace tarvo::platform {

// The credential the key is kept under.
inline constexpr std::string_view kSecretBoxKeyTarget = "tarvo-shell/secret-box-key";

tl::expected<std::string, std::string> seal_secret(std::string_view plain);
// "the secret does not open with this machine's key" for a sealed secret
// that was changed or sealed under another key.
tl::expected<std::string, std::string> open_secret(std::string_view sealed);

// For a program that opens a secret soon after it starts. Where the
// processor's AES instructions seal and open secrets it does nothing;
// elsewhere it opens OpenSSL and sets the cipher up on a thread of its own,
// so that loading and setting up OpenSSL overlaps what the program does
// first, and going, it waits for that thread.
class SecretBoxPreparation {
 public:
  SecretBoxPreparation();
  SecretBoxPreparation(const SecretBoxPreparation&) = delete;
  SecretBoxPreparation& operator=(const SecretBoxPreparation&) = delete;

 private:
  std::jthread preparing_;
};

}  // namespace tarvo::platform
