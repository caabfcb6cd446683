#pragma once

// Awaiting blocking work from a coroutine of the async runtime: the work
// runs on the shared blocking-task pool and the coroutine resumes on its own
// executor when it ends. A coroutine cancelled while it waits resumes at
// once with the cancellation text; the work itself runs on to its end, so
// whatever it owns (a lock's permit, a cache insertion) is never cut short.

#include "common/concurrency/task_pool.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::http_client {

inline constexpr std::string_view kBlockingWaitCancelled = "the waiting request was cancelled";
inline constexpr std::string_view kBlockingPoolEnded = "the blocking-task pool takes no more tasks";

template <class T, class Token>
auto async_blocking(std::function<T()> work, Token&& token) {
  using Outcome = tl::expected<T, std::string>;
  return asio::async_initiate<Token, void(Outcome)>(
      [](auto handler, std::function<T()> work) {
        using Handler = decltype(handler);
        using Executor = asio::associated_executor_t<Handler>;
        Executor executor = asio::get_associated_executor(handler);
        struct Waiter {
          Waiter(Handler waiting, const Executor& on) : handler(std::move(waiting)), guard(on) {}
          std::mutex mutex;
          std::optional<Handler> handler;
          asio::executor_work_guard<Executor> guard;
        };
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<Waiter>(std::move(handler), executor);
        // Hands `outcome` to the waiter once; later outcomes are dropped.
        auto complete = [waiter, executor, slot](Outcome outcome) {
          std::optional<Handler> taken;
          {
            std::lock_guard lock(waiter->mutex);
            if (waiter->handler) taken.emplace(std::move(*waiter->handler));
            waiter->handler.reset();
          }
          if (!taken) return;
          asio::post(executor, [handler = std::move(*taken), outcome = std::move(outcome), waiter, slot]() mutable {
            if (slot.is_connected()) slot.clear();
            waiter->guard.reset();
            std::move(handler)(std::move(outcome));
          });
        };
        if (slot.is_connected()) {
          slot.assign([complete](asio::cancellation_type type) {
            if (type != asio::cancellation_type::none) complete(tl::unexpected(std::string(kBlockingWaitCancelled)));
          });
        }
        const bool spawned = common::blocking_pool().spawn([work = std::move(work), complete]() mutable {
          try {
            complete(work());
          } catch (const std::exception& failure) {
            complete(tl::unexpected(std::string("the task failed: ") + failure.what()));
          } catch (...) {
            complete(tl::unexpected(std::string("the task failed")));
          }
        });
        if (!spawned) complete(tl::unexpected(std::string(kBlockingPoolEnded)));
      },
      token, std::move(work));
}

}  // namespace tarvo::http_client
