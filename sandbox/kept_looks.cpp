/*
 * Holds looks in memory between commands, in one list behind a mutex. A look leaves the list when
 * it is taken and comes back only through a channel, so a key whose look is out has none until it
 * is returned.
 */
#include "sandbox/kept_looks.hpp"

#include "platform/confinement/kept_look_channel.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace tarvo::sandbox {
namespace {

struct Kept {
  std::string key;
  platform::KeptLook look;
};

struct Store {
  std::mutex mutex;
  // The most recently kept first.
  std::list<Kept> looks;
};

Store& store() {
  // Never destroyed: a session's thread may hand a look back during exit.
  static auto* made = new Store();
  return *made;
}

// An older look under the same key goes first, so a key has at most one entry. With a limit of 2,
// keeping A, B and then C drops A from the back.
void keep(const std::string& key, platform::KeptLook look) {
  Store& kept = store();
  std::lock_guard lock(kept.mutex);
  kept.looks.remove_if([&](const Kept& each) { return each.key == key; });
  kept.looks.push_front({key, std::move(look)});
  if (kept.looks.size() > kKeptLooks) kept.looks.pop_back();
}

}  // namespace

std::optional<platform::KeptLook> take_kept_look(const std::string& key) {
  Store& kept = store();
  std::lock_guard lock(kept.mutex);
  const auto found = std::find_if(kept.looks.begin(), kept.looks.end(), [&](const Kept& each) { return each.key == key; });
  if (found == kept.looks.end()) return std::nullopt;
  platform::KeptLook look = std::move(found->look);
  kept.looks.erase(found);
  return look;
}

void keep_returned_look(const std::string& key, platform::OwnedFd channel, bool wait) {
  if (!channel.is_open()) return;
  if (!wait) {
    if (auto look = platform::receive_kept_look(channel.fd(), false)) keep(key, std::move(*look));
    return;
  }
  // The thread is detached, so it owns the channel and a copy of the key; the caller's reference
  // may be gone by the time the look arrives.
  std::thread([key, channel = std::move(channel)] {
    if (auto look = platform::receive_kept_look(channel.fd(), true)) keep(key, std::move(*look));
  }).detach();
}

}  // namespace tarvo::sandbox
