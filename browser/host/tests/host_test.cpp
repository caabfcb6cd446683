// The browser host program run for real, with the test as both of its
// peers: the extension on its standard input and output (native messaging
// frames) and the desktop program on its Unix socket (one line each way).

#include "browser/bridge/host_client.hpp"
#include "browser/bridge/host_records.hpp"

#include "common/config_env.hpp"
#include "common/json/json_reader.hpp"
#include "platform/fd_io.hpp"
#include "platform/unix_socket.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::browser::host {
namespace {

namespace fs = std::filesystem;
using tarvo::testing::read_file;
using namespace std::chrono_literals;

// A browser starts a native messaging host with the calling extension's origin as its first
// argument, so the fixture passes this in the same place.
constexpr std::string_view kTestOrigin = "chrome-extension://pdeikfnnbfekbbcbgblnhcbafihijdhf/";

// Uses lstat so that a symbolic link reports its own mode and not its target's. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits. A path that cannot be read
// gives 0, which equals none of the modes the tests expect, so a missing file fails the
// comparison.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

using tarvo::testing::wait_until;

// One host, its runtime folder and its two peers.
class BrowserHost : public ::testing::Test {
 protected:
  // Returns only once the host has announced itself, with its endpoint and secret loaded for the
  // tests. A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    runtime_ = dir_ / "runtime";
    // Both sides derive the socket address from the same environment.
    runtime_env_ = std::make_unique<tarvo::testing::ScopedEnv>("XDG_RUNTIME_DIR", (dir_ / "run").string());
    host_ = std::make_unique<tarvo::testing::ChildProcess>(
        std::vector<std::string>{TARVO_BROWSER_HOST, std::string(kTestOrigin)},
        tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with(
                                         {{"TARVO_BROWSER_RUNTIME_DIR", runtime_.string()},
                                          {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                          {"TARVO_LOG", std::nullopt}})});
    // From here the test holds the write end of the host's standard input, so it can end the
    // channel at a moment it chooses.
    input_ = host_->take_input();
    // The instance id follows from the process id, so the record's path is known before the host
    // has written it.
    instance_ = instance_id_for(static_cast<std::uint32_t>(host_->pid()));
    record_ = runtime_ / "connections" / (instance_ + ".json");
    // The record and then the secret are read once, straight after the record's name appears. Both
    // files must therefore be complete by the time the record can be seen.
    ASSERT_TRUE(wait_until([&] { return fs::exists(record_); })) << "the host announces itself";
    auto endpoint = decode_endpoint(read_file(record_), runtime_);
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error().message();
    endpoint_ = *endpoint;
    secret_ = read_file(runtime_ / "connections" / endpoint_.secret_file);
  }
  // input_ is -1 if SetUp stopped before taking it or if end_channel already closed it, so the
  // descriptor is never closed twice.
  void TearDown() override {
    if (input_ >= 0) ::close(input_);
  }

  // The extension's side.
  std::optional<nlohmann::json> next_frame(std::chrono::milliseconds limit = 20s) {
    // A frame is a 32-bit length in the machine's byte order followed by that many bytes of JSON.
    // The limit applies to each of the two reads, so a call can take up to twice as long. An empty
    // result means no whole frame arrived; a body that is not JSON still counts as a frame and
    // comes back as a null value.
    std::uint32_t length = 0;
    if (!host_->read_exact(&length, sizeof length, limit)) return std::nullopt;
    std::string body(length, '\0');
    if (!host_->read_exact(body.data(), body.size(), limit)) return std::nullopt;
    // The raw text is kept because parsed JSON no longer shows the order in which the members were
    // written.
    last_frame_ = body;
    return common::parse_json(body).value_or(nlohmann::json());
  }
  // Writes the length and then exactly the given bytes, without checking that they are JSON, so
  // tests can send malformed answers too. A failed ASSERT leaves only this helper, not the test
  // that called it.
  void send_frame(const std::string& body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    ASSERT_TRUE(platform::write_all(input_, &length, sizeof length).has_value());
    ASSERT_TRUE(platform::write_all(input_, body.data(), body.size()).has_value());
  }
  // Gives the host end of file on its standard input. Resetting input_ keeps TearDown from closing
  // a descriptor number that may have been reused by then.
  void end_channel() {
    ::close(input_);
    input_ = -1;
  }

  // The desktop program's side: one line out (and the end of what it sends,
  // so a line without its line feed is complete too), everything until the
  // host closes back.
  std::string exchange(const std::string& line) {
    auto connected = platform::connect_unix_socket(endpoint_.address);
    EXPECT_TRUE(connected && *connected);
    if (!connected || !*connected) return {};
    const int fd = (**connected).fd();
    EXPECT_TRUE(platform::write_all(fd, line.data(), line.size()).has_value());
    ::shutdown(fd, SHUT_WR);
    // Collects bytes until the host closes its side. A poll that times out or a failed read also
    // ends the loop and returns what has arrived, so a stuck host shows up as a wrong answer and
    // not as a hung test. The 90 seconds apply to each wait and exceed the 60-second deadlines
    // used below.
    std::string answer;
    char buffer[65536];
    for (;;) {
      pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&readable, 1, 90'000) <= 0) break;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
  }
  // Builds a line with the right secret and the current protocol version. Tests that need a wrong
  // secret or another version call encode_host_request themselves.
  std::string request(std::string_view id, nlohmann::json params = nullptr, std::uint64_t deadline = 0) {
    return encode_host_request({secret_, {std::string(id), "browser.ping", std::move(params), deadline, "2.0"}});
  }

  // Waits for the process first, so the files are checked after its exit and not while it may
  // still be removing them. The caller must already have given the host a reason to end.
  void expect_ended_and_cleaned() {
    auto status = host_->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(tarvo::testing::exited_cleanly(*status));
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_FALSE(fs::exists(runtime_ / "connections" / endpoint_.secret_file));
    EXPECT_FALSE(fs::exists(endpoint_.address));
  }

  // Declared first and so destroyed last: the members below, among them the child process and the
  // environment override, are gone before the folder object is.
  tarvo::testing::TempDir dir_;
  std::unique_ptr<tarvo::testing::ScopedEnv> runtime_env_;
  fs::path runtime_;
  std::unique_ptr<tarvo::testing::ChildProcess> host_;
  int input_ = -1;
  std::string instance_;
  fs::path record_;
  Endpoint endpoint_;
  std::string secret_;
  std::string last_frame_;
};

TEST_F(BrowserHost, AnnouncesItselfRelaysARequestAndEndsWithTheChannel) {
  // Compared as text, so the order of the members is checked along with their values.
  EXPECT_EQ(read_file(record_),
            "{\"instance_id\":\"" + instance_ + "\",\"address\":\"" + endpoint_.address + "\",\"secret_file\":\"" +
                instance_ + ".secret\",\"protocol_version\":\"2.0\",\"browser\":\"chrome\"}");
  EXPECT_TRUE(std::regex_match(secret_, std::regex("[0-9a-f]{64}")));
  // The secret and the socket are open to their owner alone, and so are the two folders on the way
  // to the secret.
  EXPECT_EQ(mode_of(runtime_ / "connections" / endpoint_.secret_file), 0600u);
  EXPECT_EQ(mode_of(endpoint_.address), 0600u);
  EXPECT_EQ(mode_of(runtime_), 0700u);
  EXPECT_EQ(mode_of(runtime_ / "connections"), 0700u);
  EXPECT_EQ(fs::path(endpoint_.address).parent_path(), dir_ / "run" / "tarvo-browser");

  // exchange blocks until the host closes the connection, so it runs on its own thread while this
  // one plays the extension. The deadline of 1 is long past on the now_unix_ms clock, yet the
  // request is still expected to be relayed and its answer returned.
  auto answered = std::async(std::launch::async, [&] { return exchange(request("r1", {{"session_id", "s"}}, 1)); });
  auto frame = next_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(last_frame_,
            "{\"id\":\"r1\",\"method\":\"browser.ping\",\"params\":{\"session_id\":\"s\"},\"deadline_ms\":1,"
            "\"protocol_version\":\"2.0\"}")
      << "the secret stays with the host";
  // The order b before a is deliberate: nlohmann::json sorts object keys, so parsing the result
  // and writing it again would swap them. The extra member x must not reach the desktop side.
  send_frame("{\"id\":\"r1\",\"ok\":true,\"result\":{\"b\":1,\"a\":2},\"x\":0}");
  // The result goes on as the extension wrote it; the answer's own members
  // are written anew.
  EXPECT_EQ(answered.get(), "{\"id\":\"r1\",\"ok\":true,\"result\":{\"b\":1,\"a\":2},\"error\":null}\n");

  // An answer nobody waits for is dropped and the channel goes on.
  send_frame("{\"id\":\"nobody\",\"ok\":true}");
  // The channel closes right behind the unclaimed answer, so the host has to get past that frame
  // and still exit cleanly.
  end_channel();
  expect_ended_and_cleaned();
}

TEST_F(BrowserHost, RefusesWhatItCannotPassOn) {
  const std::string head = "{\"secret\":\"" + secret_ + "\",\"id\":\"r\",\"method\":\"browser.ping\",\"params\":\"";
  // The 2 stands for the closing quote and brace, so the JSON alone is exactly kRequestLineLimit
  // bytes and the line feed is the one byte too many.
  const std::string too_long = head + std::string(kRequestLineLimit - head.size() - 2, 'p') + "\"}\n";
  ASSERT_EQ(too_long.size(), kRequestLineLimit + 1);
  // Changing only the last digit keeps the length and the alphabet right, so this secret can be
  // refused only by comparing its content. The case that drops the first character covers a wrong
  // length.
  std::string wrong = secret_;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::pair<std::string, std::string> cases[] = {
      {encode_host_request({wrong, {"r", "browser.ping", nullptr, 0, "2.0"}}),
       "{\"id\":\"unauthorized\",\"ok\":false,\"result\":null,\"error\":\"native host authentication failed\"}\n"},
      {encode_host_request({secret_.substr(1), {"r", "browser.ping", nullptr, 0, "2.0"}}),
       "{\"id\":\"unauthorized\",\"ok\":false,\"result\":null,\"error\":\"native host authentication failed\"}\n"},
      {too_long, "{\"id\":\"invalid\",\"ok\":false,\"result\":null,\"error\":\"request too large\"}\n"},
      {"{", "{\"id\":\"invalid\",\"ok\":false,\"result\":null,\"error\":\"invalid request: EOF while parsing an object "
            "at line 1 column 1\"}\n"},
      {"\n", "{\"id\":\"invalid\",\"ok\":false,\"result\":null,\"error\":\"invalid request: EOF while parsing a value "
             "at line 2 column 0\"}\n"},
      {"", ""},  // a client that closes without writing gets nothing
  };
  for (const auto& [line, response] : cases) {
    // exchange returns an empty string for a failed connection, a timeout and a plain close alike.
    // Reading directly tells them apart, since only an orderly close makes read return 0.
    if (line.empty()) {
      auto connected = platform::connect_unix_socket(endpoint_.address);
      ASSERT_TRUE(connected && *connected);
      ::shutdown((**connected).fd(), SHUT_WR);
      char byte = 0;
      EXPECT_EQ(::read((**connected).fd(), &byte, 1), 0);
      continue;
    }
    EXPECT_EQ(exchange(line), response) << line.substr(0, 80);
  }
  // The surrounding white space of a secret does not count.
  auto answered = std::async(std::launch::async, [&] {
    // The protocol version is empty here as well, and the request is still passed on.
    return exchange(encode_host_request({" " + secret_ + "\n", {"r2", "browser.ping", nullptr, 0, ""}}));
  });
  ASSERT_TRUE(next_frame().has_value());
  send_frame("{\"ok\":false,\"id\":\"r2\",\"error\":\"no\"}");
  EXPECT_EQ(answered.get(), "{\"id\":\"r2\",\"ok\":false,\"result\":null,\"error\":\"no\"}\n");
  // Frames arrive in order on one stream. Had a refused line been forwarded, the read above would
  // have taken that frame and the one for r2 would still be waiting here.
  EXPECT_FALSE(next_frame(200ms).has_value()) << "nothing was passed on for the refused lines";
}

TEST_F(BrowserHost, AnUnansweredRequestIsCancelledAtItsDeadline) {
  auto answered = std::async(std::launch::async, [&] {
    // The deadline is 200 ms away and the test never answers in time, so the host has to end the
    // wait itself.
    return exchange(request("slow", {{"session_id", "turn-1"}}, now_unix_ms() + 200));
  });
  auto forwarded = next_frame();
  ASSERT_TRUE(forwarded.has_value());
  EXPECT_EQ((*forwarded)["id"], "slow");
  auto cancel = next_frame();
  ASSERT_TRUE(cancel.has_value()) << "the extension is told to cancel";
  EXPECT_EQ((*cancel)["method"], "browser.cancel");
  EXPECT_EQ((*cancel)["params"], (nlohmann::json{{"request_id", "slow"}, {"session_id", "turn-1"}}));
  // The host's own requests carry its process id and a counter: with process id 4321 the first is
  // tarvo-4321-1. The second cancellation below must end in -2.
  EXPECT_EQ((*cancel)["id"], "tarvo-" + std::to_string(host_->pid()) + "-1");
  EXPECT_EQ((*cancel)["protocol_version"], "2.0");
  // The request had already reached the extension, so the answer calls its effect unknown instead
  // of reporting that nothing happened.
  EXPECT_EQ(answered.get(),
            "{\"id\":\"slow\",\"ok\":false,\"result\":{\"code\":\"deadline_exceeded\",\"effect_state\":\"unknown\","
            "\"recovery\":\"Observe and verify outcome; do not automatically repeat input\"},"
            "\"error\":\"browser deadline exceeded; cancellation sent\"}\n");
  // The answer that comes too late finds nobody.
  send_frame("{\"id\":\"slow\",\"ok\":true}");
  // A deadline of 0 does not mean waiting forever: the cancellation must come within the 20
  // seconds next_frame allows. The null params carry no session, so the cancellation's session_id
  // is null.
  auto second = std::async(std::launch::async, [&] { return exchange(request("next", nullptr, 0)); });
  auto next = next_frame();
  ASSERT_TRUE(next.has_value());
  auto again = next_frame();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["id"], "tarvo-" + std::to_string(host_->pid()) + "-2");
  EXPECT_EQ((*again)["params"]["session_id"], nullptr);
  EXPECT_TRUE(second.get().starts_with("{\"id\":\"next\",\"ok\":false,\"result\":{\"code\":\"deadline_exceeded\""));
}

// A second request under the id of one still waiting takes the id over; the
// first one gives up at once, and its giving up leaves the second's wait
// alone.
TEST_F(BrowserHost, ARepeatedIdEndsTheEarlierWaitOnly) {
  // Far enough away that neither wait should run out during the test. The first request's
  // deadline_exceeded answer must then come from the second one taking over its id.
  const std::uint64_t far = now_unix_ms() + 60'000;
  auto first = std::async(std::launch::async, [&] { return exchange(request("same", nullptr, far)); });
  // The first request must have reached the extension before the second is started; otherwise
  // either could be the earlier one.
  ASSERT_TRUE(next_frame().has_value());
  auto second = std::async(std::launch::async, [&] { return exchange(request("same", nullptr, far)); });
  // The second request and the first one's cancellation reach the extension
  // in either order: they are sent by two waits that do not wait for each
  // other.
  auto one = next_frame();
  auto other = next_frame();
  ASSERT_TRUE(one.has_value() && other.has_value());
  std::vector<std::string> methods = {(*one)["method"], (*other)["method"]};
  // Sorting removes the arrival order, which is not fixed.
  std::sort(methods.begin(), methods.end());
  EXPECT_EQ(methods, (std::vector<std::string>{"browser.cancel", "browser.ping"}));
  EXPECT_TRUE(first.get().starts_with("{\"id\":\"same\",\"ok\":false,\"result\":{\"code\":\"deadline_exceeded\""));
  // The first exchange has already finished, so this single answer can only belong to the second.
  send_frame("{\"id\":\"same\",\"ok\":true,\"result\":2}");
  EXPECT_EQ(second.get(), "{\"id\":\"same\",\"ok\":true,\"result\":2,\"error\":null}\n");
}

class BrowserHostChannelEnd : public BrowserHost, public ::testing::WithParamInterface<std::string> {};

// Whatever breaks the channel ends the host, which removes its files.
TEST_P(BrowserHostChannelEnd, EndsTheHostAndRemovesItsFiles) {
  const std::string& kind = GetParam();
  if (kind == "zero length" || kind == "over 64 MiB") {
    // (64u << 20) + 1 is 67108865, one byte over 64 MiB. No body follows either length, so the
    // host has to give up on the prefix alone.
    const std::uint32_t length = kind == "zero length" ? 0 : (64u << 20) + 1;
    ASSERT_TRUE(platform::write_all(input_, &length, sizeof length).has_value());
  } else if (kind == "half a length") {
    // Two of the prefix's four bytes, then end of file. The count is given explicitly because the
    // second byte is a NUL.
    ASSERT_TRUE(platform::write_all(input_, "\x05\x00", 2).has_value());
    end_channel();
  } else if (kind == "not an answer") {
    // Valid JSON, but the id is a number where the answers the host relays have a string.
    send_frame("{\"id\":7,\"ok\":true}");
  } else if (kind == "a second value") {
    // A complete answer with another value behind it: the frame must hold one JSON value and
    // nothing more.
    send_frame("{\"id\":\"a\",\"ok\":true} 1");
  }
  // Apart from the half length, these cases leave the input open, so the host must end by its own
  // decision and not because of end of file.
  expect_ended_and_cleaned();
}

INSTANTIATE_TEST_SUITE_P(Frames, BrowserHostChannelEnd,
                         ::testing::Values("zero length", "over 64 MiB", "half a length", "not an answer",
                                           "a second value"),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "over 64 MiB" becomes over_64_MiB.
                           std::string name = info.param;
                           for (char& c : name) if (c == ' ') c = '_';
                           return name;
                         });

// The desktop program's client against the real host.
TEST_F(BrowserHost, TheClientListsAndExchangesWithTheLiveHost) {
  const fs::path connections = runtime_ / "connections";
  // The extra text goes in unescaped before the closing brace, so a caller can add a member,
  // repeat one or make the record very long.
  const auto record_for = [&](const std::string& id, std::string extra = {}) {
    return "{\"instance_id\":\"" + id + "\",\"address\":\"" + browser_pipe_name(runtime_, id) +
           "\",\"secret_file\":\"" + id + ".secret\",\"protocol_version\":\"2.0\"" + extra + "}";
  };
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(connections / name, std::ios::binary) << text;
  };
  // This record and the next are well formed and must be listed, although the test creates neither
  // a secret file nor a socket for them.
  write("native-9.json", record_for("native-9"));
  write("native-10.json", record_for("native-10", ",\"browser\":\"edge\""));
  // From here on each file departs from a good record in one way: an upper-case extension, a
  // further suffix, more than 8192 bytes, a repeated member, another instance's secret file, and a
  // 65-character version. None may be listed.
  write("native-11.JSON", record_for("native-11"));
  write("native-12.json.bak", record_for("native-12"));
  write("native-13.json", record_for("native-13", ",\"x\":\"" + std::string(8192, 'x') + "\""));
  write("native-14.json", record_for("native-14", ",\"instance_id\":\"native-14\""));
  write("native-15.json", "{\"instance_id\":\"native-15\",\"address\":\"" + browser_pipe_name(runtime_, "native-15") +
                              "\",\"secret_file\":\"native-16.secret\",\"protocol_version\":\"2.0\"}");
  write("native-17.json", "{\"instance_id\":\"native-17\",\"address\":\"" + browser_pipe_name(runtime_, "native-17") +
                              "\",\"secret_file\":\"native-17.secret\",\"protocol_version\":\"" +
                              std::string(65, 'v') + "\"}");
  // The client runs inside the test process, so it is pointed at the runtime folder through
  // ConfigEnv and not through the environment given to the host.
  common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime_.string()}});
  const CallLimits limits{std::chrono::steady_clock::now() + 30s};
  std::vector<std::string> listed;
  for (const auto& endpoint : list_host_endpoints(limits)) {
    listed.push_back(endpoint.instance_id);
    // The record of native-10 says edge and the live host's own says chrome, yet neither shows up
    // here: what a record claims is not reported as the browser.
    EXPECT_EQ(endpoint.browser, std::nullopt) << endpoint.instance_id << ": no browser started it";
  }
  std::vector<std::string> expected{"native-10", "native-9", instance_};
  // Sorted as text, native-10 comes before native-9, and the live host's id may fall anywhere
  // among them.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  // One exchange through the host to the extension and back.
  const HostRequest ping{secret_, {next_request_id(), "browser.ping", {{"session_id", "default"}}, now_unix_ms() + 30'000, "2.0"}};
  auto answered = std::async(std::launch::async, [&] { return exchange_with_host(endpoint_, ping, limits); });
  auto frame = next_frame();
  ASSERT_TRUE(frame.has_value());
  send_frame("{\"id\":\"" + ping.request.id + "\",\"ok\":true,\"result\":{\"protocol_version\":\"2.0\"}}");
  auto response = answered.get();
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->result, (nlohmann::json{{"protocol_version", "2.0"}}));

  // The caller stops waiting: the host hears a cancellation for the
  // abandoned request, except for a ping or a hello.
  const HostRequest stop{secret_, {next_request_id(), "browser.stop_session", {{"session_id", "turn-7"}}, now_unix_ms() + 60'000, "2.0"}};
  // The caller waits 300 ms while the request's own deadline is 60 seconds off, so the
  // cancellation comes from the caller giving up and not from the host's deadline.
  auto given_up = exchange_with_host(endpoint_, stop, CallLimits{std::chrono::steady_clock::now() + 300ms});
  ASSERT_FALSE(given_up.has_value());
  EXPECT_EQ(given_up.error().message(), "browser operation timed out: deadline exceeded");
  // The exchange is already over, but its frames wait in the pipe in the order sent: the request
  // first, then its cancellation.
  ASSERT_EQ((*next_frame())["id"], stop.request.id);
  auto cancel = next_frame();
  ASSERT_TRUE(cancel.has_value());
  EXPECT_EQ((*cancel)["method"], "browser.cancel");
  EXPECT_EQ((*cancel)["params"], (nlohmann::json{{"request_id", stop.request.id}, {"session_id", "turn-7"}}));
  send_frame("{\"id\":\"" + (*cancel)["id"].get<std::string>() + "\",\"ok\":true}");
  // ConfigEnv is shared by the whole process, so the override is cleared for the tests that
  // follow.
  common::ConfigEnv::instance().reset_for_tests({});
}

TEST_F(BrowserHost, TheClientRefusesASocketOfAnotherProcessAndPassesOverADeadHost) {
  // A record whose socket another process serves: nothing is written to it.
  tarvo::testing::ChildProcess other({"/bin/sleep", "60"});
  const std::string other_id = instance_id_for(static_cast<std::uint32_t>(other.pid()));
  const Endpoint impostor{other_id, browser_pipe_name(runtime_, other_id), other_id + ".secret", "2.0", std::nullopt};
  // The address is named after the sleep process, but the test process listens on it, so the
  // process id at the other end cannot match the one in the instance id.
  auto listener = platform::listen_unix_socket(impostor.address);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const CallLimits limits{std::chrono::steady_clock::now() + 30s};
  const HostRequest ping{secret_, {"r", "browser.ping", nullptr, 0, "2.0"}};
  auto refused = exchange_with_host(impostor, ping, limits);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "browser protocol error: pipe server PID mismatch");
  // The connection was completed from the listen queue before anyone accepted it, so it can still
  // be accepted after the client has left. Reading 0 bytes then shows that the secret was never
  // sent.
  auto accepted = platform::accept_unix_connection(listener->fd());
  ASSERT_TRUE(accepted.has_value());
  char byte = 0;
  EXPECT_EQ(::read(accepted->fd(), &byte, 1), 0) << "the client closed without writing";

  // A killed host leaves its record and socket; nobody answers there.
  ASSERT_TRUE(host_->kill_and_reap().has_value());
  // A killed process cannot clean up, so both files must still be there; otherwise the last check
  // would test a missing host and not a dead one.
  EXPECT_TRUE(fs::exists(record_));
  EXPECT_TRUE(fs::exists(endpoint_.address));
  // A dead host is reported as an unavailable extension, a different outcome from the protocol
  // error for a socket served by the wrong process.
  EXPECT_EQ(exchange_with_host(endpoint_, ping, limits).error().kind(), BrowserError::Kind::extension_unavailable);
}

}  // namespace
}  // namespace tarvo::browser::host
