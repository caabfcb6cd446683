// Requests share one parsed copy of the authorities they trust: the peer is
// still checked against exactly the file the transport names, a changed file
// is read again, and many requests at once use it safely.

#include "account/http_transport.hpp"

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::account {
namespace {

namespace fs = std::filesystem;

// A TLS 1.3 server on loopback presenting `tls`'s certificate, counting what
// it answers.
class Server {
 public:
  explicit Server(const testing::TestTlsFiles& tls)
      : server_([&tls](SSL_CTX& context) {
          return SSL_CTX_use_certificate_chain_file(&context, tls.cert_file.c_str()) == 1 &&
                 SSL_CTX_use_PrivateKey_file(&context, tls.key_file.c_str(), SSL_FILETYPE_PEM) == 1;
        }) {
    server_.Get("/v1/auth/me", [this](const httplib::Request&, httplib::Response& response) {
      ++served_;
      response.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the server runs would be lost, and the thread would
    // accept for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_ > 0 && !server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  ~Server() {
    server_.stop();
    serving_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  int served() const { return served_.load(); }

 private:
  httplib::SSLServer server_;
  std::atomic<int> served_{0};
  int port_ = 0;
  std::thread serving_;
};

class TrustedAuthorities : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::create_directory(temp_.path() / "ours"));
    ASSERT_TRUE(fs::create_directory(temp_.path() / "theirs"));
    ASSERT_TRUE(fs::create_directory(temp_.path() / "misnamed"));
    auto ours = testing::make_test_tls(temp_.path() / "ours", {"api.tarvo.app"});
    auto theirs = testing::make_test_tls(temp_.path() / "theirs", {"api.tarvo.app"});
    auto misnamed = testing::make_test_tls(temp_.path() / "misnamed", {"elsewhere.example"});
    ASSERT_TRUE(ours && theirs && misnamed);
    ours_ = *ours;
    theirs_ = *theirs;
    misnamed_ = *misnamed;
  }
  void TearDown() override { set_test_transport(std::nullopt); }

  // One request to `server`, trusting the authorities in `ca_file`.
  static tl::expected<HttpResponse, HttpFailureDetail> request(const Server& server, const fs::path& ca_file) {
    set_test_transport(TestTransport{"api.tarvo.app:443:127.0.0.1:" + std::to_string(server.port()), ca_file});
    return send_http_detailed(HttpRequest{.url = "https://api.tarvo.app/v1/auth/me"});
  }

  // A copy of `from`, followed by `padding` blank lines: file times may not
  // tell apart two writes close together, so each rewrite below also changes
  // the file's size.
  static void write_copy(const fs::path& from, const fs::path& to, std::size_t padding = 0) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf() << std::string(padding, '\n');
  }

  testing::TempDir temp_;
  testing::TestTlsFiles ours_;
  testing::TestTlsFiles theirs_;
  testing::TestTlsFiles misnamed_;
};

TEST_F(TrustedAuthorities, ThePeerIsCheckedAgainstTheNamedFileOnly) {
  const fs::path not_there = temp_.path() / "none.pem";
  const fs::path no_certificate = temp_.path() / "empty.pem";
  std::ofstream(no_certificate) << "not a certificate\n";
  struct Case {
    const char* name;
    const testing::TestTlsFiles* presented;
    fs::path trusted;
    bool answered;
  };
  const Case cases[] = {
      {"its own authority", &ours_, ours_.ca_file, true},
      {"another authority", &ours_, theirs_.ca_file, false},
      {"a certificate for another name", &misnamed_, misnamed_.ca_file, false},
      {"a file that is not there", &ours_, not_there, false},
      {"a file without a certificate", &ours_, no_certificate, false},
      // After every refusal the right file still works.
      {"its own authority again", &ours_, ours_.ca_file, true},
  };
  for (const Case& c : cases) {
    const Server server(*c.presented);
    ASSERT_GT(server.port(), 0);
    const auto response = request(server, c.trusted);
    EXPECT_EQ(response.has_value(), c.answered) << c.name;
    if (response) {
      EXPECT_EQ(response->status, 200) << c.name;
    } else {
      EXPECT_NE(response.error().failure, HttpFailure::Build) << c.name;
    }
    EXPECT_EQ(server.served(), c.answered ? 1 : 0) << c.name;
  }
}

TEST_F(TrustedAuthorities, AChangedFileIsReadAgain) {
  const Server server(ours_);
  ASSERT_GT(server.port(), 0);
  const fs::path trusted = temp_.path() / "trusted.pem";

  write_copy(theirs_.ca_file, trusted);
  EXPECT_FALSE(request(server, trusted));
  write_copy(ours_.ca_file, trusted, 100);
  EXPECT_TRUE(request(server, trusted));
  // Rewritten in place with the other authority again: no longer trusted.
  write_copy(theirs_.ca_file, trusted, 200);
  EXPECT_FALSE(request(server, trusted));
  // Replaced by a new file under the same name.
  const fs::path replacement = temp_.path() / "replacement.pem";
  write_copy(ours_.ca_file, replacement);
  fs::rename(replacement, trusted);
  EXPECT_TRUE(request(server, trusted));
  EXPECT_EQ(server.served(), 2);
}

TEST_F(TrustedAuthorities, ManyRequestsAtOnceShareThem) {
  const Server server(ours_);
  ASSERT_GT(server.port(), 0);
  set_test_transport(TestTransport{"api.tarvo.app:443:127.0.0.1:" + std::to_string(server.port()), ours_.ca_file});
  constexpr int kRequests = 32;
  std::atomic<int> answered{0};
  std::vector<std::thread> senders;
  for (int n = 0; n < kRequests; ++n) {
    senders.emplace_back([&answered] {
      const auto response = send_http(HttpRequest{.url = "https://api.tarvo.app/v1/auth/me"});
      if (response && response->status == 200) ++answered;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(answered.load(), kRequests);
  EXPECT_EQ(server.served(), kRequests);
}

}  // namespace
}  // namespace tarvo::account
