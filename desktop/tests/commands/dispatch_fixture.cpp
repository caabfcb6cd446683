/*
 * Runs a headless shell's event loop on its own thread over a newly opened store, and turns an
 * invocation posted to that loop into a future answer. send posts it and hands back the future;
 * call adds the wait and folds both failures, undelivered and late, into nullopt. The destructor
 * has to stop the loop before it joins the thread, or the join would not return.
 */
#include "desktop/tests/commands/dispatch_fixture.hpp"

#include "common/json/json_writer.hpp"
#include "desktop/store/shared_store.hpp"

#include <future>
#include <stdexcept>

namespace tarvo::desktop::testing {

std::string json_string(std::string_view text) { return common::write_json(nlohmann::json(text)); }

DispatchFixture::DispatchFixture() {
  auto store = store::open_store_at(dir_ / "tarvo.db");
  if (!store) throw std::runtime_error(store.error().message());
  state_ = std::make_unique<AppState>(SharedStore(std::move(*store), AfterAbnormalEnd::Recover), nullptr);
  loop_ = std::thread([this] { shell_.run(); });
}

DispatchFixture::~DispatchFixture() {
  shell_.quit(0);
  loop_.join();
}

std::optional<Answer> DispatchFixture::call(Dispatcher& dispatcher, std::string name, IpcPayload arguments,
                                            std::string window_label) {
  auto answer = send(dispatcher, std::move(name), std::move(arguments), std::move(window_label));
  if (!answer) return std::nullopt;
  if (answer->wait_for(kAnswerDeadline) != std::future_status::ready) return std::nullopt;
  return answer->get();
}

std::optional<std::future<Answer>> DispatchFixture::send(Dispatcher& dispatcher, std::string name,
                                                         IpcPayload arguments, std::string window_label) {
  // The reply shares ownership of the promise, so a late answer still has somewhere to go after
  // call has given up. A promise takes one value: a second reply would throw.
  auto answered = std::make_shared<std::promise<Answer>>();
  auto answer = answered->get_future();
  Invocation invocation{
      .command = std::move(name),
      .arguments = std::move(arguments),
      .window_label = std::move(window_label),
      .reply = Reply([answered](bool ok, std::string json) { answered->set_value(Answer{ok, std::move(json)}); }),
  };
  // The shared pointer keeps the lambda copyable whatever the invocation holds.
  auto delivered = shell_.post(
      [&dispatcher, invocation = std::make_shared<Invocation>(std::move(invocation))]() mutable {
        dispatcher.handle(std::move(*invocation));
      });
  if (!delivered) return std::nullopt;
  return answer;
}

}  // namespace tarvo::desktop::testing
