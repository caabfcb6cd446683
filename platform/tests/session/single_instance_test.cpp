#include "platform/session/single_instance.hpp"

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace {

namespace fs = std::filesystem;
using tarvo::platform::claim_instance;
using tarvo::platform::HandedOver;
using tarvo::platform::InstanceListener;
using tarvo::testing::ScopedEnv;
using namespace std::chrono_literals;

constexpr auto kAnswerWait = 10s;

std::unique_ptr<InstanceListener> listener_of(tarvo::platform::InstanceClaim claim) {
  auto* listener = std::get_if<std::unique_ptr<InstanceListener>>(&claim);
  return listener ? std::move(*listener) : nullptr;
}

// A socket bound and closed, as a program killed while running leaves it.
void leave_stale_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(SingleInstance, NamesDifferPerDataFolderAndStayInTheFolder) {
  const fs::path folder = "/run/user/1000";
  const auto first = tarvo::platform::instance_socket_path(folder, "/home/a/.local/share/tarvo");
  EXPECT_EQ(first.parent_path(), folder);
  EXPECT_EQ(first, tarvo::platform::instance_socket_path(folder, "/home/a/.local/share/tarvo"));
  EXPECT_NE(first, tarvo::platform::instance_socket_path(folder, "/home/b/.local/share/tarvo"));
}

// The first claim listens on a socket only its user may use; a second claim
// on the same name reaches the first, which comes forward and answers.
TEST(SingleInstance, ALiveListenerTakesTheSecondLaunch) {
  tarvo::testing::TempDir dir;
  const fs::path path = dir / "tarvo.sock";
  auto first = claim_instance(path, kAnswerWait);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  auto listener = listener_of(std::move(*first));
  ASSERT_NE(listener, nullptr);
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  std::atomic<int> activations = 0;
  ASSERT_TRUE(listener->serve([&] { ++activations; }).has_value());
  for (int launch = 1; launch <= 2; ++launch) {
    auto second = claim_instance(path, kAnswerWait);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_EQ(activations.load(), launch);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path.native() + ".lock"))) << "the claims' lock outlived them";
}

// A launch that comes while the running program has not started serving yet
// waits for its answer instead of starting a second program.
TEST(SingleInstance, ALaunchBeforeServingWaitsForTheAnswer) {
  tarvo::testing::TempDir dir;
  const fs::path path = dir / "tarvo.sock";
  auto listener = listener_of(claim_instance(path, kAnswerWait).value());
  ASSERT_NE(listener, nullptr);
  std::atomic<bool> activated = false;
  std::thread second([&] {
    auto claim = claim_instance(path, kAnswerWait);
    EXPECT_TRUE(claim.has_value() && std::holds_alternative<HandedOver>(*claim));
  });
  ASSERT_TRUE(listener->serve([&] { activated = true; }).has_value());
  second.join();
  EXPECT_TRUE(activated);
}

// A socket nobody listens on any more is replaced by the new listener; once
// a listener ends, its name is free for the next launch and nothing of the
// claim stays in the folder.
TEST(SingleInstance, AStaleSocketIsReplaced) {
  tarvo::testing::TempDir dir;
  const fs::path path = dir / "tarvo.sock";
  leave_stale_socket(path);
  ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
  auto replaced = listener_of(claim_instance(path, kAnswerWait).value());
  ASSERT_NE(replaced, nullptr);
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  replaced.reset();
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_NE(listener_of(claim_instance(path, kAnswerWait).value()), nullptr);
}

// A listener that never answers does not make the launch a second program:
// the claim fails at its deadline.
TEST(SingleInstance, ASilentProgramFailsTheClaim) {
  tarvo::testing::TempDir dir;
  const fs::path path = dir / "tarvo.sock";
  auto listener = listener_of(claim_instance(path, kAnswerWait).value());
  ASSERT_NE(listener, nullptr);
  auto claim = claim_instance(path, 100ms);
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error().kind, tarvo::platform::InstanceError::Kind::NotHandedOver);
  EXPECT_NE(claim.error().message.find("did not answer"), std::string::npos) << claim.error().message;
}

// The runtime folder when the session has one, else a private folder of
// the program's own in the temporary folder.
TEST(SingleInstance, SocketFolderFallsBackToAPrivateTemporaryFolder) {
  tarvo::testing::TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().string());
  const fs::path fallback = dir / fmt::format("tarvo-{}", ::geteuid());
  fs::create_directory(dir / "runtime");
  ASSERT_EQ(::chmod((dir / "runtime").c_str(), 0700), 0);
  struct Case {
    std::optional<std::string> runtime;
    fs::path expected;
  };
  const Case cases[] = {
      {(dir / "runtime").string(), dir / "runtime"},
      {std::nullopt, fallback},
      {"relative/runtime", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime.value_or("unset"));
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    auto folder = tarvo::platform::instance_socket_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, c.expected);
  }
  struct stat status {};
  ASSERT_EQ(::lstat(fallback.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  // A folder of ours left wider is narrowed; a link in its place, or a file,
  // is refused rather than followed.
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ASSERT_EQ(::chmod(fallback.c_str(), 0755), 0);
  ASSERT_TRUE(tarvo::platform::instance_socket_folder().has_value());
  ASSERT_EQ(::lstat(fallback.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  fs::remove(fallback);
  fs::create_directory(dir / "elsewhere");
  ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0700), 0);
  fs::create_directory_symlink(dir / "elsewhere", fallback);
  EXPECT_FALSE(tarvo::platform::instance_socket_folder().has_value());
  fs::remove(fallback);
  std::ofstream(fallback).put('x');
  EXPECT_FALSE(tarvo::platform::instance_socket_folder().has_value());
}

// Wherever the fallback lies, a socket path in it fits a Unix socket's
// address, however long the temporary folder's name; it never depends on
// the home.
TEST(SingleInstance, TheFallbackSocketPathAlwaysFits) {
  const std::string long_folder = "/" + std::string(120, 'h');
  const std::string fitting_folder = "/" + std::string(59, 't');
  struct Case {
    const char* tmpdir;
    fs::path expected;
  };
  const Case cases[] = {
      {nullptr, "/tmp/tarvo-1000"},
      {"", "/tmp/tarvo-1000"},
      {"relative", "/tmp/tarvo-1000"},
      {"/var/tmp", "/var/tmp/tarvo-1000"},
      {long_folder.c_str(), "/tmp/tarvo-1000"},
      {fitting_folder.c_str(), fs::path(fitting_folder) / "tarvo-1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir == nullptr ? "unset" : c.tmpdir);
    const fs::path folder = tarvo::platform::fallback_socket_folder(c.tmpdir, 1000);
    EXPECT_EQ(folder, c.expected);
    const fs::path socket = tarvo::platform::instance_socket_path(folder, long_folder + "/.local/share/tarvo");
    EXPECT_LT(socket.native().size(), sizeof(sockaddr_un::sun_path)) << socket;
  }
}

// A runtime folder another user owns, or one others may write in, could
// let that user take the socket's name or hold its lock: the claim goes to
// the private temporary folder instead.
TEST(SingleInstance, ARuntimeFolderIsUsedOnlyWhenItIsTheUsersOwnAndPrivate) {
  tarvo::testing::TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().string());
  const fs::path fallback = dir / fmt::format("tarvo-{}", ::geteuid());
  struct Case {
    std::string name;
    mode_t mode;
    bool foreign_owner;
    bool used;
  };
  const Case cases[] = {
      {"own-0700", 0700, false, true},
      {"own-0777", 0777, false, false},
      {"own-1777", 01777, false, false},
      {"own-0750", 0750, false, false},
      {"own-0711", 0711, false, false},
      {"foreign-0700", 0700, true, false},
      {"foreign-0777", 0777, true, false},
  };
  // Only a privileged test can give a folder to another user.
  const bool can_give_away = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreign_owner && !can_give_away) continue;
    const fs::path runtime = dir / c.name;
    fs::create_directory(runtime);
    ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    }
    ScopedEnv variable("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(tarvo::platform::runtime_folder_fault(runtime).has_value(), !c.used);
    auto folder = tarvo::platform::instance_socket_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, c.used ? runtime : fallback);
  }
  // Neither a file nor a missing folder is taken for a runtime folder.
  std::ofstream(dir / "file").put('x');
  for (const fs::path& runtime : {dir / "file", dir / "missing"}) {
    ScopedEnv variable("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(tarvo::platform::instance_socket_folder().value(), fallback) << runtime;
  }
}

// A claim's lock held (by another user's launch, or one that hangs) stops
// no launch for longer than the wait: with no program listening, the claim
// fails as held and says why; once released, the lock is taken.
TEST(SingleInstance, AHeldLockFailsTheClaimAfterTheWait) {
  tarvo::testing::TempDir dir;
  const fs::path path = dir / "tarvo.sock";
  const int held = ::open((path.native() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto claim = claim_instance(path, kAnswerWait, 200ms);
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error().kind, tarvo::platform::InstanceError::Kind::Held);
  EXPECT_NE(claim.error().message.find("another instance holds the instance lock"), std::string::npos)
      << claim.error().message;
  EXPECT_NE(claim.error().message.find("no running program answered"), std::string::npos) << claim.error().message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "a held claim made a socket";
  ::close(held);
  EXPECT_NE(listener_of(claim_instance(path, kAnswerWait, 200ms).value()), nullptr);
}

// The lock held while a program listens: the launch still hands over to it.
TEST(SingleInstance, AHeldLockStillHandsOverToTheRunningProgram) {
  tarvo::testing::TempDir dir;
  const fs::path path = dir / "tarvo.sock";
  auto listener = listener_of(claim_instance(path, kAnswerWait).value());
  ASSERT_NE(listener, nullptr);
  std::atomic<int> activations = 0;
  ASSERT_TRUE(listener->serve([&] { ++activations; }).has_value());
  const int held = ::open((path.native() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto claim = claim_instance(path, kAnswerWait, 200ms);
  ::close(held);
  ASSERT_TRUE(claim.has_value()) << claim.error().message;
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*claim));
  EXPECT_EQ(activations.load(), 1);
}

}  // namespace
