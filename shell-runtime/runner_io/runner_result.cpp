/*
 * Reads the runner's frames from the reply socket until an exit, an error message, a failed read
 * or the end of the stream settles the outcome, passing output chunks on to the session's channels
 * on the way. The outcome is then counted, the exit code sent, and the socket and the output
 * senders given up, in that order. A reader that drains the output to its end therefore finds the
 * exit code already sent. Failures are told as text in the same channels as the command's own
 * output.
 */
#include "shell-runtime/runner_io/runner_result.hpp"

#include "common/text/base64.hpp"
#include "otel/metrics/client.hpp"
#include "shell-runtime/records/runner_message_codec.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"
#include "shell-runtime/runner_io/session_looks.hpp"

namespace tarvo::shell_runtime {

tl::expected<void, std::string> count_through_global_metrics(std::string_view name, const MetricAttributes& attributes) {
  const auto metrics = otel::global_metrics_client();
  if (!metrics) return {};
  if (auto added = otel::metrics_counter_add(*metrics, name, 1, attributes); !added) {
    return tl::unexpected(added.error().message());
  }
  return {};
}

void report_runner_error(common::Sender<OutputChunk>& output, common::Sender<OutputChunk>* error,
                         std::string_view message) {
  const std::string text = "runner error: " + std::string(message) + "\n";
  OutputChunk chunk(text.begin(), text.end());
  (void)(error != nullptr ? error->send(std::move(chunk)) : output.send(std::move(chunk)));
}

void record_runner_result(const CounterSink& sink, bool registered_runtime, std::string_view phase,
                          std::string_view outcome) {
  if (!sink) return;
  (void)sink(kRunnerResultMetric, {{"runtime", registered_runtime ? "registered" : "legacy"},
                                   {"phase", std::string(phase)},
                                   {"outcome", std::string(outcome)}});
}

void await_runner_result(RunnerResultJob job) {
  common::Sender<OutputChunk>* error = job.error ? &*job.error : nullptr;
  // What stands when no exit frame comes: a failed read, an early end and an error message all
  // leave the loop with these two values unchanged.
  std::string outcome = "transport_error";
  std::int32_t exit_code = -1;
  while (true) {
    auto frame = parse_framed_message(job.reply.fd());
    if (!frame) {
      report_runner_error(job.output, error, "runner read failed: " + frame.error());
      break;
    }
    if (!*frame) {
      report_runner_error(job.output, error, kRunnerPipeClosedBeforeExit);
      break;
    }
    const RunnerMessage& message = (*frame)->message;
    if (const auto* output = std::get_if<OutputPayload>(&message)) {
      auto bytes = common::base64_decode(output->data_b64);
      // A chunk that is not base64, or that decodes to nothing, is skipped without ending the
      // session.
      if (!bytes || bytes->empty()) continue;
      if (output->stream == OutputStream::kStderr && error != nullptr) {
        (void)error->send(std::move(*bytes));
      } else {
        (void)job.output.send(std::move(*bytes));
      }
      continue;
    }
    if (std::holds_alternative<LookedOver>(message)) {
      answer_session_look();
      continue;
    }
    if (const auto* exit = std::get_if<ExitPayload>(&message)) {
      exit_code = exit->exit_code;
      // The time limit wins over the code: a command that timed out with exit code 0 counts as
      // "timeout", while 0 is still handed on.
      outcome = exit->timed_out ? "timeout" : exit->exit_code == 0 ? "success" : "nonzero_exit";
      break;
    }
    if (const auto* failure = std::get_if<ErrorPayload>(&message)) {
      report_runner_error(job.output, error, failure->message);
      break;
    }
  }
  record_runner_result(job.counters, job.registered_runtime, "command", outcome);
  (void)job.exit.send(exit_code);
  job.reply.reset();
  { auto output = std::move(job.output); }
  job.error.reset();
}

}  // namespace tarvo::shell_runtime
