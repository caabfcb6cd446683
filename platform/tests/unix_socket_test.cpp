// Listening at a path: a socket file whose program ended is taken over, one
// somebody still answers on is not, and the peer is known by its process.

#include "platform/unix_socket.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tarvo::platform {
namespace {

TEST(UnixSocket, TakesOverOnlyWhatNobodyAnswersOn) {
  tarvo::testing::TempDir dir;
  const auto path = dir / "s.sock";
  {
    auto ended = listen_unix_socket(path);
    ASSERT_TRUE(ended.has_value()) << ended.error();
  }  // closed without removing its file, as a killed program leaves it
  ASSERT_TRUE(std::filesystem::exists(path));
  auto connected = connect_unix_socket(path);
  ASSERT_TRUE(connected.has_value());
  EXPECT_FALSE(*connected) << "nobody answers on a left-behind socket";

  auto live = listen_unix_socket(path, 0600);
  ASSERT_TRUE(live.has_value()) << live.error();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(listen_unix_socket(path).error(), "address in use: " + path.string());

  auto client = connect_unix_socket(path);
  ASSERT_TRUE(client && *client);
  auto server = accept_unix_connection(live->fd());
  ASSERT_TRUE(server.has_value());
  const auto peer = peer_credentials(server->fd());
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_TRUE(peer_is_this_user(server->fd()));

  // A file that is no socket is never removed to make room.
  const auto plain = dir / "plain";
  std::ofstream(plain) << "data";
  EXPECT_FALSE(listen_unix_socket(plain).has_value());
  EXPECT_TRUE(std::filesystem::exists(plain));
}

}  // namespace
}  // namespace tarvo::platform
