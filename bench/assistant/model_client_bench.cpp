// The model client's own cost from the call to the response head, against
// the stand-in backend on loopback, side by side with the curl program
// (`curl --tlsv1.3`) sending the same signed request to the same server in
// the same run. Every request opens a new TLS 1.3 connection (the stand-in
// closes each after one answer). The stand-in holds each answer for a fixed
// server delay, which is subtracted from both sides.
//
// The model client's time includes what it does for every request: the JSON
// body written out, its digest and signature, the transfer set up and run.
// curl's time is measured by curl itself, so its process start is not
// counted. It is curl's `time_total`: curl 7.88 sets `time_starttransfer`
// when it starts sending a body it cannot send in one go (100 KiB), not when
// the answer arrives; the stand-in's answer is about a hundred bytes that
// come with the head, so `time_total` is the arrival of the head for both
// sizes (for 1 KiB the two differ by some 40 us).

#include "account/http_transport.hpp"
#include "account/request_id.hpp"
#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "account/signing.hpp"
#include "assistant/model/model_client.hpp"
#include "assistant/model/model_request_runner.hpp"
#include "common/json/json_writer.hpp"
#include "platform/credentials/credentials.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include "bench/support/verdict.hpp"
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kServerDelay{5};
constexpr int kIterations = 200;

struct Environment {
  std::unique_ptr<testing::TempDir> dir;
  std::unique_ptr<testing::FakeBackend> backend;
  std::string token;
  std::string responses_url;
  assistant::ModelClient client;
};

Environment* environment = nullptr;
// Per client and body size, the time of every iteration (server delay
// subtracted), in microseconds.
std::map<std::string, std::vector<double>> samples_us;

std::string sample_key(std::string_view client, std::int64_t bytes) { return fmt::format("{}/{}", client, bytes); }

nlohmann::json request_body(std::size_t bytes) {
  nlohmann::json body = {{"model", "tarvo-response"},
                         {"stream", true},
                         {"input", {{{"role", "user"}, {"content", ""}}}}};
  const std::size_t rest = bytes - std::min(bytes, common::write_json(body).size());
  body["input"][0]["content"] = std::string(rest, 'x');
  return body;
}

void record(benchmark::State& state, std::string_view client, Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed - kServerDelay).count();
  state.SetIterationTime(std::max(seconds, 0.0));
  samples_us[sample_key(client, state.range(0))].push_back(seconds * 1e6);
}

void model_client(benchmark::State& state) {
  const nlohmann::json body = request_body(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto started = Clock::now();
    auto response = assistant::send_model_request_blocking(environment->client, environment->responses_url,
                                                           environment->token, body, true,
                                                           account::new_request_id());
    const auto elapsed = Clock::now() - started;
    if (!response || response->response.status != 200) {
      state.SkipWithError("the model client's request failed");
      break;
    }
    record(state, "model_client", elapsed);
  }
}

// One signed request as curl sends it: its headers in a file, its body in
// another.
void write_signed_request(std::size_t bytes, const std::filesystem::path& headers_file,
                          const std::filesystem::path& body_file) {
  account::HttpRequest request;
  request.method = "POST";
  request.url = environment->responses_url;
  request.headers = {{"Authorization", "Bearer " + environment->token},
                     {"Idempotency-Key", account::new_request_id()},
                     {"Content-Type", "application/json"},
                     {"Accept", "text/event-stream"}};
  request.body = common::write_json(request_body(bytes));
  if (!account::build_model_request(request)) std::abort();
  std::ofstream headers(headers_file, std::ios::trunc);
  for (const auto& [name, value] : request.headers) headers << name << ": " << value << "\n";
  headers << "Expect:\n";
  std::ofstream(body_file, std::ios::binary | std::ios::trunc) << *request.body;
}

void curl_program(benchmark::State& state) {
  const auto headers_file = *environment->dir / "headers.txt";
  const auto body_file = *environment->dir / "body.json";
  const std::string command = fmt::format(
      "curl -s -o /dev/null --tlsv1.3 --noproxy '*' --connect-to '{}' --cacert '{}' -X POST -H @'{}' "
      "--data-binary @'{}' -w '%{{http_code}} %{{time_total}}' '{}'",
      environment->backend->connect_to(), environment->backend->ca_file().string(), headers_file.string(),
      body_file.string(), environment->responses_url);
  for (auto _ : state) {
    state.PauseTiming();
    write_signed_request(static_cast<std::size_t>(state.range(0)), headers_file, body_file);
    state.ResumeTiming();
    FILE* pipe = ::popen(command.c_str(), "r");
    int status = 0;
    double seconds = 0;
    const bool read = pipe != nullptr && std::fscanf(pipe, "%d %lf", &status, &seconds) == 2;
    if (pipe != nullptr) ::pclose(pipe);
    if (!read || status != 200) {
      state.SkipWithError("curl's request failed");
      break;
    }
    record(state, "curl", std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  }
}

BENCHMARK(model_client)->Arg(1024)->Arg(100 * 1024)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(curl_program)->Arg(1024)->Arg(100 * 1024)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);

bool set_up(Environment& env) {
  env.dir = std::make_unique<testing::TempDir>();
  auto started = testing::FakeBackend::start();
  if (!started) {
    fmt::print(stderr, "stand-in backend: {}\n", started.error());
    return false;
  }
  env.backend = std::move(*started);
  account::set_test_transport(account::TestTransport{env.backend->connect_to(), env.backend->ca_file().string()});
  // The session is kept in the bench's own folder, never in the user's keyring.
  platform::set_credential_store(platform::make_file_credential_store(*env.dir / "credentials"));
  const auto account = env.backend->account();
  if (auto signed_in = account::sign_in(account.email, account.password, std::nullopt); !signed_in) {
    fmt::print(stderr, "sign-in: {}\n", signed_in.error());
    return false;
  }
  auto session = account::verified_session_client();
  if (!session) return false;
  env.token = session->token;
  env.responses_url = session->base_url + "/responses";
  auto client = assistant::open_model_http_client(std::stop_token(), assistant::kTurnReadTimeout);
  if (!client) return false;
  env.client = *client;
  env.backend->set_answer("POST", "/responses", {.standard = true, .delay = kServerDelay});
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void print_medians() {
  fmt::print("\nTime to the response head, server delay of {} ms subtracted (median of {}):\n", kServerDelay.count(),
             kIterations);
  for (const int bytes : {1024, 100 * 1024}) {
    const auto& ours = samples_us[sample_key("model_client", bytes)];
    const auto& curl = samples_us[sample_key("curl", bytes)];
    if (ours.empty() || curl.empty()) continue;
    const double a = median(ours);
    const double b = median(curl);
    fmt::print("  body {:>3} KiB: model client {:8.1f} us   curl {:8.1f} us   ratio {:.2f}\n", bytes / 1024, a, b, a / b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Environment env;
  if (!set_up(env)) return 1;
  environment = &env;
  benchmark::Initialize(&argc, argv);
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  print_medians();
  // The client writes, digests and signs the body curl is handed ready, and
  // curl's own start is not counted: half as dear again is its line.
  times.judge_ratio("model client over curl, 1 KiB body", "model_client/1024", "curl_program/1024", 1.5);
  times.judge_ratio("model client over curl, 100 KiB body", "model_client/102400", "curl_program/102400", 1.5);
  account::set_test_transport(std::nullopt);
  platform::set_credential_store(nullptr);
  environment = nullptr;
  return tarvo::bench::verdict_exit_code();
}
