// Requests really sent to the loopback stand-ins: trust through the probe
// program under each CA environment, the desktop's proxy through the proxy
// stand-in, the negotiation-failure test against a server that speaks no
// TLS 1.3, default headers, request events, and bad input refused before
// any byte leaves.

#include "http-client/client/client_builder.hpp"
#include "http-client/errors/text_error.hpp"
#include "http-client/tls/negotiation_failure.hpp"
#include "http-client/tests/log_capture.hpp"
#include "http-client/tests/net_probe_run.hpp"
#include "tests/support/child_process.hpp"
#include "common/logging/logging.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/proxy_stand_in.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <fstream>

namespace tarvo::http_client {
namespace {


// The probe's one JSON line, with the CA and proxy variables cleared first.
nlohmann::json probe(const std::string& url, Env env, std::vector<std::string> flags = {}) {
  // The URL goes in front of the caller's flags, so a caller passes only what differs from a plain
  // request.
  flags.insert(flags.begin(), {"--url", url});
  auto run = probe_lines(std::move(flags), std::move(env));
  EXPECT_EQ(run.lines.size(), 1u) << run.log;
  // With no output the result is a null JSON value. Looking up "status" in it gives null, so a
  // comparison with 200 fails normally instead of reading past an empty vector.
  return run.lines.empty() ? nlohmann::json() : run.lines.front();
}

// The same URL is tried under four environments. Only the CA variables differ, so a change of
// outcome comes from how the source is chosen and read.
TEST(TransportClient, TrustFollowsTheCaEnvironment) {
  auto stand_in = testing::HttpStandIn::start().value();
  const std::string ca = stand_in->ca_file().string();
  const std::string url = stand_in->url("/");

  auto none = probe(url, {});
  // This has to stop the test: the next check takes the last element of "causes", which a
  // successful answer need not have.
  ASSERT_TRUE(none.contains("error")) << none.dump();
  EXPECT_EQ(none["causes"].back().get<std::string>().find("unable to get local issuer certificate") != std::string::npos,
            true)
      << none.dump();

  EXPECT_EQ(probe(url, {{"PARVI_CA_CERTIFICATE", ca}})["status"], 200);
  // An empty value counts as unset: read_source returns none for it, and select_ca_source goes on
  // to SSL_CERT_FILE.
  EXPECT_EQ(probe(url, {{"PARVI_CA_CERTIFICATE", ""}, {"SSL_CERT_FILE", ca}})["status"], 200);

  // A variable that names an unreadable file is an error, not a reason to fall back to the native
  // roots. The errno of the failed open, 2 for a missing file, has to reach the message together
  // with the path and the variable's name.
  auto missing = probe(url, {{"PARVI_CA_CERTIFICATE", "/nonexistent"}});
  EXPECT_EQ(missing["error"],
            "Failed to read CA certificate file /nonexistent selected by PARVI_CA_CERTIFICATE: No such file or "
            "directory (os error 2). " +
                std::string(kCaOverrideHint));
  EXPECT_NE(missing["debug"].get<std::string>().find(
                "ReadCaFile { source_env: \"PARVI_CA_CERTIFICATE\", path: \"/nonexistent\", source: "),
            std::string::npos);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The authority in OpenSSL's trusted form, optionally rejecting server use.
std::string trusted_form(const std::string& pem, bool reject_server_auth) {
  // The BIO reads straight from the string's memory without copying it, so `pem` must stay alive
  // and unchanged until the BIO is freed.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  // The add1 call stores its own copy of the object, so nothing has to be freed for it here.
  if (reject_server_auth) X509_add1_reject_object(cert, OBJ_nid2obj(NID_server_auth));
  BIO* out = BIO_new(BIO_s_mem());
  // The AUX writer uses the TRUSTED CERTIFICATE label and appends the trust settings after the
  // certificate, which is the input read_bundle has to normalize.
  PEM_write_bio_X509_AUX(out, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  // The data pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
  // freed.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  X509_free(cert);
  return text;
}

TEST(TransportClient, TrustedFormsThroughTheProbe) {
  auto stand_in = testing::HttpStandIn::start().value();
  const std::string ca = read_text(stand_in->ca_file());
  const auto trusted = stand_in->folder() / "trusted.pem";
  const auto rejecting = stand_in->folder() / "rejecting.pem";
  std::ofstream(trusted) << trusted_form(ca, false);
  std::ofstream(rejecting) << trusted_form(ca, true);
  EXPECT_EQ(probe(stand_in->url("/"), {{"PARVI_CA_CERTIFICATE", trusted.string()}})["status"], 200);
  // The rejecting certificate is skipped by trusted_for_server_auth, not reported as broken. As it
  // is the only one in the file, the list ends up empty and the error is the one for a file
  // without certificates.
  EXPECT_EQ(probe(stand_in->url("/"), {{"PARVI_CA_CERTIFICATE", rejecting.string()}})["error"],
            "Failed to load CA certificates from " + rejecting.string() +
                " selected by PARVI_CA_CERTIFICATE: no certificates found in PEM file. " + std::string(kCaOverrideHint));
}

TEST(TransportClient, TheDesktopsProxyCarriesTheRequestThroughOneConnect) {
  auto stand_in = testing::HttpStandIn::start().value();
  auto proxy = testing::ProxyStandIn::start().value();
  testing::TempDir config;
  // GLib's keyfile backend looks for glib-2.0/settings/keyfile below XDG_CONFIG_HOME, so the
  // folders are made first; the stream below would not create them.
  std::filesystem::create_directories(config / "glib-2.0" / "settings");
  // The defaults send loopback hosts direct; this desktop sends all through.
  std::ofstream(config / "glib-2.0" / "settings" / "keyfile")
      << "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n[system/proxy/https]\nhost='127.0.0.1'\nport="
      << proxy->port() << "\n";
  auto answer = probe(stand_in->url("/"),
                      {{"PARVI_CA_CERTIFICATE", stand_in->ca_file().string()},
                       {"GSETTINGS_BACKEND", "keyfile"},
                       {"XDG_CONFIG_HOME", config.path().string()}},
                      {"--respect-system-proxy"});
  EXPECT_EQ(answer["status"], 200) << answer.dump();
  EXPECT_EQ(proxy->request_log(),
            std::vector<std::string>{"CONNECT localhost:" + std::to_string(stand_in->port()) + " HTTP/1.1"});
  EXPECT_EQ(stand_in->request_count(), 1u);
}

TEST(TransportClient, ASystemStackLimitedToTls13SwitchesToTheBuiltInStackOnceAndRemembersIt) {
  testing::HttpStandInOptions options;
  // The server offers at most TLS 1.2 while the configuration below asks the system stack for at
  // least 1.3, so the two have no version in common and the first handshake has to fail.
  options.max_tls_version = TLS1_2_VERSION;
  auto stand_in = testing::HttpStandIn::start(options).value();
  const auto conf = stand_in->folder() / "openssl.cnf";
  std::ofstream(conf) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                         "[tls]\nMinProtocol = TLSv1.3\n";
  // The exporter's own CA keeps the first client on the system TLS stack.
  auto run = probe_lines({"--url", stand_in->url("/"), "--ca-certificate", stand_in->ca_file().string(), "--count", "2"},
                         {{"OPENSSL_CONF", conf.string()}});
  ASSERT_EQ(run.lines.size(), 2u) << run.log;
  EXPECT_EQ(run.lines[0]["status"], 200) << run.lines[0].dump();
  EXPECT_EQ(run.lines[1]["status"], 200) << run.lines[1].dump();
  EXPECT_EQ(occurrences(run.log, "HTTP client switched to velora after a TLS protocol negotiation failure "
                                 "event.name=parvi.http_client.tls_backend_fallback"),
            1u)
      << run.log;
  // The second request went straight to the remembered built-in client.
  EXPECT_EQ(stand_in->failed_handshakes(), 1u);
  EXPECT_EQ(stand_in->request_count(), 2u);
}

TEST(TransportClient, TheProbeFollowsARedirectChainToItsEnd) {
  auto stand_in = testing::HttpStandIn::start().value();
  // Three different redirect codes in a row, each with a relative Location that must be resolved
  // against the URL before it.
  stand_in->set_answer("/one", {301, "", {{"Location", "/two"}}});
  stand_in->set_answer("/two", {302, "", {{"Location", "/three"}}});
  stand_in->set_answer("/three", {307, "", {{"Location", "/end"}}});
  stand_in->set_answer("/end", {203, "end", {}});
  auto run = probe_lines({"--url", stand_in->url("/one"), "--ca-certificate", stand_in->ca_file().string()}, {});
  ASSERT_EQ(run.lines.size(), 1u) << run.log;
  // The end of the chain answers 203, which no earlier step returns, so this status can only come
  // from /end. The count below is three redirects plus that final answer.
  EXPECT_EQ(run.lines[0]["status"], 203) << run.lines[0].dump();
  EXPECT_EQ(stand_in->request_count(), 4u);
}

TEST(TransportClient, AnUnknownAuthorityNeverSwitchesTheStack) {
  auto stand_in = testing::HttpStandIn::start().value();
  auto run = probe_lines({"--url", stand_in->url("/")}, {});
  ASSERT_EQ(run.lines.size(), 1u) << run.log;
  ASSERT_TRUE(run.lines[0].contains("error")) << run.lines[0].dump();
  EXPECT_NE(run.lines[0]["causes"].back().get<std::string>().find("unable to get local issuer certificate"),
            std::string::npos);
  EXPECT_EQ(occurrences(run.log, "switched to velora"), 0u) << run.log;
  // One failed handshake means one attempt. A retry on the other stack would meet the same unknown
  // authority and raise the count to 2.
  EXPECT_EQ(stand_in->failed_handshakes(), 1u);
}

TEST(TransportClient, NegotiationTestRefusesCertificateAndTimeoutFailures) {
  // Builds the error as a failed connect carries it: an outer Connect error, the connect link in
  // the middle and the I/O error with the TLS text innermost. Only the text and the I/O kind vary
  // between the cases.
  auto connect = [](std::string text, IoErrorKind kind = IoErrorKind::Other) {
    return TransportError(TransportErrorKind::Connect, std::nullopt,
                          std::make_shared<TextError>("ConnectError", std::string(kConnectLinkText),
                                                      std::make_shared<IoError>(IoError::custom(kind, std::move(text)))));
  };
  EXPECT_TRUE(is_tls_protocol_negotiation_failure(connect("error:0A00042E:SSL routines::tlsv1 alert protocol version")));
  EXPECT_FALSE(is_tls_protocol_negotiation_failure(connect("SSL certificate problem: unable to get local issuer")));
  // Both signs are in one text here, and the certificate failure has to win, since another stack
  // would not make an expired certificate valid.
  EXPECT_FALSE(is_tls_protocol_negotiation_failure(connect("tlsv1 alert protocol version; certificate has expired")));
  EXPECT_FALSE(is_tls_protocol_negotiation_failure(connect("bad protocol version", IoErrorKind::TimedOut)));
  // The text is the one that counts as a negotiation failure above, but the error is of kind
  // Request and has no connect link, so the text alone must not be enough.
  EXPECT_FALSE(is_tls_protocol_negotiation_failure(TransportError(
      TransportErrorKind::Request, std::nullopt,
      std::make_shared<IoError>(IoError::custom(IoErrorKind::Other, "tlsv1 alert protocol version")))));
}

class DirectClient : public ::testing::Test {
 protected:
  void SetUp() override {
    stand_in_ = testing::HttpStandIn::start().value();
    ClientOptions options;
    options.extra_root_certificate = parse_extra_root_certificate(read(stand_in_->ca_file())).value();
    // X-Default is listed twice on purpose: a header map that kept one value per name would lose
    // "one" or "two".
    options.default_headers = HeaderMap{{"X-Default", "one"}, {"X-Default", "two"}, {"X-Own", "default"}};
    auto client = build_routed_transport_client(HttpClientFactory{}, options, RouteClass::Other, NoProxy{});
    // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
    // `client_` without checking it.
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::unique_ptr<testing::HttpStandIn> stand_in_;
  std::optional<TransportClient> client_;
};

TEST_F(DirectClient, OwnHeadersBeatDefaultsAndDefaultsKeepAllValues) {
  Request request;
  request.url = stand_in_->url("/headers");
  request.headers = {{"X-Own", "mine"}};
  auto response = client_->send_request(request);
  ASSERT_TRUE(response) << response.error().message();
  // The /headers answer is a JSON array of name and value pairs rather than an object, which is
  // what lets repeated names and their order show up.
  const auto echoed = nlohmann::json::parse(response->body);
  std::vector<std::string> own, defaults;
  for (const auto& pair : echoed) {
    if (pair[0] == "X-Own") own.push_back(pair[1]);
    if (pair[0] == "X-Default") defaults.push_back(pair[1]);
  }
  EXPECT_EQ(own, std::vector<std::string>{"mine"});
  EXPECT_EQ(defaults, (std::vector<std::string>{"one", "two"}));
}

// GETs in a row run on the options their handle still holds; nothing of one
// request (method, body, a header) reaches the next.
TEST_F(DirectClient, RequestsInARowCarryNothingOver) {
  struct Sent {
    std::string method;
    std::string body;
    HeaderMap headers;
  };
  // A plain GET follows each special request (POST with a body, HEAD, X-Once, DELETE), because a
  // leftover can only show in the request after it. The doubled GETs cover the case where the
  // options stay as they are.
  const std::vector<Sent> sent = {{"GET", "", {}},  {"GET", "", {}},
                                  {"POST", "x", {}}, {"GET", "", {}},
                                  {"GET", "", {}},  {"HEAD", "", {}},
                                  {"GET", "", {}},  {"GET", "", {{"X-Once", "1"}}},
                                  {"GET", "", {}},  {"DELETE", "", {}},
                                  {"GET", "", {}}};
  for (const Sent& one : sent) {
    Request request;
    request.method = one.method;
    request.url = stand_in_->url("/a");
    request.headers = one.headers;
    // A request without a body leaves the field unset, which is not the same as setting an empty
    // string.
    if (!one.body.empty()) request.body = one.body;
    auto response = client_->send_request(request);
    ASSERT_TRUE(response) << one.method << ": " << response.error().message();
    EXPECT_EQ(response->status, 200) << one.method;
  }
  const auto seen = stand_in_->requests();
  // The comparison below goes by index, so a missing or repeated request has to stop the test
  // here.
  ASSERT_EQ(seen.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(seen[i].method, sent[i].method) << i;
    EXPECT_EQ(seen[i].body, sent[i].body) << i;
    // True only for the eighth entry; the GET after it would show the header if the handle had
    // kept it.
    EXPECT_EQ(seen[i].header("X-Once").has_value(), !sent[i].headers.empty()) << i;
    EXPECT_EQ(seen[i].header("X-Default"), std::optional<std::string>("one")) << i;
  }
  // All eleven requests share one connection. A client that opened a new one for each could pass
  // the checks above without reusing anything.
  EXPECT_EQ(stand_in_->connection_count(), 1u);
}

TEST_F(DirectClient, BadInputLeavesNothingOnTheWire) {
  const std::vector<std::pair<std::string, HeaderMap>> cases = {
      {stand_in_->url("/"), {{"X-Bad", "a\r\nInjected: 1"}}},
      {stand_in_->url("/"), {{"X-Bad", "a\nb"}}},
      {stand_in_->url("/"), {{"X-Bad", std::string("a\0b", 3)}}},
      {"https://[::1/", {}},
  };
  for (const auto& [url, headers] : cases) {
    Request request;
    request.url = url;
    request.headers = headers;
    auto response = client_->send_request(request);
    ASSERT_FALSE(response);
    // The Builder kind tells a refusal while the request is put together from a failure on the
    // network.
    EXPECT_EQ(response.error().kind(), TransportErrorKind::Builder);
  }
  EXPECT_EQ(stand_in_->request_count(), 0u);
}

class RequestEvents : public DirectClient {
 protected:
  TransportClient with_logging(RequestLogging logging) {
    ClientOptions options;
    options.extra_root_certificate = parse_extra_root_certificate(read(stand_in_->ca_file())).value();
    options.request_logging = logging;
    return build_routed_transport_client(HttpClientFactory{}, options, RouteClass::Other, NoProxy{}).value();
  }
  // One success (status 599) and one refused connection.
  void send_both(const TransportClient& client) {
    // Returns void because the ASSERT macros need it. The success comes first, and the tests rely
    // on that order when they index the log lines.
    Request answered;
    answered.url = stand_in_->url("/odd");
    ASSERT_TRUE(client.execute_logged(answered));
    Request refused;
    refused.url = "https://127.0.0.1:1/";
    ASSERT_FALSE(client.execute_logged(refused));
  }
  CapturedLog log_{16};
};

TEST_F(RequestEvents, EnabledWritesOneEventPerRequest) {
  stand_in_->set_answer("/odd", {599, "odd", {}});
  send_both(with_logging(RequestLogging::Enabled));
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  // 599 has no standard reason phrase, so the line also shows that the event uses the placeholder
  // text from status_text. A status of 599 still counts as completed: only a request without a
  // response is logged as failed.
  EXPECT_NE(lines[0].find("Request completed method=GET url=" + stand_in_->url("/odd") + " status=599 <unknown status code>"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("Request failed method=GET url=https://127.0.0.1:1/ error="), std::string::npos) << lines[1];
}

// The traffic is the same as in the test above, so an empty log can only come from the setting.
TEST_F(RequestEvents, DisabledWritesNoEvent) {
  stand_in_->set_answer("/odd", {599, "odd", {}});
  send_both(with_logging(RequestLogging::Disabled));
  EXPECT_TRUE(log_.lines().empty());
}

TEST(StatusText, UnknownCodesSayso) {
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(404), "404 Not Found");
}

}  // namespace
}  // namespace tarvo::http_client
