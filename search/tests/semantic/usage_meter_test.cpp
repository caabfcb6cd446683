// The index usage ledger: what a line says about an answer, how a failure
// without an answer is classified, and how records share one open file.

#include "search/semantic/usage_meter.hpp"

#include "account/tests/stand_in_fixture.hpp"
#include "common/config_env.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::search {
namespace {

using nlohmann::json;

// A file that is missing or cannot be opened gives an empty vector, because getline fails at once.
// A last line without its newline still counts, so a count alone does not prove that the newline
// was written.
std::vector<std::string> lines_of(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A loopback port nothing listens on.
int closed_port() {
  // The port field stays zero, so bind lets the system pick a free port and getsockname reads back
  // which one. The socket is closed without ever calling listen, so a connection to that port is
  // refused.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length), 0);
  ::close(socket);
  // The socket address holds the port in network byte order.
  return ntohs(address.sin_port);
}

// Fixture that points the index usage variable at a ledger in the temporary folder. Tests get a
// record from start(), hand it to the function under test, which consumes it, and read the result
// back from the file.
class UsageMeterTest : public account::StandInTest {
 protected:
  void SetUp() override {
    account::StandInTest::SetUp();
    common::ConfigEnv::instance().set(kIndexUsageLogVariable, ledger_.string());
  }

  // Opens a record with the fixed names and counts that the tests compare against. The result has
  // two layers: the outer one carries an error, the inner one is empty when no ledger is
  // configured. Either failure is reported, and an empty record is returned so that nothing is
  // dereferenced that is not there.
  IndexUsageRecord start(std::uint64_t attempt = 0) {
    auto record = append_index_usage_log(3, "embed-model", kEmbeddingsEndpoint, 2, attempt);
    EXPECT_TRUE(record) << record.error().message();
    EXPECT_TRUE(record && *record);
    return record && *record ? std::move(**record) : IndexUsageRecord{};
  }

  // Parses the newest line, since records are appended. Without any line it reports a failure and
  // returns a null value; a line that is not JSON makes parse throw, which fails the test as well.
  json last_line() {
    const auto lines = lines_of(ledger_);
    EXPECT_FALSE(lines.empty());
    return lines.empty() ? json() : json::parse(lines.back());
  }

  // Initialised while the fixture is constructed, before SetUp runs, so the base class must have
  // filled temp_ in its own construction.
  std::filesystem::path ledger_ = temp_ / "usage.jsonl";
};

// The cases share one ledger and each adds one line. They fix how counts are chosen: the presence
// of input_tokens decides, not its type, so "5" beside prompt_tokens 9 gives 0 and not 9. A count
// that is missing, negative or fractional also becomes 0, while usage_present stays true as long
// as usage is an object.
TEST_F(UsageMeterTest, ALineReadsTheTokenCountsAndNamesOfTheAnswer) {
  struct Case {
    const char *name;
    std::uint16_t status;
    std::string body;
    json expected;  // the members checked
  };
  const Case cases[] = {
      {"chat-style usage",
       200,
       R"({"usage":{"prompt_tokens":12,"total_tokens":12}})",
       {{"input_tokens", 12},
        {"output_tokens", 0},
        {"cached_input_tokens", 0},
        {"reasoning_tokens", 0},
        {"total_tokens", 12},
        {"usage_present", true},
        {"error_code", nullptr}}},
      {"input_tokens wins over prompt_tokens",
       200,
       R"({"usage":{"input_tokens":5,"prompt_tokens":9}})",
       {{"input_tokens", 5}}},
      {"an input_tokens string is not a count, and prompt_tokens is not asked",
       200,
       R"({"usage":{"input_tokens":"5","prompt_tokens":9}})",
       {{"input_tokens", 0}, {"usage_present", true}}},
      {"responses-style usage with details",
       200,
       R"({"model":"m-2","service_tier":"default","usage":{"input_tokens":10,)"
       R"("input_tokens_details":{"cached_tokens":4},"output_tokens":7,)"
       R"("output_tokens_details":{"reasoning_tokens":3},"total_tokens":17}})",
       {{"input_tokens", 10},
        {"cached_input_tokens", 4},
        {"output_tokens", 7},
        {"reasoning_tokens", 3},
        {"total_tokens", 17},
        {"response_model", "m-2"},
        {"service_tier", "default"}}},
      {"prompt details and completion tokens",
       200,
       R"({"usage":{"prompt_tokens_details":{"cached_tokens":2},"completion_tokens":6}})",
       {{"cached_input_tokens", 2}, {"output_tokens", 6}}},
      {"negative and fractional counts",
       200,
       R"({"usage":{"output_tokens":-1,"total_tokens":2.5}})",
       {{"output_tokens", 0}, {"total_tokens", 0}, {"usage_present", true}}},
      {"an HTML error page",
       502,
       "<html><body>Bad gateway</body></html>",
       {{"status", 502},
        {"error_code", nullptr},
        {"response_model", nullptr},
        {"service_tier", nullptr},
        {"usage_present", false},
        {"input_tokens", 0}}},
      {"an error code and a usage that is no object",
       429,
       R"({"error":{"code":"rate_limited"},"usage":[1],"model":7})",
       {{"status", 429}, {"error_code", "rate_limited"}, {"usage_present", false}, {"response_model", nullptr}}},
  };
  for (const Case &c : cases) {
    // Stops at the first record that fails, as last_line() would otherwise return the line of the
    // case before.
    ASSERT_TRUE(record_usage_meter(start(1), c.status, "req_1", c.body)) << c.name;
    const json line = last_line();
    // Subscripting a const json requires the key to exist, so a name put in expected must be one
    // the line carries. A nullptr there means a member that is present with the value null.
    for (const auto &[name, value] : c.expected.items()) EXPECT_EQ(line[name], value) << c.name << ": " << name;
    EXPECT_EQ(line["attempt"], 1) << c.name;
    EXPECT_EQ(line["items"], 2) << c.name;
    EXPECT_EQ(line["workspace_id"], 3) << c.name;
    EXPECT_EQ(line["request_id"], "req_1") << c.name;
    EXPECT_EQ(line["requested_model"], "embed-model") << c.name;
    const std::string timestamp = line["timestamp"];
    EXPECT_TRUE(timestamp.ends_with("+00:00")) << timestamp;
    // Six characters are the offset and twenty run from the year through the dot, so a stamp of 29
    // characters has 29 - 6 - 20 = 3 fractional digits. Without a dot the subtraction is skipped,
    // since it would wrap below zero.
    const std::size_t digits = timestamp.find('.') == std::string::npos ? 0 : timestamp.size() - 6 - 20;
    EXPECT_TRUE(digits == 0 || digits == 3 || digits == 6 || digits == 9) << timestamp;
  }
  EXPECT_EQ(lines_of(ledger_).size(), std::size(cases));
}

// The first three cases provoke real failures through the HTTP client; the others build the
// failure detail by hand, for states that are hard to bring about in a test.
TEST_F(UsageMeterTest, FailuresWithoutAnAnswerAreWrittenWithTheirKind) {
  const int port = closed_port();
  struct Case {
    const char *name;
    std::function<account::HttpFailureDetail()> fail;
    std::string_view kind;
  };
  // The request has to fail. The streamed status is evaluated only when the expectation does not
  // hold, which is when there is a response to read.
  const auto send = [](account::HttpRequest request) {
    auto response = account::send_http_detailed(request);
    EXPECT_FALSE(response) << "status " << response->status;
    return response ? account::HttpFailureDetail{} : response.error();
  };
  // The table holds functions, not results: each failure is produced when the loop reaches it, so
  // changes to the shared transport and backend happen in the order of the cases.
  const Case cases[] = {
      {"a refused connection",
       [&] {
         // Sends the API's host and port to the closed loopback port. The transport is global to
         // the tests, so it is pointed back at the backend before returning; the next cases need
         // it.
         account::set_test_transport(account::TestTransport{"api.tarvo.app:443:127.0.0.1:" + std::to_string(port),
                                                            backend().ca_file().string()});
         auto failure = send({.url = backend().base_url() + "/auth/me"});
         account::set_test_transport(account::TestTransport{backend().connect_to(), backend().ca_file().string()});
         return failure;
       },
       kTransportConnect},
      {"a time-out",
       [&] {
         // The answer is held back until the 300 ms have run out. Releasing it before send returns
         // would let the request succeed.
         backend().queue_answer("GET", "/auth/me", {.hold = true});
         auto failure = send({.url = backend().base_url() + "/auth/me", .timeout = std::chrono::milliseconds(300)});
         backend().release_held();
         return failure;
       },
       kTransportTimeout},
      {"a request that cannot be built",
       [&] {
         // A header value may not contain a line break, so the failure is one of building the
         // request and not of the connection.
         return send({.url = backend().base_url() + "/auth/me", .headers = {{"X-Bad", "a\r\nb"}}});
       },
       kTransportBuilder},
      {"too many open files, whatever else",
       [] {
         // The errno outranks the cause: Connect with EMFILE is a local resource limit, not a
         // connect failure. The next case shows the same for ENFILE over Timeout.
         return account::HttpFailureDetail{account::HttpFailure::Send, account::HttpFailureCause::Connect, EMFILE,
                                           "socket"};
       },
       kTransportLocalResourceLimit},
      {"too many open files in the system",
       [] {
         return account::HttpFailureDetail{account::HttpFailure::Send, account::HttpFailureCause::Timeout, ENFILE,
                                           "socket"};
       },
       kTransportLocalResourceLimit},
      {"a body that broke off",
       [] {
         // With errno 0 the cause decides the kind.
         return account::HttpFailureDetail{account::HttpFailure::Send, account::HttpFailureCause::Body, 0, "send"};
       },
       kTransportBody},
      {"anything else",
       [] {
         return account::HttpFailureDetail{account::HttpFailure::Send, account::HttpFailureCause::Other, 0, "closed"};
       },
       kTransportInterrupted},
  };
  for (const Case &c : cases) {
    const auto failure = c.fail();
    ASSERT_TRUE(classify_index_model_error(start(), failure)) << c.name;
    const json line = last_line();
    EXPECT_EQ(line["error_code"], c.kind) << c.name << " (" << failure.text << ")";
    // Status 0 and a null request id mark a line for which no answer arrived.
    EXPECT_EQ(line["status"], 0) << c.name;
    EXPECT_EQ(line["request_id"], nullptr) << c.name;
    EXPECT_EQ(line["usage_present"], false) << c.name;
  }
}

TEST_F(UsageMeterTest, RecordsOfOnePathShareOneFileAndWriteWholeLines) {
  constexpr int kLines = 200;
  std::vector<IndexUsageRecord> records;
  for (int attempt = 0; attempt < kLines; ++attempt) records.push_back(start(attempt));
  // All 200 records are alive here, so equal ledger members show that later records joined the
  // open file instead of opening it again.
  for (const auto &record : records) EXPECT_EQ(record.ledger, records.front().ledger);
  {
    // A jthread joins when destroyed, so the end of this block waits for all writers and the file
    // is complete before it is read.
    std::vector<std::jthread> writers;
    // Each thread refers to its own element. The vector must not grow or go away while the threads
    // run.
    for (auto &record : records) {
      writers.emplace_back(
          [&record] { EXPECT_TRUE(record_usage_meter(std::move(record), 200, std::nullopt, std::string(3000, 'x'))); });
    }
  }
  const auto lines = lines_of(ledger_);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  // Interleaved writes would show up as a line that does not parse or as a wrong line count.
  for (const auto &line : lines) EXPECT_TRUE(json::accept(line)) << line.substr(0, 80);

  // Once no record holds it, the next record opens the file afresh and
  // appends after what is there.
  ASSERT_TRUE(record_usage_meter(start(), 204, std::nullopt, ""));
  // Truncating the file on reopening would leave 1 line here instead of 201.
  EXPECT_EQ(lines_of(ledger_).size(), static_cast<std::size_t>(kLines + 1));
}

TEST_F(UsageMeterTest, WithoutTheVariableNothingIsOpened) {
  common::ConfigEnv::instance().remove(kIndexUsageLogVariable);
  auto record = append_index_usage_log(std::nullopt, "embed-model", kEmbeddingsEndpoint, 1, 0);
  ASSERT_TRUE(record) << record.error().message();
  // An absent variable is no error: the outer result succeeds and the optional inside is empty.
  EXPECT_FALSE(*record);
  EXPECT_FALSE(std::filesystem::exists(ledger_));

  // A variable that is set but cannot be opened is an error, unlike an absent one. The missing
  // parent folder is not created, and the message does not name the path.
  for (const std::string& path : {std::string(), (temp_ / "missing" / "usage.jsonl").string()}) {
    common::ConfigEnv::instance().set(kIndexUsageLogVariable, path);
    auto refused = append_index_usage_log(std::nullopt, "embed-model", kEmbeddingsEndpoint, 1, 0);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().message(), "index usage ledger: No such file or directory (os error 2)") << path;
  }
}

}  // namespace
}  // namespace tarvo::search
