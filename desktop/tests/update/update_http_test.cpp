#include "desktop/update/update_http.hpp"

#include "desktop/tests/update/update_server.hpp"
#include "desktop/update/update_urls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using testing::UpdateAnswer;

// A server that goes quiet must not hold the updater for ever: the
// request's own limit ends a wait for the answer, and the read limit ends a
// body that stops halfway.
TEST(UpdateHttp, GivesUpOnServersThatGoQuiet) {
  auto server = testing::UpdateServer::start();
  ASSERT_TRUE(server) << server.error();
  struct Case {
    const char* name;
    UpdateAnswer answer;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> read_timeout;
    std::string error;
  };
  const Case cases[] = {
      {"no answer within the request's limit", UpdateAnswer{.body = "late", .hold = true}, 300ms, std::nullopt,
       "the update request timed out"},
      {"body stops halfway", UpdateAnswer{.body = std::string(100, 'x'), .stall_after = 10}, std::nullopt, 300ms,
       "the update server stopped sending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (*server)->reset();
    (*server)->set(std::string(kUpdateFeedPath), c.answer);
    const UpdateFetch fetch{.url = std::string(update_feed_url()), .timeout = c.timeout, .body_limit = 1000};
    const UpdateClientSettings client{.read_timeout = c.read_timeout};
    const auto started = std::chrono::steady_clock::now();
    const auto body = fetch_update_resource(fetch, client, (*server)->transport());
    EXPECT_EQ(body, tl::unexpected(c.error));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
}

}  // namespace
}  // namespace tarvo::desktop
