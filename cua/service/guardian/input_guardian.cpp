#include "cua/service/guardian/input_guardian.hpp"

#include "platform/desktop/input_record.hpp"
#include "platform/fd_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvo::cua::service {
namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(10);

constexpr std::size_t kSecretLimit = 128;

bool write_report(std::uint64_t count, std::uint64_t marker) {
  std::array<char, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<char>((count >> (8 * i)) & 0xff);
    bytes[8 + i] = static_cast<char>((marker >> (8 * i)) & 0xff);
  }
  return platform::write_all(STDOUT_FILENO, bytes.data(), bytes.size()).has_value();
}

// The first line of the input: the markers' secret; none when the input
// ends (or runs on) before a line does.
std::optional<std::string> read_secret() {
  std::string secret;
  char byte;
  while (secret.size() <= kSecretLimit) {
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    if (byte == '\n') return secret.empty() ? std::nullopt : std::optional<std::string>(std::move(secret));
    secret += byte;
  }
  return std::nullopt;
}

// The keys whose auto-repeat the service turned off and has not given
// back, from its notes until the input ends.
struct RepeatNotes {
  std::mutex mutex;
  std::array<bool, 256> off{};

  void read_until_input_end() {
    std::array<char, 2> note{};
    while (platform::read_exact(STDIN_FILENO, note.data(), note.size())) {
      const auto code = static_cast<unsigned char>(note[1]);
      std::lock_guard lock(mutex);
      if (note[0] == kRepeatOff) off[code] = true;
      if (note[0] == kRepeatBack) off[code] = false;
    }
  }

  void give_back() {
    std::lock_guard lock(mutex);
    if (std::find(off.begin(), off.end(), true) == off.end()) return;
    auto x = platform::XTestInput::open();
    if (!x) return;
    for (unsigned code = 0; code < off.size(); ++code) {
      if (off[code]) (*x)->set_key_repeats(code, true);
    }
    (*x)->sync();
  }
};

// Keys and buttons as the service pressed them and as the user holds them.
struct HeldTable {
  std::mutex mutex;
  platform::HeldInput injected;
  platform::HeldInput physical;

  void record(const platform::RecordedInput& input) {
    using Kind = platform::RecordedInput::Kind;
    if (input.kind == Kind::kMotion || input.kind == Kind::kMarker) return;
    const bool down = input.kind == Kind::kKeyDown || input.kind == Kind::kButtonDown;
    const bool key = input.kind == Kind::kKeyDown || input.kind == Kind::kKeyUp;
    platform::HeldInput& row = input.injected ? injected : physical;
    std::lock_guard lock(mutex);
    if (key) {
      row.keys[input.code] = down;
    } else if (input.code < row.buttons.size()) {
      row.buttons[input.code] = down;
    }
  }

  // What the service left pressed and the user does not hold.
  platform::HeldInput left_by_service() {
    std::lock_guard lock(mutex);
    platform::HeldInput release;
    for (std::size_t i = 0; i < release.keys.size(); ++i) release.keys[i] = injected.keys[i] && !physical.keys[i];
    for (std::size_t i = 0; i < release.buttons.size(); ++i) {
      release.buttons[i] = injected.buttons[i] && !physical.buttons[i];
    }
    return release;
  }
};

}  // namespace

tl::expected<void, std::string> run_input_guardian() {
  const auto secret = read_secret();
  // An input that ends before its secret is a stop before the start.
  if (!secret) return {};
  auto record = platform::InputRecord::open(std::string(kGuardianMarkerPrefix) + *secret);
  if (!record) return tl::unexpected(record.error());
  HeldTable table;
  // What the user already holds is theirs, whoever pressed it first.
  table.physical = (*record)->held_now();

  std::atomic<std::uint64_t> user_activity{0};
  std::atomic<bool> stop{false};

  RepeatNotes repeats;
  std::thread watcher([&] {
    repeats.read_until_input_end();
    stop.store(true);
    (*record)->stop();
  });
  // The first report goes out once the server records: the service takes
  // it as the sign that from then on the user's input is seen.
  std::mutex report_mutex;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> written;
  std::atomic<std::uint64_t> latest_marker{0};
  std::atomic<bool> write_failed{false};
  auto report = [&] {
    std::lock_guard lock(report_mutex);
    const std::pair now{user_activity.load(), latest_marker.load()};
    if (written == now) return;
    if (!write_report(now.first, now.second)) {
      write_failed.store(true);
      return;
    }
    written = now;
  };
  std::atomic<bool> started{false};
  std::thread reporter([&] {
    while (!stop.load() && !write_failed.load()) {
      if (started.load()) report();
      std::this_thread::sleep_for(kReportInterval);
    }
  });

  auto ran = (*record)->run(
      [&](const platform::RecordedInput& input) {
        if (input.kind == platform::RecordedInput::Kind::kMarker) {
          // Every event before the marker is counted: the service waits for
          // this report to know the count is current.
          latest_marker.store(input.marker);
          if (started.load()) report();
          return;
        }
        if (!input.injected) user_activity.fetch_add(1);
        table.record(input);
      },
      [&] {
        report();
        started.store(true);
      });
  stop.store(true);
  watcher.join();
  reporter.join();
  (*record)->release(table.left_by_service());
  repeats.give_back();
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

}  // namespace tarvo::cua::service
