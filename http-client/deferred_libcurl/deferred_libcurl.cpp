// libcurl opened on first use, for the programs that start for every shell
// command and seldom send anything. Linked before the libraries, this object
// defines the curl_* functions our HTTP code calls and forwards each one to
// libcurl, which is loaded (with the two dozen libraries it needs) only when
// the first of them is called: a start that never exports pays nothing.

// The type-checking macros would rename the definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kLibcurl = "libcurl.so.4";

[[noreturn]] void cannot_load(const char* what) {
  const char* reason = ::dlerror();
  std::fprintf(stderr, "cannot load %s from %s: %s\n", what, kLibcurl, reason != nullptr ? reason : "not found");
  std::abort();
}

void* libcurl() {
  static void* const handle = [] {
    void* opened = ::dlopen(kLibcurl, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) cannot_load("the library");
    return opened;
  }();
  return handle;
}

template <typename Function>
Function* real(const char* name) {
  void* symbol = ::dlsym(libcurl(), name);
  if (symbol == nullptr) cannot_load(name);
  return reinterpret_cast<Function*>(symbol);
}

using FunctionPointer = void (*)();

// An option's one value is read with the type its number range gives it
// (curl.h's CURLOPTTYPE_ bases, shared by easy and multi options) and passed
// on with that same type.
template <typename Result, typename Handle, typename Option>
Result set_option(Result (*set)(Handle*, Option, ...), Handle* handle, Option option, std::va_list values) {
  const long number = static_cast<long>(option);
  if (number < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(values, long));
  if (number < CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(values, void*));
  if (number < CURLOPTTYPE_OFF_T) return set(handle, option, va_arg(values, FunctionPointer));
  if (number < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(values, curl_off_t));
  return set(handle, option, va_arg(values, void*));
}

}  // namespace

// Each forwarder finds its libcurl function once; the same names, types and
// results as curl.h declares.
#define TARVO_FORWARD(name, result, parameters, arguments)        \
  result name parameters {                                        \
    static const auto forward = real<decltype(::name)>(#name);    \
    return forward arguments;                                     \
  }

TARVO_FORWARD(curl_global_init, CURLcode, (long flags), (flags))
TARVO_FORWARD(curl_global_cleanup, void, (), ())
TARVO_FORWARD(curl_easy_init, CURL*, (), ())
TARVO_FORWARD(curl_easy_cleanup, void, (CURL * handle), (handle))
TARVO_FORWARD(curl_easy_reset, void, (CURL * handle), (handle))
TARVO_FORWARD(curl_easy_perform, CURLcode, (CURL * handle), (handle))
TARVO_FORWARD(curl_easy_pause, CURLcode, (CURL * handle, int bitmask), (handle, bitmask))
TARVO_FORWARD(curl_easy_recv, CURLcode, (CURL * handle, void* buffer, size_t length, size_t* got),
              (handle, buffer, length, got))
TARVO_FORWARD(curl_easy_strerror, const char*, (CURLcode code), (code))
TARVO_FORWARD(curl_slist_append, curl_slist*, (curl_slist * list, const char* line), (list, line))
TARVO_FORWARD(curl_slist_free_all, void, (curl_slist * list), (list))
TARVO_FORWARD(curl_getdate, time_t, (const char* text, const time_t* unused), (text, unused))
TARVO_FORWARD(curl_multi_init, CURLM*, (), ())
TARVO_FORWARD(curl_multi_cleanup, CURLMcode, (CURLM * multi), (multi))
TARVO_FORWARD(curl_multi_add_handle, CURLMcode, (CURLM * multi, CURL* handle), (multi, handle))
TARVO_FORWARD(curl_multi_remove_handle, CURLMcode, (CURLM * multi, CURL* handle), (multi, handle))
TARVO_FORWARD(curl_multi_info_read, CURLMsg*, (CURLM * multi, int* left), (multi, left))
TARVO_FORWARD(curl_multi_socket_action, CURLMcode, (CURLM * multi, curl_socket_t socket, int mask, int* running),
              (multi, socket, mask, running))
TARVO_FORWARD(curl_multi_perform, CURLMcode, (CURLM * multi, int* running), (multi, running))
TARVO_FORWARD(curl_multi_poll, CURLMcode, (CURLM * multi, curl_waitfd* extra, unsigned count, int ms, int* ready),
              (multi, extra, count, ms, ready))
TARVO_FORWARD(curl_multi_wakeup, CURLMcode, (CURLM * multi), (multi))
TARVO_FORWARD(curl_multi_timeout, CURLMcode, (CURLM * multi, long* ms), (multi, ms))
TARVO_FORWARD(curl_multi_strerror, const char*, (CURLMcode code), (code))

#undef TARVO_FORWARD

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  static const auto forward = real<decltype(::curl_easy_setopt)>("curl_easy_setopt");
  std::va_list values;
  va_start(values, option);
  const CURLcode result = set_option(forward, handle, option, values);
  va_end(values);
  return result;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  static const auto forward = real<decltype(::curl_multi_setopt)>("curl_multi_setopt");
  std::va_list values;
  va_start(values, option);
  const CURLMcode result = set_option(forward, multi, option, values);
  va_end(values);
  return result;
}

// Every information item is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  static const auto forward = real<decltype(::curl_easy_getinfo)>("curl_easy_getinfo");
  std::va_list values;
  va_start(values, info);
  void* into = va_arg(values, void*);
  va_end(values);
  return forward(handle, info, into);
}
