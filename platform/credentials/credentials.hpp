#pragma once

// The user's credential store: small secrets kept by name, outside the
// program's own files where the desktop offers a keyring.
//
// A credential is a "generic" one: a target name, a user name and a blob of
// at most 2,560 bytes. Reading a target that holds nothing is NotFound, which
// callers treat differently from a store that fails.
//
// Where it lives: the Secret Service (the desktop keyring, through libsecret)
// when one answers on the session bus; otherwise one file per target in a
// folder of mode 0700 under the data folder, each file of mode 0600. The
// file store is protected only by file permissions, and says so once in the
// log when it is chosen.
//
//   auto store = platform::credential_store();
//   auto blob = store->read(target);
//   if (!blob && blob.error().kind == CredentialErrorKind::NotFound) ...

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::platform {

// The largest blob a credential holds, in bytes.
inline constexpr std::size_t kCredentialBlobLimit = 2560;

enum class CredentialErrorKind {
  NotFound,  // the target holds no credential
  TooLarge,  // a blob over kCredentialBlobLimit, refused on write and on read
  Failed,    // the store could not do what was asked
};

struct CredentialError {
  CredentialErrorKind kind = CredentialErrorKind::Failed;
  // The store's own error number: errno for the file store, the GLib error
  // code for the Secret Service. Callers show it in decimal.
  int code = 0;
  // The store's description of the failure, for the log. Never holds a blob.
  std::string detail;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The blob saved under `target`.
  virtual tl::expected<std::string, CredentialError> read(std::string_view target) = 0;

  // Saves `blob` under `target`, replacing what was there; a reader sees the
  // old blob or the new one, never a part.
  virtual tl::expected<void, CredentialError> write(std::string_view target, std::string_view user_name,
                                                    std::string_view blob) = 0;

  // Deletes the credential of `target`; NotFound when there was none.
  virtual tl::expected<void, CredentialError> remove(std::string_view target) = 0;
};

// The store this process uses: the one set with set_credential_store(), else
// the system's (chosen once, on first use).
std::shared_ptr<CredentialStore> credential_store();

// Replaces the process's store (tests point it at a file store in a
// temporary folder, or at a store that fails); nullptr returns to the
// system's store.
void set_credential_store(std::shared_ptr<CredentialStore> store);

// One file per target in `folder`, which is created with mode 0700 when
// missing; files are written atomically with mode 0600.
std::shared_ptr<CredentialStore> make_file_credential_store(std::filesystem::path folder);

// The desktop keyring, or nullptr when no Secret Service answers on the
// session bus.
std::shared_ptr<CredentialStore> make_secret_service_credential_store();

}  // namespace tarvo::platform
