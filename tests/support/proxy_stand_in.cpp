#include "tests/support/proxy_stand_in.hpp"

#include "tests/support/loopback.hpp"
#include "tests/support/ntlm_messages.hpp"

#include <arpa/inet.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace tarvo::testing {
namespace {

constexpr std::size_t kHeadLimit = 16 * 1024;

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The value of the first `name:` field of a request head, or none.
std::optional<std::string> head_field(const std::string& head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end - at - 2);
    const std::size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
    at = end;
  }
  return std::nullopt;
}

// The client principal a Negotiate token proves to the service's keys.
std::optional<std::string> accept_negotiate(const std::filesystem::path& keytab, const std::string& token) {
  OM_uint32 minor = 0;
  const std::string path = keytab.string();
  gss_key_value_element_desc element{"keytab", path.c_str()};
  gss_key_value_set_desc store{1, &element};
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  if (gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT, &store,
                            &credential, nullptr, nullptr) != GSS_S_COMPLETE) {
    return std::nullopt;
  }
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_buffer_desc input{token.size(), const_cast<char*>(token.data())};
  gss_name_t source = GSS_C_NO_NAME;
  gss_buffer_desc output{0, nullptr};
  const OM_uint32 major = gss_accept_sec_context(&minor, &context, credential, &input, GSS_C_NO_CHANNEL_BINDINGS,
                                                 &source, nullptr, &output, nullptr, nullptr, nullptr);
  std::optional<std::string> principal;
  if (major == GSS_S_COMPLETE) {
    gss_buffer_desc shown{0, nullptr};
    if (gss_display_name(&minor, source, &shown, nullptr) == GSS_S_COMPLETE) {
      principal.emplace(static_cast<const char*>(shown.value), shown.length);
    }
    gss_release_buffer(&minor, &shown);
  }
  gss_release_buffer(&minor, &output);
  if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
  if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
  gss_release_cred(&minor, &credential);
  return principal;
}

NtlmChallenge random_challenge() {
  NtlmChallenge challenge{};
  RAND_bytes(challenge.data(), static_cast<int>(challenge.size()));
  return challenge;
}

}  // namespace

struct ProxyStandIn::State {
  ProxyStandInOptions options;
  std::size_t answered = 0;
  std::vector<std::optional<std::string>> authenticated;
  std::vector<std::string> schemes;
  int listener = -1;
  int stop_event = -1;
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::string> log;
  std::vector<std::thread> tunnels;

  // Until either side closes or the stand-in stops.
  void relay(int a, int b) {
    char buffer[16 * 1024];
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_event, POLLIN, 0}};
    while (::poll(fds, 3, -1) > 0) {
      if (fds[2].revents != 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0 || !send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(got))) return;
      }
    }
  }

  // Answers 407 to CONNECTs without a verified token, on the same
  // connection, until one proves its user; false when the client left.
  bool authenticate(int client, std::string& head) {
    // The challenge this connection was sent, which its authenticate
    // message must answer.
    std::optional<NtlmChallenge> challenge;
    for (;;) {
      const std::string line = head.substr(0, head.find("\r\n"));
      std::optional<std::string> principal;
      std::string ntlm_answer;
      const auto field = head_field(head, "Proxy-Authorization");
      if (options.negotiate_keytab) {
        if (field && field->starts_with("Negotiate ")) {
          if (auto token = base64_decode_bytes(field->substr(10))) principal = accept_negotiate(*options.negotiate_keytab, *token);
        }
      }
      if (options.ntlm_secret && field && field->starts_with("NTLM ")) {
        const auto message = base64_decode_bytes(field->substr(5));
        const auto type = message ? ntlm_message_type(*message) : std::nullopt;
        if (type == 1u) {
          challenge = random_challenge();
          ntlm_answer = " " + base64_encode_bytes(ntlm_challenge_message(*challenge));
        } else if (type == 3u && challenge) {
          const auto proof = parse_ntlm_authenticate(*message);
          if (proof && proof->nt_response == ntlm_stand_in_proof(*options.ntlm_secret, *challenge, proof->user,
                                                                   proof->domain)) {
            principal = proof->domain + "\\" + proof->user;
          }
          challenge.reset();
        }
      }
      const bool demands = options.negotiate_keytab || options.ntlm_secret || !options.offered_schemes.empty();
      bool answer = true;
      {
        std::lock_guard lock(mutex);
        log.push_back(line);
        authenticated.push_back(principal);
        schemes.push_back(field ? field->substr(0, field->find(' ')) : std::string());
        answer = answered++ < options.answered_requests;
      }
      if (!answer) {
        // Silent: reads whatever comes until the client leaves.
        char sink[1024];
        while (::recv(client, sink, sizeof sink, 0) > 0) {
        }
        return false;
      }
      if (!demands || principal || !line.starts_with("CONNECT ")) return true;
      const std::string refusal = "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenges(ntlm_answer) +
                                  "Content-Length: 0\r\n\r\n";
      if (!send_all(client, refusal.data(), refusal.size())) return false;
      head = read_head(client);
      if (head.empty()) return false;
    }
  }

  // The Proxy-Authenticate fields of a 407: the NTLM challenge alone when
  // one is due (`ntlm_answer` holds it), else every offered scheme.
  std::string challenges(const std::string& ntlm_answer) const {
    if (!ntlm_answer.empty()) return "Proxy-Authenticate: NTLM" + ntlm_answer + "\r\n";
    std::vector<std::string> offered = options.offered_schemes;
    if (offered.empty()) offered.emplace_back(options.ntlm_secret ? "NTLM" : "Negotiate");
    std::string fields;
    for (const auto& scheme : offered) {
      if (!options.one_challenge_field) {
        fields += "Proxy-Authenticate: " + scheme + "\r\n";
      } else {
        fields += (fields.empty() ? "Proxy-Authenticate: " : ", ") + scheme;
      }
    }
    return options.one_challenge_field ? fields + "\r\n" : fields;
  }

  static std::string read_head(int client) {
    std::string head;
    char c = 0;
    while (head.size() < kHeadLimit && !head.ends_with("\r\n\r\n") && ::recv(client, &c, 1, 0) == 1) head += c;
    return head;
  }

  void serve(int client) {
    std::string head = read_head(client);
    if (!authenticate(client, head)) {
      ::close(client);
      return;
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    int upstream = -1;
    if (line.starts_with("CONNECT ")) {
      const std::size_t colon = line.rfind(':');
      const std::size_t space = line.rfind(' ');
      if (colon != std::string::npos && space != std::string::npos && colon < space) {
        upstream = connect_loopback(std::atoi(line.substr(colon + 1, space - colon - 1).c_str()));
      }
    }
    if (upstream < 0) {
      const std::string answer = line.starts_with("CONNECT ") ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                                                              : "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
      send_all(client, answer.data(), answer.size());
      ::close(client);
      return;
    }
    constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    const std::string answer = std::string(kEstablished) + options.after_established;
    if (send_all(client, answer.data(), answer.size())) relay(client, upstream);
    ::close(upstream);
    ::close(client);
  }

  void accept_loop() {
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop_event, POLLIN, 0}};
    while (::poll(fds, 2, -1) > 0 && fds[1].revents == 0) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      tunnels.emplace_back([this, client] { serve(client); });
    }
  }
};

tl::expected<std::unique_ptr<ProxyStandIn>, std::string> ProxyStandIn::start(ProxyStandInOptions options) {
  std::unique_ptr<ProxyStandIn> stand_in(new ProxyStandIn());
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  state->stop_event = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (state->listener < 0 || state->stop_event < 0 ||
      ::bind(state->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state->listener, 16) != 0 ||
      ::getsockname(state->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return tl::unexpected(std::string("proxy stand-in: cannot listen on 127.0.0.1: ") + std::strerror(errno));
  }
  state->port = ntohs(address.sin_port);
  state->acceptor = std::thread([raw = state.get()] { raw->accept_loop(); });
  stand_in->state_ = std::move(state);
  return stand_in;
}

ProxyStandIn::~ProxyStandIn() {
  const std::uint64_t one = 1;
  (void)::write(state_->stop_event, &one, sizeof one);
  state_->acceptor.join();
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(state_->mutex);
    tunnels.swap(state_->tunnels);
  }
  for (auto& tunnel : tunnels) tunnel.join();
  ::close(state_->listener);
  ::close(state_->stop_event);
}

int ProxyStandIn::port() const { return state_->port; }

std::vector<std::optional<std::string>> ProxyStandIn::authenticated_log() const {
  std::lock_guard lock(state_->mutex);
  return state_->authenticated;
}

std::vector<std::string> ProxyStandIn::authorization_log() const {
  std::lock_guard lock(state_->mutex);
  return state_->schemes;
}

std::vector<std::string> ProxyStandIn::request_log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

}  // namespace tarvo::testing
