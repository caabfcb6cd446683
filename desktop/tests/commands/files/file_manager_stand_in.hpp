#pragma once

// A file manager on a test's session bus that owns
// "org.freedesktop.FileManager1" and takes every call without ever
// answering: the desktop's file manager when it hangs.

#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarvo::desktop::test {

class SilentFileManager {
 public:
  // Owns the name on the bus at `address` before it returns.
  static tl::expected<std::unique_ptr<SilentFileManager>, std::string> start(const std::string& address);
  ~SilentFileManager();

  // The methods called on it so far, e.g. "ShowItems file:///tmp/a.txt".
  std::vector<std::string> calls() const;

  struct State;

 private:
  explicit SilentFileManager(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::desktop::test
