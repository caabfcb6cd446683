// The desktop program's connection to the service stand-in: a live client
// that its release ends, the service-error text of a failed start, and the
// in-process fallback, which holds no connection, with its warning line.

#include "cua/client/service/service_connection.hpp"
#include "cua/client/tests/standin_fixture.hpp"
#include "tests/support/logged_warnings.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;
using testing::StandinHome;

TEST(CuaServiceConnection, ALiveClientEndsItsServiceWhenReleased) {
  StandinHome home;
  std::optional<CuaClient> client;
  {
    auto connected = connect_cua_service(1280);
    ASSERT_TRUE(connected) << connected.error();
    client.emplace(std::move(*connected));
  }
  ASSERT_TRUE(client->is_service());
  ASSERT_NE(client->service(), nullptr);
  EXPECT_EQ(client->service()->next_id(), 1u);
  const int pid = home.seen()["pid"].get<int>();
  ASSERT_TRUE(testing::process_exists(pid));
  client.reset();
  EXPECT_FALSE(testing::process_exists(pid));
}

TEST(CuaServiceConnection, AFailedStartIsAServiceErrorAndTheFallbackNamesIt) {
  StandinHome home;
  home.script({{"hello", {{"servicePid_offset", 1}}}});
  const auto connected = connect_cua_service(1280);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), "Computer Use service error: Native Linux helper handshake mismatch");

  const std::string warning = std::string(kCuaServiceFallback) + " error=" + connected.error();
  const std::size_t before = tarvo::testing::warnings_ending_with(warning);
  const CuaClient fallback = connect_cua_client_or_fallback(1280);
  EXPECT_FALSE(fallback.is_service());
  EXPECT_EQ(tarvo::testing::warnings_ending_with(warning), before + 1);
}

TEST(CuaServiceConnection, WithoutAServiceTheFallbackHoldsNoConnection) {
  StandinHome home;
  testing::HelperAside aside;
  EXPECT_EQ(connect_cua_service(1280).error(), "Computer Use service error: Linux Computer Use service is missing");
  const std::string warning =
      std::string(kCuaServiceFallback) + " error=Computer Use service error: Linux Computer Use service is missing";
  const std::size_t before = tarvo::testing::warnings_ending_with(warning);
  const CuaClient client = connect_cua_client_or_fallback(100);
  EXPECT_FALSE(client.is_service());
  EXPECT_EQ(client.service(), nullptr);
  EXPECT_EQ(tarvo::testing::warnings_ending_with(warning), before + 1);
}

}  // namespace
}  // namespace tarvo::cua_client
