/*
 * Picks the credential store for the process and implements the one that talks to the desktop
 * keyring through libsecret. The first request without a replacement set tries the keyring, then
 * files under the data folder, then a store that fails every call, and the result is kept for
 * later requests. A replacement takes precedence while it is set and leaves the kept choice
 * untouched. One mutex guards both. Keyring calls block, and their GLib errors are turned into
 * CredentialError values and freed on the way out.
 */
#include "platform/credentials/credentials.hpp"

#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"
#include "platform/session/known_folders.hpp"

#include <libsecret/secret.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tarvo::platform {
namespace {

// Items are found by their target alone, so a second write to a target
// replaces the first whatever user name either carried.
const SecretSchema* credential_schema() {
  // Static, so the pointer handed to libsecret stays valid after the return. With no flags set,
  // the schema's name has to match as well as the target, which keeps out other programs' items
  // with an equal attribute. The null name ends the attribute list.
  static const SecretSchema schema = {
      "app.tarvo.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

// Takes over the error, which must not be null: the message is copied into the result before the
// free, and the caller must not touch the error afterwards.
CredentialError from_gerror(GError* error) {
  CredentialError failure{CredentialErrorKind::Failed, error->code, error->message ? error->message : ""};
  g_error_free(error);
  return failure;
}

CredentialError invalid_target() {
  return CredentialError{CredentialErrorKind::Failed, EINVAL, "credential target is empty or holds a NUL byte"};
}

// libsecret takes the target as a C string, which ends at the first NUL; without this test "a",
// NUL, "b" would reach the same item as "a".
bool usable_target(std::string_view target) {
  return !target.empty() && target.find('\0') == std::string_view::npos;
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Takes over the caller's reference, which the destructor gives back. Copying is deleted because
  // two owners would release that one reference twice.
  explicit SecretServiceStore(SecretService* service) : service_(service) {}
  ~SecretServiceStore() override { g_object_unref(service_); }
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  tl::expected<std::string, CredentialError> read(std::string_view target) override {
    if (!usable_target(target)) return tl::unexpected(invalid_target());
    // A string_view need not end in a NUL, so the target is copied to get a C string.
    const std::string key(target);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "target", key.c_str(), nullptr);
    if (error != nullptr) return tl::unexpected(from_gerror(error));
    // Tested after the error: a null value means an absent item only when no error was reported.
    if (value == nullptr) return tl::unexpected(CredentialError{CredentialErrorKind::NotFound, 0, "no such credential"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    tl::expected<std::string, CredentialError> blob;
    // The bytes belong to the value, so they are copied before it is released, and both outcomes
    // pass through that release. A blob of 2,560 bytes is returned and one of 2,561 is refused.
    // The explicit length keeps NUL bytes inside the blob.
    if (length > kCredentialBlobLimit) {
      blob = tl::unexpected(CredentialError{CredentialErrorKind::TooLarge, EMSGSIZE, "credential blob too large"});
    } else {
      blob = std::string(bytes, length);
    }
    secret_value_unref(value);
    return blob;
  }

  tl::expected<void, CredentialError> write(std::string_view target, std::string_view user_name,
                                            std::string_view blob) override {
    if (!usable_target(target)) return tl::unexpected(invalid_target());
    if (blob.size() > kCredentialBlobLimit) {
      return tl::unexpected(CredentialError{CredentialErrorKind::TooLarge, EMSGSIZE, "credential blob too large"});
    }
    const std::string key(target);
    // The user name goes into the label alone, as in "ann (target)", and plays no part in finding
    // the item.
    const std::string label = std::string(user_name) + " (" + key + ")";
    SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                              label.c_str(), value, nullptr, &error, "target",
                                                              key.c_str(), nullptr);
    // Released before the results are looked at, so that the early returns below do not leak it.
    secret_value_unref(value);
    if (error != nullptr) return tl::unexpected(from_gerror(error));
    if (!stored) return tl::unexpected(CredentialError{CredentialErrorKind::Failed, 0, "credential not stored"});
    return {};
  }

  tl::expected<void, CredentialError> remove(std::string_view target) override {
    if (!usable_target(target)) return tl::unexpected(invalid_target());
    const std::string key(target);
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(credential_schema(), nullptr, &error, "target", key.c_str(), nullptr);
    if (error != nullptr) return tl::unexpected(from_gerror(error));
    // No error and nothing removed means that no item matched.
    if (!removed) return tl::unexpected(CredentialError{CredentialErrorKind::NotFound, 0, "no such credential"});
    return {};
  }

 private:
  SecretService* service_;  // kept so the connection and its session stay open
};

// Without a bus address GLib would try to launch a bus of its own; a
// keyring is only looked for where a session bus is already running.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A set address is taken as it is, without trying to connect; a dead bus shows up later, when
  // the service is asked for.
  if (address != nullptr && *address != '\0') return true;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr || *runtime_dir == '\0') return false;
  // With an error code, a folder that cannot be examined counts as having no bus instead of
  // throwing.
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", ignored);
}

// Stands in when there is neither a keyring nor a data folder to keep files
// in: every operation fails, so the program runs signed out.
class UnavailableStore final : public CredentialStore {
 public:
  tl::expected<std::string, CredentialError> read(std::string_view) override { return tl::unexpected(error()); }
  tl::expected<void, CredentialError> write(std::string_view, std::string_view, std::string_view) override {
    return tl::unexpected(error());
  }
  tl::expected<void, CredentialError> remove(std::string_view) override { return tl::unexpected(error()); }

 private:
  static CredentialError error() {
    // The kind is Failed in spite of ENOENT, so callers do not mistake the lack of a store for a
    // target that holds nothing.
    return CredentialError{CredentialErrorKind::Failed, ENOENT, "no credential store and no data folder"};
  }
};

// Runs while credential_store() holds the slot's mutex, so nothing called from here may ask for
// the process's store: the mutex is not recursive and the thread would block on itself.
std::shared_ptr<CredentialStore> choose_system_store() {
  const auto log = common::logger("tarvo::platform");
  if (auto keyring = make_secret_service_credential_store()) return keyring;
  const auto data_dir = tarvo_data_dir();
  if (!data_dir) {
    log->warn("No Secret Service and no data folder: saved credentials are unavailable");
    return std::make_shared<UnavailableStore>();
  }
  const std::filesystem::path folder = *data_dir / "credentials";
  log->warn("No Secret Service answers on the session bus; credentials are kept in {}, protected only by file "
            "permissions",
            common::lossy_utf8(folder.native()));
  return make_file_credential_store(folder);
}

// The replacement and the system's store are held apart, so dropping the first brings back the
// second without another search or another warning.
struct StoreSlot {
  std::mutex mutex;
  std::shared_ptr<CredentialStore> chosen;
  std::shared_ptr<CredentialStore> system;
};

StoreSlot& store_slot() {
  // Built on first use, which the language makes thread-safe, so callers do not depend on the
  // order in which globals are set up.
  static StoreSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_credential_store() {
  if (!session_bus_configured()) return nullptr;
  GError* error = nullptr;
  // Opening the session here brings a failure out while another store can still be chosen, rather
  // than at the first read. The reference returned is passed on to the store.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    if (error != nullptr) {
      common::logger("tarvo::platform")->debug("Secret Service unavailable: {}", error->message);
      g_error_free(error);
    }
    return nullptr;
  }
  return std::make_shared<SecretServiceStore>(service);
}

// The lock spans the choice, so two first callers cannot both make one. The shared pointer
// returned keeps a caller's store alive even if it is replaced meanwhile.
std::shared_ptr<CredentialStore> credential_store() {
  StoreSlot& slot = store_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.chosen) return slot.chosen;
  // Chosen once: the first caller may wait for the bus, later ones do not.
  if (!slot.system) slot.system = choose_system_store();
  return slot.system;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  StoreSlot& slot = store_slot();
  std::lock_guard lock(slot.mutex);
  // Stores handed out earlier stay in use by their holders. If this drops the last reference to
  // the former store, its destructor runs under the lock and must not come back here.
  slot.chosen = std::move(store);
}

}  // namespace tarvo::platform
