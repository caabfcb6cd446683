// The transport on its multi handle, against the loopback stand-in: one
// connection for many requests, concurrent senders on one client, and a
// cancelled request that leaves while the server still holds it.

#include "http-client/client/client_builder.hpp"
#include "tests/support/http_stand_in.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tarvo::http_client {
namespace {

TransportClient client_for(const testing::HttpStandIn& stand_in) {
  std::ifstream in(stand_in.ca_file());
  ClientOptions options;
  options.extra_root_certificate =
      parse_extra_root_certificate(std::string(std::istreambuf_iterator<char>(in), {})).value();
  return build_routed_transport_client(HttpClientFactory{}, options, RouteClass::Other, NoProxy{}).value();
}

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

TEST(AsyncTransport, SequentialRequestsShareOneConnection) {
  auto stand_in = testing::HttpStandIn::start().value();
  const TransportClient client = client_for(*stand_in);
  // send_request returns before the next round starts, so one kept connection can carry all
  // twenty; a count above one would mean it was not reused.
  for (int i = 0; i < 20; ++i) {
    auto response = client.send_request(get(stand_in->url("/")));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body, "ok!");
  }
  EXPECT_EQ(stand_in->request_count(), 20u);
  EXPECT_EQ(stand_in->connection_count(), 1u);
}

TEST(AsyncTransport, ConcurrentSendersOnOneClientAllGetTheirAnswers) {
  auto stand_in = testing::HttpStandIn::start().value();
  const TransportClient client = client_for(*stand_in);
  std::atomic<int> answered{0};
  {
    // The jthreads join when this scope closes, so the counters below are read only after every
    // sender is done.
    std::vector<std::jthread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&] {
        // has_value() adds 0 or 1, so 4 threads with 10 requests each reach 40 only if none fails.
        for (int i = 0; i < 10; ++i) answered += client.send_request(get(stand_in->url("/"))).has_value();
      });
    }
  }
  EXPECT_EQ(answered.load(), 40);
  // A sender has one request in flight at a time, so four connections are the most needed; fewer
  // are fine.
  EXPECT_LE(stand_in->connection_count(), 4u);
}

TEST(AsyncTransport, ACancelledRequestLeavesWhileTheServerStillHoldsIt) {
  auto stand_in = testing::HttpStandIn::start().value();
  stand_in->hold("/hold");
  auto runtime = common::AsyncRuntime::current_thread();
  // Optional because the client is built inside block_on below but has to outlive that call.
  std::optional<TransportClient> client;
  ASSERT_TRUE(runtime->block_on<bool>([&](auto done) {
    client = client_for(*stand_in);  // on this runtime: it is current here
    done(true);
  }));
  ASSERT_EQ(client->runtime(), runtime);

  asio::cancellation_signal signal;
  std::jthread canceller([&] {
    // Waiting for the hold makes sure the cancellation meets a request the server already has, not
    // one still being sent.
    if (!stand_in->wait_until_held()) return;
    // The signal is emitted on the loop, the thread that installed the slot.
    asio::post(runtime->executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
  });
  auto result = runtime->block_on<SendResult>([&](auto done) {
    client->async_send_request(get(stand_in->url("/hold")), asio::bind_cancellation_slot(signal.slot(), done));
  });
  // The outer check is for block_on's own result, the inner one for the send, which has to fail.
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  ASSERT_NE(result->error().cause(), nullptr);
  EXPECT_EQ(result->error().cause()->message(), kRequestCancelled);
  EXPECT_EQ(stand_in->held_now(), 1u) << "the answer was not waited for";

  // Released only after the checks above: an earlier answer could have completed the request
  // before its cancellation.
  stand_in->release_held();
  auto after = runtime->block_on<SendResult>(
      [&](auto done) { client->async_send_request(get(stand_in->url("/")), done); });
  ASSERT_TRUE(after && *after) << "the client stays usable";
  EXPECT_EQ((*after)->body, "ok!");
}

}  // namespace
}  // namespace tarvo::http_client
