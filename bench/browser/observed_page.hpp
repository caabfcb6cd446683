#pragma once

// The browser benches' page: 200 paragraphs, each with a link and a field
// (400 elements to read), served on loopback, and the peer a user would
// pick to read it, a bare DevTools client on the page's tab evaluating the
// extension's own page script.

#include "browser/host/tests/cdp_socket.hpp"
#include "platform/fd_io.hpp"
#include "tests/support/wait.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace tarvo::bench {

inline constexpr int kObservedElements = 400;

[[noreturn]] inline void fail_bench(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// 200 paragraphs, each with a link and a field: 400 elements to read.
inline std::string big_page() {
  std::string body;
  for (int i = 0; i < kObservedElements / 2; ++i) {
    body += "<p>Paragraph " + std::to_string(i) + " of the page, with some words to read.</p><a href=\"/item/" +
            std::to_string(i) + "\">Item " + std::to_string(i) + "</a><input name=\"f" + std::to_string(i) + "\">";
  }
  return body;
}

// The page on loopback: every request is answered with it, then closed.
class PageServer {
 public:
  explicit PageServer(std::string page) : page_(std::move(page)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail_bench("page server");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

 private:
  void serve() {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                               "Content-Length: " + std::to_string(page_.size()) + "\r\n\r\n" + page_;
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      char request[4096];
      (void)::read(client, request, sizeof request);
      (void)tarvo::platform::write_all(client, answer.data(), answer.size());
      ::close(client);
    }
  }

  std::string page_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The bare client on the tab showing `url` of the Chromium whose profile
// is `profile` (started with --remote-debugging-port=0), and the
// expression that reads the page as the extension's observe does.
struct BareReader {
  BareReader(const std::filesystem::path& profile, const std::filesystem::path& extension, const std::string& url) {
    using namespace std::chrono_literals;
    std::string port_file;
    if (!tarvo::testing::wait_until(
            [&] { return (port_file = read_text(profile / "DevToolsActivePort")).find('\n') != std::string::npos; }, 30s)) {
      fail_bench("no DevTools port");
    }
    std::istringstream lines(port_file);
    int port = 0;
    std::string browser_path;
    lines >> port >> browser_path;
    tarvo::browser::host::CdpSocket browser_socket(port, browser_path);
    std::string target;
    const auto find_target = [&] {
      const nlohmann::json targets = browser_socket.call("Target.getTargets", nlohmann::json::object());
      for (const auto& each : targets["targetInfos"]) {
        if (each["type"] == "page" && each["url"] == url) target = each["targetId"];
      }
      return !target.empty();
    };
    if (!tarvo::testing::wait_until(find_target, 30s)) {
      fail_bench("the task tab " + url + " is not among the DevTools targets: " +
                 browser_socket.call("Target.getTargets", nlohmann::json::object()).dump());
    }
    page = std::make_unique<tarvo::browser::host::CdpSocket>(port, "/devtools/page/" + target);
    std::string script = read_text(extension / "page_agent.js");
    script.replace(script.find("export function"), 15, "function");
    expression = "(() => {" + script + "\nreturn pageAgent('observe', {max_tokens: 4000}); })()";
  }

  // One read; fails the bench when it did not see the whole page.
  void read() {
    const nlohmann::json evaluated = page->call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    if (evaluated["result"]["value"].value("element_count", 0) != kObservedElements) fail_bench(evaluated.dump().substr(0, 300));
  }

  std::unique_ptr<tarvo::browser::host::CdpSocket> page;
  std::string expression;
};

}  // namespace tarvo::bench
