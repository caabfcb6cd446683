#include "platform/files/model_state.hpp"

#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "platform/session/known_folders.hpp"

#include <unistd.h>

#include <map>
#include <mutex>

namespace tarvo::platform {
namespace {

constexpr std::size_t kModelStateLimit = 16 << 20;

// The last state read or written of each file, by its exact text: a batch
// of changes (a grant to each of many roots) reads the same file for every
// one, and parsing it again each time costs the square of the batch. The
// bytes are read every time, so another process's change is always seen.
struct ParsedState {
  std::string text;
  nlohmann::json state;
};

std::mutex parsed_mutex;
std::map<std::filesystem::path, ParsedState> parsed_states;

void remember(const std::filesystem::path& file, std::string text, const nlohmann::json& state) {
  const std::lock_guard lock(parsed_mutex);
  parsed_states[file] = {std::move(text), state};
}

}  // namespace

std::optional<std::filesystem::path> machine_model_folder() {
  if (::geteuid() == 0) return std::filesystem::path("/var/lib/tarvo-shell");
  auto state = known_folder(KnownFolder::LocalAppData);
  if (!state) return std::nullopt;
  return *state / "tarvo-shell";
}

tl::expected<nlohmann::json, std::string> load_model_state(const std::filesystem::path& file,
                                                           const nlohmann::json& empty, const std::string& what) {
  auto text = common::read_regular_file(file, kModelStateLimit);
  if (!text) {
    if (text.error().missing()) return empty;
    return tl::unexpected("the " + what + " " + file.string() + " cannot be read: " + text.error().message);
  }
  {
    const std::lock_guard lock(parsed_mutex);
    const auto known = parsed_states.find(file);
    if (known != parsed_states.end() && known->second.text == *text && known->second.state.type() == empty.type()) {
      return known->second.state;
    }
  }
  nlohmann::json state = nlohmann::json::parse(*text, nullptr, false);
  if (state.is_discarded() || state.type() != empty.type()) {
    return tl::unexpected("the " + what + " " + file.string() + " is damaged");
  }
  remember(file, std::move(*text), state);
  return state;
}

tl::expected<void, std::string> save_model_state(const std::filesystem::path& file, const nlohmann::json& state,
                                                 const std::string& what) {
  if (auto made = create_private_folder(file.parent_path()); !made) {
    return tl::unexpected("the " + what + " folder " + file.parent_path().string() + ": " + made.error().message());
  }
  common::AtomicWriteOptions options;
  options.what = what;
  options.mode = 0600;
  const std::string text = state.dump(2);
  // Many callers save after every check whether or not it changed anything.
  if (common::file_holds_bytes(file, text, options.mode)) return {};
  auto saved = common::replace_file_atomically(file, text, options);
  if (!saved) return tl::unexpected("the " + what + ": " + saved.error());
  remember(file, text, state);
  return {};
}

}  // namespace tarvo::platform
