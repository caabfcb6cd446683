#pragma once

// The HTTP client of one chat turn: libcurl's multi interface driven by the
// turn's own thread. Nothing runs in the background; a transfer makes
// progress only while the turn's thread waits on it (or on another transfer
// of the same client), and every wait looks at the turn's stop token at least
// every 25 ms, so a stop ends the wait even while the server is silent.
//
//   auto client = TurnHttpClient::create(std::chrono::seconds(900));
//   auto transfer = (*client)->start({.method = "GET", .url = url, .headers = headers});
//   auto head = transfer->wait_head(stop);                 // status and headers
//   while (auto chunk = transfer->next_chunk(stop)) {      // body chunks
//     if (!*chunk) break;                                  // end of the body
//   }
//
// Settings shared by every transfer: https only, TLS 1.3 at least, no
// redirects (a 3xx comes back as it is), 60 s to connect (TCP and TLS), and a
// read timeout that bounds every wait for data from the server and restarts
// with each byte received, so a stream that keeps sending can run for any
// length of time. A transfer may add a limit on the whole exchange and a cap
// on its body; a body is held to at most one byte past its cap.
//
// Connections are pooled by the client and reused by its later requests. A
// client dropped at the end of a turn leaves its connections to the next
// client whose first request has the same origin, address, proxy settings and
// credentials, for a few minutes at most; a client that mixed those keeps its
// connections to itself. Dropping a Transfer abandons it: an unsent request
// sends nothing, one in flight is cut off on its connection, and one whose
// body's end has already arrived is completed first, keeping its connection.
//
// One thread at a time uses a client and its transfers.

#include "account/http_transport.hpp"
#include "assistant/http/http_client_error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tarvo::assistant {

inline constexpr std::chrono::seconds kConnectTimeout{60};
// The longest a wait goes without looking at the stop token.
inline constexpr std::chrono::milliseconds kStopCheckPeriod{25};

struct HttpHead {
  std::uint16_t status = 0;
  account::HttpHeaders headers{};  // in arrival order, names as the server wrote them
};

struct TransferRequest {
  std::string method = "GET";
  std::string url{};
  account::HttpHeaders headers{};
  std::optional<std::string> body{};  // a POST without one sends an empty body
  // Limit on the whole exchange, from connecting to the last byte of the body.
  std::optional<std::chrono::milliseconds> total_timeout{};
  // Largest body accepted; more ends the transfer with a body error.
  std::optional<std::size_t> body_limit{};
};

// Why a wait ended without what it waited for.
struct WaitStop {
  enum class Kind {
    kCancelled,  // the stop token was seen set
    kDeadline,   // the caller's deadline passed first
    kFailed,     // the exchange failed: `error` says how
  };
  Kind kind = Kind::kFailed;
  HttpClientError error{};
};

class Transfer;

class TurnHttpClient : public std::enable_shared_from_this<TurnHttpClient> {
 public:
  // Fails when libcurl cannot be set up in this process or refuses the
  // client's settings.
  static tl::expected<std::shared_ptr<TurnHttpClient>, HttpClientError> create(
      std::chrono::nanoseconds read_timeout);

  ~TurnHttpClient();
  TurnHttpClient(const TurnHttpClient&) = delete;
  TurnHttpClient& operator=(const TurnHttpClient&) = delete;

  // Prepares the transfer; nothing is sent until a wait drives it. A request
  // the client cannot make (a header with a line break, an option libcurl
  // refuses) fails here with a build error.
  tl::expected<Transfer, HttpClientError> start(TransferRequest request);

  std::chrono::nanoseconds read_timeout() const { return read_timeout_; }

  struct Engine;

 private:
  friend class Transfer;
  TurnHttpClient(std::unique_ptr<Engine> engine, std::chrono::nanoseconds read_timeout);

  std::unique_ptr<Engine> engine_;
  std::chrono::nanoseconds read_timeout_;
};

class Transfer {
 public:
  Transfer();
  Transfer(Transfer&& other) noexcept;
  Transfer& operator=(Transfer&& other) noexcept;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Drives the client until this transfer's response head (of any status)
  // has arrived, or `deadline` passes (kDeadline: the transfer goes on and
  // may be waited for again). Looks at `stop` before sending anything.
  tl::expected<HttpHead, WaitStop> wait_head(
      const std::stop_token& stop, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // The next chunk of the body, or std::nullopt at its end. A chunk already
  // received is handed out without waiting; otherwise the client is driven
  // until one arrives, the body ends or fails, or `deadline` passes. Looks at
  // `stop` first, every time.
  tl::expected<std::optional<std::string>, WaitStop> next_chunk(
      const std::stop_token& stop, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // The rest of the body, whole.
  tl::expected<std::string, WaitStop> read_to_end(const std::stop_token& stop);

  struct State;

 private:
  friend class TurnHttpClient;
  Transfer(std::shared_ptr<TurnHttpClient> client, std::unique_ptr<State> state);
  void abandon();

  std::shared_ptr<TurnHttpClient> client_;
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::assistant
