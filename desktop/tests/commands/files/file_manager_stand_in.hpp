#pragma once

// A file manager on a test's session bus that owns
// "org.freedesktop.FileManager1" and notes every call: one that never
// answers (the desktop's file manager when it hangs), or one that answers
// each call at once, as a file manager that shows the item does.

#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarvo::desktop::test {

class SilentFileManager {
 public:
  enum class Replies { never, at_once };
  // Owns the name on the bus at `address` before it returns.
  static tl::expected<std::unique_ptr<SilentFileManager>, std::string> start(const std::string& address,
                                                                             Replies replies = Replies::never);
  ~SilentFileManager();

  // The methods called on it so far, e.g. "ShowItems file:///tmp/a.txt".
  std::vector<std::string> calls() const;

  struct State;

 private:
  explicit SilentFileManager(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::desktop::test
