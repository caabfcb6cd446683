#include "account/task_diagnostics.hpp"

#include "account/backend_url.hpp"
#include "account/http_transport.hpp"
#include "account/session.hpp"
#include "common/concurrency/channel.hpp"
#include "common/json/json_writer.hpp"
#include "common/concurrency/thread.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarvo::account {
namespace {

// Everything an upload needs, taken when the turn hands it over, so a later
// sign-out or sign-in does not change where or as whom it is sent.
struct DiagnosticsItem {
  std::string base_url;
  std::string token;
  nlohmann::json diagnostics;
};

using DiagnosticsQueue = common::Sender<DiagnosticsItem>;

void upload(const DiagnosticsItem& item) {
  HttpRequest request{
      .method = "POST",
      .url = item.base_url + "/account/task-diagnostics",
      .headers = {{"Authorization", "Bearer " + item.token}, {"Content-Type", "application/json"}},
      .body = common::write_json(item.diagnostics),
      .timeout = kDiagnosticsUploadTimeout,
  };
  // Diagnostics are best effort: the answer, and any failure, are ignored and
  // nothing is sent twice.
  (void)send_http(request);
}

void run_uploader(common::Receiver<DiagnosticsItem>& queue) {
  // Without a usable HTTP library the uploader ends, and the closed queue
  // drops every later item at the hand-over.
  if (!http_transport_ready()) {
    queue.close();
    return;
  }
  while (std::optional<DiagnosticsItem> item = queue.recv()) upload(*item);
}

// The queue and its uploader thread, kept for the life of the process.
struct DiagnosticsUploader {
  DiagnosticsQueue queue;
  common::NamedThread thread;  // never joined
};

// Comes into being with the first item. Never destroyed: the uploader may be
// in the middle of a send while the process exits, and must not see its
// queue torn down under it.
DiagnosticsQueue& diagnostics_queue() {
  static DiagnosticsUploader* const uploader = [] {
    auto [sender, receiver] = common::bounded_channel<DiagnosticsItem>(kDiagnosticsQueueCapacity);
    auto shared_receiver = std::make_shared<common::Receiver<DiagnosticsItem>>(std::move(receiver));
    auto thread = common::spawn_thread("tarvo-diagnostics", 0,
                                       [shared_receiver](std::stop_token) { run_uploader(*shared_receiver); });
    if (!thread) {
      // Without an uploader every item is dropped at the hand-over.
      sender.close();
      return new DiagnosticsUploader{std::move(sender), common::NamedThread()};
    }
    return new DiagnosticsUploader{std::move(sender), std::move(*thread)};
  }();
  return uploader->queue;
}

std::optional<std::string> verified_token() {
  auto state = account_state().lock();
  if (!state) return std::nullopt;
  const std::optional<AccountSession>& session = **state;
  if (!session || !session->email_verified) return std::nullopt;
  return session->token;
}

}  // namespace

void submit_turn_diagnostics(nlohmann::json diagnostics) {
  auto base_url = resolve_backend_base_url();
  if (!base_url) return;
  std::optional<std::string> token = verified_token();
  if (!token) return;
  // A full queue or a dead uploader drops the item; the turn never waits.
  (void)diagnostics_queue().try_send(
      DiagnosticsItem{std::move(*base_url), std::move(*token), std::move(diagnostics)});
}

}  // namespace tarvo::account
