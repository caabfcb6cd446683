#pragma once

// Propagation of `tl::expected` failures in one line.
//
//   auto store = TRY(open_store());     // value, or return the error
//   TRY(migrate_store(store));          // works for expected<void, E> too
//
// The enclosing function must return a `tl::expected` whose error type can be
// built from the error of `expr`.

#include <tl/expected.hpp>

#include <utility>

namespace tarvo::detail {

template <class T, class E>
T take_value(tl::expected<T, E>&& result) {
  return std::move(result).value();
}

template <class E>
void take_value(tl::expected<void, E>&&) {}

}  // namespace tarvo::detail

#define TRY(expr)                                                 \
  ({                                                              \
    auto&& tarvo_try_result_ = (expr);                            \
    if (!tarvo_try_result_) {                                     \
      return tl::unexpected(std::move(tarvo_try_result_).error()); \
    }                                                             \
    ::tarvo::detail::take_value(std::move(tarvo_try_result_));    \
  })
