#pragma once

// The updater's HTTP client: GET over HTTPS with connection and read time-outs,
// an optional limit on the whole request, a cap on the body checked while it
// arrives, and redirects followed one by one only where the client's policy
// allows them (libcurl never follows one by itself).
//
//   auto body = fetch_update_resource({.url = feed, .accept = "application/json",
//                                      .timeout = 20s, .body_limit = 1 << 20},
//                                     configure_update_client({}), std::nullopt);

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::chrono::milliseconds kUpdateConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kUpdateReadTimeout{90'000};

// Decides whether to follow a redirect to `target` (absolute, serialised)
// after visiting `previous` (the first URL of the request included).
using RedirectPolicy = std::function<bool(std::string_view target, std::span<const std::string> previous)>;

struct UpdateClientSettings {
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // The longest wait for more of an answer, started again after each read.
  std::optional<std::chrono::milliseconds> read_timeout{};
  // Without one, every redirect is refused.
  RedirectPolicy redirect_policy{};
};

// `settings` with the update client's time-outs (10 s to connect, 90 s
// between reads) and update_redirect_policy.
UpdateClientSettings configure_update_client(UpdateClientSettings settings);

// Tests only: the update host must stay in every URL for the trust rules to
// apply, so tests keep it and connect it to a loopback server instead,
// trusting that server's own certificate authority.
struct UpdateTestTransport {
  std::string connect_to{};  // libcurl CONNECT_TO entry: "host:443:127.0.0.1:PORT"
  std::string ca_file{};
};

struct UpdateFetch {
  std::string url{};
  std::string accept{};
  // The whole request, redirects and body included.
  std::optional<std::chrono::milliseconds> timeout{};
  std::size_t body_limit = 0;
  // Called for each piece of the final answer's body as it arrives, with the
  // size the server announced, if it did.
  std::function<void(std::size_t received, std::optional<std::uint64_t> total)> on_chunk{};
};

// The body of a 2xx answer, or why there is none (a transfer error, another
// status, a refused redirect: kUpdateRedirectRejected, a body over the limit).
tl::expected<std::string, std::string> fetch_update_resource(const UpdateFetch& fetch,
                                                             const UpdateClientSettings& client,
                                                             const std::optional<UpdateTestTransport>& test);

}  // namespace tarvo::desktop
