#pragma once

// The parts of a desktop session the program's tray needs, for tests on a
// private X server: a private D-Bus session bus and a StatusNotifierWatcher
// on it that accepts every tray item, the way a desktop's panel does. Without
// a watcher the tray library falls back to an XEmbed icon window of its own.

#include <tl/expected.hpp>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::desktop::test {

// A dbus-daemon of its own, listening in a private folder; stopped with the
// object.
class SessionBus {
 public:
  static tl::expected<SessionBus, std::string> start(const std::filesystem::path& folder);

  SessionBus(SessionBus&& other) noexcept;
  SessionBus& operator=(SessionBus&&) = delete;
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus();

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  SessionBus(pid_t pid, std::string address) : pid_(pid), address_(std::move(address)) {}

  pid_t pid_ = -1;
  std::string address_{};
};

// Owns "org.kde.StatusNotifierWatcher" on the session bus at `address`.
// Its calls are answered on the calling thread's thread-default main context
// (the global default one unless pushed otherwise): start it on the thread
// that runs that context's loop, before the loop runs; start() waits until
// the name is owned.
class TrayHost {
 public:
  static tl::expected<std::unique_ptr<TrayHost>, std::string> start(const std::string& address);
  ~TrayHost();

  // The services of the items registered so far; any thread.
  std::vector<std::string> items() const;

  struct State;

 private:
  explicit TrayHost(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A tray host with a loop of its own on a thread of its own, for a program
// that runs in another process.
class TrayHostThread {
 public:
  static tl::expected<std::unique_ptr<TrayHostThread>, std::string> start(const std::string& address);
  ~TrayHostThread();

  // The services of the items registered so far; any thread.
  std::vector<std::string> items() const;

  struct State;

 private:
  explicit TrayHostThread(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Clicks the entry labelled `label` in the menu of the tray item `item` (as
// a watcher lists it: a bus name, or a bus name and its object path) over
// the session bus at `address`, the way a panel does when the user picks
// it: the item's Menu property names the menu, whose layout gives the
// entry's id, and a "clicked" event goes to that id.
tl::expected<void, std::string> click_tray_menu_entry(const std::string& address, const std::string& item,
                                                      const std::string& label);

}  // namespace tarvo::desktop::test
