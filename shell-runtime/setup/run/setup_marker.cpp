/*
 * Makes the setup marker in two phases, so that a filled file stands for a run that reached its
 * end. prepare_setup_marker removes the old file and creates an empty one with its final owner and
 * mode; write_setup_marker later puts the JSON in and syncs it. The PreparedMarker passed between
 * them carries the path and, in "provision-only" mode, the open descriptor as well.
 */
#include "shell-runtime/setup/run/setup_marker.hpp"

#include "common/os_error.hpp"
#include "platform/fd_io.hpp"
#include "shell-runtime/setup/run/setup_log.hpp"
#include "shell-runtime/setup/run/setup_machine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tarvo::shell_runtime {
namespace {

tl::unexpected<SetupError> marker_failure(std::string message) {
  return tl::unexpected(setup_failure(SetupErrorCode::HelperSetupMarkerWriteFailed, std::move(message)));
}

}  // namespace

std::string setup_marker_json(const SetupPayload& payload, const std::string& created_at) {
  // The ordered type writes the keys in the order they are set here.
  nlohmann::ordered_json marker;
  marker["version"] = kSetupVersion;
  marker["offline_username"] = payload.offline_username;
  marker["online_username"] = payload.online_username;
  marker["created_at"] = created_at;
  marker["proxy_ports"] = payload.proxy_ports;
  marker["allow_local_binding"] = payload.allow_local_binding;
  // Both lists are written empty, whatever roots the payload names.
  marker["read_roots"] = nlohmann::ordered_json::array();
  marker["write_roots"] = nlohmann::ordered_json::array();
  return marker.dump(2);
}

tl::expected<PreparedMarker, SetupError> prepare_setup_marker(const SetupPayload& payload,
                                                              platform::AccountStore& accounts) {
  PreparedMarker marker{std::filesystem::path(payload.parvi_home) / ".sandbox" / "setup_marker.json", std::nullopt};
  const std::string path = marker.path.string();
  // No old marker is the normal first run. The removal comes before anything else that can fail,
  // so no later error leaves a previous run's marker standing, and O_EXCL below needs the name to
  // be free.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return marker_failure("remove setup marker file " + path + " failed: " + common::os_error_text(errno));
  }
  auto sid = accounts.resolve_account_sid(payload.real_user);
  if (!sid) return marker_failure("resolve real user SID for setup marker failed: " + sid.error());
  auto sid_text = platform::sid_to_string(*sid);
  if (!sid_text) return tl::unexpected(SetupError(sid_text.error()));
  // Root and the real user only: mode 0600, and the real user its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return marker_failure("create protected setup marker file " + path + " failed: " + std::to_string(errno));
  }
  platform::OwnedFd file(fd);
  // Only root can give a file away; for any other user the new file already belongs to the caller.
  if (::geteuid() == 0) {
    // posix_id_of_sid also accepts group SIDs, so the prefix is checked again lest a gid be used
    // as a uid. With any other kind of SID root stays the owner.
    if (auto uid = posix_id_of_sid(*sid_text); uid && sid_text->starts_with("S-1-22-1-")) {
      if (::fchown(file.fd(), *uid, static_cast<gid_t>(-1)) != 0) {
        return marker_failure("create setup marker security descriptor failed: " + std::to_string(errno));
      }
    }
  }
  // In the other modes the descriptor closes on return, and write_setup_marker opens the file
  // again by its path.
  if (payload.mode == "provision-only") marker.kept = std::move(file);
  return marker;
}

tl::expected<void, SetupError> write_setup_marker(const SetupPayload& payload, PreparedMarker& marker) {
  const std::string text = setup_marker_json(payload, rfc3339_now());
  const std::string path = marker.path.string();
  std::optional<platform::OwnedFd> file = std::move(marker.kept);
  // Moving from an optional leaves it holding an emptied value, so it is reset to say plainly that
  // no handle is kept.
  marker.kept.reset();
  // There is no O_CREAT on this path: a marker deleted during the run makes the write fail instead
  // of coming back with another owner or mode.
  if (!file) {
    // Opening the existing file keeps its owner and mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return marker_failure("write setup marker file " + path + " failed: " + common::os_error_text(errno));
    file.emplace(fd);
  }
  if (auto written = platform::write_all(file->fd(), text.data(), text.size()); !written) {
    return marker_failure("write setup marker file " + path + " failed: " +
                          common::os_error_text(written.error() == 0 ? EIO : written.error()));
  }
  // The run counts as successful only once the marker's contents have been flushed to disk.
  if (::fsync(file->fd()) != 0) {
    return marker_failure("write setup marker file " + path + " failed: " + common::os_error_text(errno));
  }
  return {};
}

}  // namespace tarvo::shell_runtime
