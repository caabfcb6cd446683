#pragma once

// Named worker threads with a chosen stack size.
//
// std::jthread cannot set a stack size, and some workers need more than the
// default (deep recursion in parsers, large buffers on the stack), so this
// starts the thread through pthreads and hands back a handle with jthread's
// stop/join/detach behaviour. The name shows in debuggers, `top -H` and
// crash reports; the system keeps only its first 15 bytes.

#include <tl/expected.hpp>

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvo::common {

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Like std::jthread: asks the thread to stop and waits for it.
  ~NamedThread();

  bool joinable() const { return joinable_; }
  void join();
  // The thread runs on by itself; stop requests can no longer be made here.
  void detach();
  bool request_stop() { return stop_.request_stop(); }
  std::stop_source get_stop_source() const { return stop_; }
  const std::string& name() const { return name_; }

 private:
  friend tl::expected<NamedThread, std::string> start_thread(std::string, size_t, bool,
                                                             std::function<void(std::stop_token)>);

  pthread_t handle_{};
  bool joinable_ = false;
  std::stop_source stop_{std::nostopstate};
  std::string name_;
};

// Starts `body` on a new thread named `name` with at least `stack_size` bytes
// of stack (0: the system default). The body gets a token that
// request_stop() signals. Fails with the system's error text.
tl::expected<NamedThread, std::string> spawn_thread(std::string name, size_t stack_size,
                                                    std::function<void(std::stop_token)> body);

// Like spawn_thread, for a long piece of work that the starting thread
// takes the outcome of later, such as a digest a program starts on its
// first line: the thread begins on another processor than the starting
// thread's where the process may use one, instead of waiting behind the
// starting thread on its processor until the system moves one of them.
// Once begun it may run wherever the process may.
tl::expected<NamedThread, std::string> spawn_thread_beside(std::string name,
                                                           std::function<void(std::stop_token)> body);

// The longest prefix of `name` that fits the system's 15-byte thread names,
// cut between UTF-8 characters.
std::string thread_name_prefix(std::string_view name);

}  // namespace tarvo::common
