#include "desktop/tests/commands/workspace/stalled_realpath.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

struct Stall {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> folder;  // none: nothing stalls
  bool entered = false;
};

Stall& stall() {
  static Stall state;
  return state;
}

bool under(std::string_view path, std::string_view folder) {
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Waits while `path` lies under the stalled folder.
void wait_if_stalled(const char* path) {
  Stall& state = stall();
  std::unique_lock lock(state.mutex);
  if (path == nullptr || !state.folder || !under(path, *state.folder)) return;
  state.entered = true;
  state.changed.notify_all();
  state.changed.wait(lock, [&] { return !state.folder; });
}

}  // namespace

StalledRealpath::StalledRealpath(const std::filesystem::path& folder) {
  std::lock_guard lock(stall().mutex);
  stall().folder = folder.string();
  stall().entered = false;
}

StalledRealpath::~StalledRealpath() { release(); }

bool StalledRealpath::wait_until_entered() {
  std::unique_lock lock(stall().mutex);
  return stall().changed.wait_for(lock, kPatience, [] { return stall().entered; });
}

void StalledRealpath::release() {
  std::lock_guard lock(stall().mutex);
  stall().folder.reset();
  stall().changed.notify_all();
}

}  // namespace tarvo::desktop::testing

// Takes the C library's place in the test program; the next definition (the
// sanitizer's or the C library's own) does the resolving.
extern "C" char* realpath(const char* __restrict path, char* __restrict resolved) noexcept {
  using Realpath = char* (*)(const char*, char*);
  static const auto next = reinterpret_cast<Realpath>(::dlsym(RTLD_NEXT, "realpath"));
  tarvo::desktop::testing::wait_if_stalled(path);
  return next(path, resolved);
}

// A path is resolved by opening it as well (the kernel's name of the open
// entry): on a stalled mount that lookup hangs just the same.
namespace {

using Open = int (*)(const char*, int, ...);

int open_after_stall(Open next, const char* path, int flags, va_list arguments) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = static_cast<mode_t>(va_arg(arguments, int));
  tarvo::desktop::testing::wait_if_stalled(path);
  return next(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const auto next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_after_stall(next, path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open64"));
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_after_stall(next, path, flags, arguments);
  va_end(arguments);
  return fd;
}
