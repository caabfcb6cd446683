// A program of its own for the body cap tests: it serves one endless answer
// from an in-process stand-in (made while it is sent, never held whole),
// reads it the way the model client does, and prints one JSON line with how
// the read ended and by how much its peak resident memory grew meanwhile.
//
//   tarvo_body_caps_child error-body     a 100 MiB 503 body, read as text
//   tarvo_body_caps_child event-stream   a 200 MiB event stream without a line feed
//
// A program rather than a test in the test process, so that the peak is this
// read's alone, and so that the address checker can be told to reuse freed
// memory at once: what it keeps back would otherwise count as held.

#include "account/http_transport.hpp"
#include "assistant/model/model_client.hpp"
#include "assistant/model/model_exchange.hpp"
#include "assistant/stream/event_stream_reader.hpp"
#include "assistant/stream/response_body_reader.hpp"
#include "assistant/stream/stream_recovery.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/peak_memory.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"; }

namespace {

using namespace tarvo::assistant;
using tarvo::testing::Answer;
using tarvo::testing::GeneratedBody;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

using tarvo::assistant::testing::reset_peak;
using tarvo::assistant::testing::status_kib;

ModelResponse opened(OpenResponse response, const ModelClient& client) {
  ModelResponse out;
  out.response = std::move(response);
  out.client = client;
  return out;
}

void read_error_body(const ModelClient& client, const std::string& url, nlohmann::json& report) {
  auto response = open_resumed_stream(client, url, "token");
  if (!response) {
    report["outcome"] = "no answer: " + response.error().detail();
    return;
  }
  report["status"] = response->status;
  auto text = read_response_body_text(ResponseBodyReader(opened(std::move(*response), client)));
  if (!text) {
    report["outcome"] = "error: " + text.error().detail();
    return;
  }
  report["outcome"] = "text";
  report["text_bytes"] = text->size();
  report["cut_marked"] = text->ends_with(kBodyCutMark);
}

void read_event_stream(const ModelClient& client, const std::string& url, nlohmann::json& report) {
  auto response = open_resumed_stream(client, url, "token");
  if (!response) {
    report["outcome"] = "no answer: " + response.error().detail();
    return;
  }
  report["status"] = response->status;
  auto stream = new_response_stream_state(opened(std::move(*response), client), url, "token");
  for (;;) {
    auto event = handle_model_response(stream, {});
    if (!event) {
      report["outcome"] = "error";
      report["error"] = event.error().detail();
      return;
    }
    if (!*event) {
      report["outcome"] = "ended";
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  nlohmann::json report = {{"mode", mode}, {"outcome", "none"}};
  auto backend = tarvo::testing::FakeBackend::start();
  if (!backend) {
    report["outcome"] = "no stand-in: " + backend.error();
    std::puts(report.dump().c_str());
    return 1;
  }
  tarvo::account::set_test_transport(
      tarvo::account::TestTransport{(*backend)->connect_to(), (*backend)->ca_file().string()});
  std::stop_source stop;
  auto client = open_model_http_client(stop.get_token(), kTurnReadTimeout);
  if (!client) {
    report["outcome"] = "no client: " + client.error().detail();
    std::puts(report.dump().c_str());
    return 1;
  }

  const std::string url = (*backend)->base_url() + "/endless";
  if (mode == "error-body") {
    (*backend)->queue_answer("GET", "/endless",
                             Answer{.status = 503,
                                    .generated = GeneratedBody{.prefix = "{\"error\":\"", .fill = 'x', .size = 100 * kMiB}});
  } else if (mode == "event-stream") {
    (*backend)->queue_answer("GET", "/endless",
                             Answer{.status = 200,
                                    .content_type = "text/event-stream",
                                    .generated = GeneratedBody{.prefix = "data: ", .fill = 'a', .size = 200 * kMiB}});
  } else {
    report["outcome"] = "unknown mode";
    std::puts(report.dump().c_str());
    return 2;
  }

  // A small answer first, so that what any first exchange costs (the TLS
  // handshake, the stand-in's threads, the allocator's first pages) is paid
  // before the peak is measured.
  (*backend)->queue_answer("GET", "/warm-up", Answer{.body = "{}"});
  if (auto warm_up = open_resumed_stream(*client, (*backend)->base_url() + "/warm-up", "token")) {
    (void)read_response_body_text(ResponseBodyReader(opened(std::move(*warm_up), *client)));
  }

  if (!reset_peak()) {
    report["outcome"] = "cannot reset the peak resident size";
    std::puts(report.dump().c_str());
    return 1;
  }
  const std::uint64_t before = status_kib("VmRSS");
  if (mode == "error-body") {
    read_error_body(*client, url, report);
  } else {
    read_event_stream(*client, url, report);
  }
  const std::uint64_t peak = status_kib("VmHWM");
  report["peak_growth_kib"] = peak > before ? peak - before : 0;
  std::puts(report.dump().c_str());
  return 0;
}
