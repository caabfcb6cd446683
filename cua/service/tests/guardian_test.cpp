// The input guardian on a private X server: what it counts, what it
// releases, and what the service makes of losing it. Input is sent the way
// it arrives: through XTest on the core XTEST devices (the service's own
// path, and another program's), and through the XTEST keyboard of a second
// master device, which stands for a keyboard of the user.

#include "cua/service/guardian/guardian_child.hpp"
#include "cua/service/guardian/input_guardian.hpp"
#include "cua/service/targeting/instance_binding.hpp"
#include "cua/service/targeting/app_executable.hpp"
#include "cua/service/tests/service_client.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "cua/service/tests/input_sender.hpp"

namespace tarvo::cua::service {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

// The guardian program, told its markers' secret, with its reports read as
// they come.
class GuardianProcess {
 public:
  GuardianProcess() : child_({TARVO_CUA_SERVICE, "--input-guardian"}), input_(child_.take_input()) {
    const std::string line = std::string(kSecret) + "\n";
    EXPECT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  ~GuardianProcess() { close_input(); }
  GuardianProcess(const GuardianProcess&) = delete;
  GuardianProcess& operator=(const GuardianProcess&) = delete;
  static std::string marker() { return std::string(kGuardianMarkerPrefix) + kSecret; }

  // The next report's count; none when the guardian ended or went quiet.
  std::optional<std::uint64_t> next(std::chrono::milliseconds limit = 20s) {
    auto report = next_report(limit);
    if (!report) return std::nullopt;
    return report->first;
  }
  // The next report: the count and the latest marker.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> next_report(std::chrono::milliseconds limit = 20s) {
    unsigned char bytes[16];
    if (!child_.read_exact(bytes, sizeof bytes, limit)) return std::nullopt;
    std::uint64_t count = 0;
    std::uint64_t marker = 0;
    for (int i = 7; i >= 0; --i) {
      count = (count << 8) | bytes[i];
      marker = (marker << 8) | bytes[8 + i];
    }
    return std::pair{count, marker};
  }
  // Reports until one reaches `count`; the last one read.
  std::optional<std::uint64_t> until_at_least(std::uint64_t count) {
    std::optional<std::uint64_t> last;
    while ((last = next()) && *last < count) {
    }
    return last;
  }
  std::optional<int> stop() {
    close_input();
    return child_.wait();
  }

 private:
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  tarvo::testing::ChildProcess child_;
  int input_;
};

class CuaGuardian : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tarvo::test::start_process_display(); }
};

TEST_F(CuaGuardian, CountsTheUsersInputAndNotTheServices) {
  InputSender sender;
  ASSERT_TRUE(sender.ready());
  GuardianProcess guardian;
  ASSERT_EQ(guardian.next(), 0u) << "the first report comes at once";
  sender.mark_as_service(GuardianProcess::marker());
  const unsigned a = sender.keycode("a");
  for (int i = 0; i < 3; ++i) {
    sender.service_key(a, true);
    sender.service_key(a, false);
  }
  sender.user_key(a, true);
  sender.user_key(a, false);
  EXPECT_EQ(guardian.until_at_least(2), 2u) << "two events of the user, none of the service's six";
  auto status = guardian.stop();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(tarvo::testing::exited_cleanly(*status));
}

// Another program typing through XTest on the same core XTEST devices (as
// a VNC server or an on-screen keyboard does) is the user, not the service.
TEST_F(CuaGuardian, AnotherProgramsXTestInputIsTheUsers) {
  InputSender sender;
  ASSERT_TRUE(sender.ready());
  GuardianProcess guardian;
  ASSERT_EQ(guardian.next(), 0u);
  sender.mark_as_service(GuardianProcess::marker());
  const unsigned a = sender.keycode("a");
  sender.service_key(a, true);
  sender.service_key(a, false);
  tarvo::testing::ChildProcess other({"/usr/bin/xdotool", "key", "a"});
  auto typed = other.wait();
  ASSERT_TRUE(typed && tarvo::testing::exited_cleanly(*typed));
  sender.service_key(a, true);
  sender.service_key(a, false);
  EXPECT_EQ(guardian.until_at_least(2), 2u) << "the other program's press and release only";
  auto status = guardian.stop();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(tarvo::testing::exited_cleanly(*status));
}

// A numbered marker is reported in its place: the report that carries it
// counts every event the server handled before it, however the reporting
// thread was timed.
TEST_F(CuaGuardian, ANumberedMarkerIsReportedWithEverythingBeforeIt) {
  InputSender sender;
  ASSERT_TRUE(sender.ready());
  GuardianProcess guardian;
  ASSERT_EQ(guardian.next(), 0u);
  const unsigned a = sender.keycode("a");
  for (std::uint64_t round = 1; round <= 5; ++round) {
    sender.user_key(a, true);
    sender.user_key(a, false);
    sender.mark_as_service(GuardianProcess::marker() + ":" + std::to_string(round));
    std::optional<std::pair<std::uint64_t, std::uint64_t>> report;
    while ((report = guardian.next_report()) && report->second < round) {
    }
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, (std::pair<std::uint64_t, std::uint64_t>{2 * round, round}));
  }
  // Another program's marker without the secret names nothing.
  sender.mark_as_service(std::string(kGuardianMarkerPrefix) + "not-the-secret:9");
  sender.mark_as_service(GuardianProcess::marker() + ":6");
  std::optional<std::pair<std::uint64_t, std::uint64_t>> report;
  while ((report = guardian.next_report()) && report->second < 6) {
  }
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->second, 6u);
  auto status = guardian.stop();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(tarvo::testing::exited_cleanly(*status));
}

TEST_F(CuaGuardian, ReleasesWhatTheServiceLeftPressed) {
  InputSender sender;
  ASSERT_TRUE(sender.ready());
  GuardianProcess guardian;
  ASSERT_EQ(guardian.next(), 0u);
  sender.mark_as_service(GuardianProcess::marker());
  const unsigned shift = sender.keycode("Shift_L");
  const unsigned b = sender.keycode("b");
  sender.service_key(shift, true);
  // A user key after it: once its count is reported, the guardian has seen
  // the press before it too.
  sender.user_key(b, true);
  sender.user_key(b, false);
  ASSERT_EQ(guardian.until_at_least(2), 2u);
  ASSERT_TRUE(sender.key_down(shift));
  auto status = guardian.stop();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(tarvo::testing::exited_cleanly(*status));
  EXPECT_FALSE(sender.key_down(shift)) << "released at the guardian's end";
}

TEST_F(CuaGuardian, LostGuardianRefusesTheBoundApplication) {
  tarvo::testing::TempDir dir;
  const auto program = std::filesystem::canonical(dir.path()) / "tool";
  std::filesystem::copy_file("/bin/sleep", program);
  tarvo::testing::ChildProcess app({program.string(), "60"});
  auto record = make_app_record(program.string(), static_cast<std::uint32_t>(app.pid()));
  ASSERT_TRUE(record.has_value());

  auto guardian = InputGuardian::start(TARVO_CUA_SERVICE);
  ASSERT_TRUE(guardian.has_value()) << guardian.error();
  ServiceSession session(1280);
  session.guardian = guardian->get();
  ASSERT_TRUE(bind_app_instance(session, *record).has_value());
  EXPECT_EQ(require_bound_app_instance(session, *record).error(), "Observe the approved Linux app before acting");

  const std::uint64_t before = (*guardian)->activity_count();
  ::kill((*guardian)->pid(), SIGKILL);
  ASSERT_TRUE(testing::wait_until([&] { return !(*guardian)->connected(); }));
  EXPECT_EQ((*guardian)->activity_count(), before + 1);
  EXPECT_EQ(require_bound_app_instance(session, *record).error(), std::string(kGuardianDisconnected))
      << "the guardian comes before the observation";
}

}  // namespace
}  // namespace tarvo::cua::service
