#pragma once

// A loopback HTTPS server that plays the update host for tests: scripted
// answers by path, with a certificate made for the update host by a
// certificate authority of the test's own. The client keeps the update host
// in its URLs (the trust rules need it) and connects it here through
// transport().

#include "desktop/update/update_http.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop::testing {

struct UpdateAnswer {
  int status = 200;
  std::string body{};
  std::string content_type = "application/octet-stream";
  std::optional<std::string> location{};
  // Answer only once release_held() is called (or the server stops).
  bool hold = false;
  // Send this many bytes of the body, then the rest once released.
  std::optional<std::size_t> stall_after{};
};

// A redirect to `target`.
UpdateAnswer redirect_to(std::string target, int status = 302);

class UpdateServer {
 public:
  static tl::expected<std::unique_ptr<UpdateServer>, std::string> start();
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  UpdateTestTransport transport() const;

  // What a GET of `path` answers: the oldest queued answer (used once), else
  // the answer set for it, else 404.
  void queue(std::string path, UpdateAnswer answer);
  void set(std::string path, UpdateAnswer answer);
  // Forgets every answer and every count.
  void reset();
  // Lets every held or stalled answer go on, now and from now on.
  void release_held();

  std::size_t count(std::string_view path) const;
  std::size_t total_count() const;

 private:
  struct State;
  UpdateServer();
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::desktop::testing
