/*
 * Starts pthreads and hands back an owning handle for each. Both spawn functions go through
 * start_thread(), which packs the name, a stop token and the body into a heap-allocated Start, and
 * the new thread takes that over in run(). The stop source stays in the handle, so request_stop()
 * there is seen through the token the body holds. The handle's joinable_ flag records whether a
 * thread is still owed a join or detach, and moves, join() and detach() all clear it at the
 * source.
 */
#include "common/concurrency/thread.hpp"

#include "common/os_error.hpp"
#include "common/text/unicode.hpp"

#include <limits.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace tarvo::common {

namespace {

constexpr size_t kThreadNameLimit = 15;  // bytes, without the terminating NUL

struct Start {
  std::string name;
  std::stop_token token;
  std::function<void(std::stop_token)> body;
  // The processors the thread may use once begun, when it begins on fewer.
  std::optional<cpu_set_t> widened;
};

// Entry point given to pthread_create. Taking the pointer into a unique_ptr first frees the Start
// on this thread once the body returns.
void* run(void* argument) {
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  // Processor 0 would be wrong to read here: the first argument 0 means the calling thread. A
  // failure is ignored, and the thread then keeps the narrower set it began on.
  if (start->widened) (void)::sched_setaffinity(0, sizeof *start->widened, &*start->widened);
  // Named from inside, so the name is in place before the body's first line.
  ::pthread_setname_np(::pthread_self(), thread_name_prefix(start->name).c_str());
  start->body(std::move(start->token));
  return nullptr;
}

// The processors the process may use but the calling thread's own, where
// there are others; `allowed` takes all of them.
std::optional<cpu_set_t> processors_beside(cpu_set_t& allowed) {
  // With processors 0, 1 and 2 allowed and the caller on 1, the result is 0 and 2. With a single
  // allowed processor there is nothing beside it, so the result is empty and no placement is
  // tried.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
  const int here = ::sched_getcpu();
  if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &allowed) || CPU_COUNT(&allowed) < 2) return std::nullopt;
  cpu_set_t others = allowed;
  CPU_CLR(here, &others);
  return others;
}

// Raises the request to the system minimum, then rounds up to whole pages: with 4096-byte pages
// and a minimum of 16384, a request for 20000 becomes 20480.
size_t usable_stack_size(size_t requested) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t at_least = std::max<size_t>(requested, PTHREAD_STACK_MIN);
  return (at_least + page - 1) / page * page;
}

}  // namespace

tl::expected<NamedThread, std::string> start_thread(std::string name, size_t stack_size, bool beside,
                                                    std::function<void(std::stop_token)> body);

std::string thread_name_prefix(std::string_view name) {
  return std::string(name.substr(0, utf8_prefix_length(name, kThreadNameLimit)));
}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : handle_(other.handle_),
      joinable_(std::exchange(other.joinable_, false)),
      stop_(std::move(other.stop_)),
      name_(std::move(other.name_)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // The old thread must be finished before its handle is overwritten, or nothing could join it
    // any more. This blocks until its body returns.
    if (joinable_) {
      request_stop();
      join();
    }
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
    stop_ = std::move(other.stop_);
    name_ = std::move(other.name_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (joinable_) {
    request_stop();
    join();
  }
}

void NamedThread::join() {
  if (!joinable_) return;
  ::pthread_join(handle_, nullptr);
  joinable_ = false;
}

void NamedThread::detach() {
  if (!joinable_) return;
  ::pthread_detach(handle_);
  joinable_ = false;
}

tl::expected<NamedThread, std::string> spawn_thread(std::string name, size_t stack_size,
                                                    std::function<void(std::stop_token)> body) {
  return start_thread(std::move(name), stack_size, false, std::move(body));
}

tl::expected<NamedThread, std::string> spawn_thread_beside(std::string name,
                                                           std::function<void(std::stop_token)> body) {
  return start_thread(std::move(name), 0, true, std::move(body));
}

tl::expected<NamedThread, std::string> start_thread(std::string name, size_t stack_size, bool beside,
                                                    std::function<void(std::stop_token)> body) {
  NamedThread thread;
  thread.stop_ = std::stop_source();
  // Copied before the next statement moves the name away. The handle keeps the full name; only the
  // one given to the system is cut.
  thread.name_ = name;
  auto start = std::make_unique<Start>(Start{std::move(name), thread.stop_.get_token(), std::move(body), std::nullopt});

  cpu_set_t allowed;
  const std::optional<cpu_set_t> others = beside ? processors_beside(allowed) : std::nullopt;
  const auto create = [&](const cpu_set_t* placed) {
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error != 0) return error;
    if (stack_size != 0) error = ::pthread_attr_setstacksize(&attributes, usable_stack_size(stack_size));
    if (error == 0 && placed != nullptr) error = ::pthread_attr_setaffinity_np(&attributes, sizeof *placed, placed);
    if (error == 0) error = ::pthread_create(&thread.handle_, &attributes, run, start.get());
    ::pthread_attr_destroy(&attributes);
    return error;
  };
  // The placement is only a head start: where the system refuses it, the
  // thread begins where the system puts it.
  int error = -1;
  // The thread is created on the other processors but carries the full set, which run() restores.
  // If creation fails, Start is still owned here, so the second attempt can reuse it.
  if (others) {
    start->widened = allowed;
    error = create(&*others);
  }
  if (error != 0) {
    start->widened.reset();
    error = create(nullptr);
  }
  if (error != 0) return tl::unexpected(os_error_text(error));

  start.release();  // the thread owns it now
  // Set only after creation succeeded, so on the error path the destructor does not join a thread
  // that never existed.
  thread.joinable_ = true;
  return thread;
}

}  // namespace tarvo::common
