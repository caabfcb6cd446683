// libcurl opened on first use: the curl_* functions our HTTP code calls,
// passed on to the library, which is loaded (with the two dozen libraries
// it needs) only when the first of them is called.

// The type-checking macros would rename the definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "common/loading/deferred_library.hpp"

#include <cstdarg>

namespace {

// The forwarders below all look their functions up through this one object, so a handle made by
// one of them belongs to the same library as the next call that uses it.
tarvo::common::DeferredLibrary libcurl("libcurl.so.4");

using FunctionPointer = void (*)();

// An option's one value is read with the type its number range gives it
// (curl.h's CURLOPTTYPE_ bases, shared by easy and multi options) and passed
// on with that same type.
template <typename Result, typename Handle, typename Option>
Result set_option(const char* name, Handle* handle, Option option, std::va_list values) {
  using Setter = Result(Handle*, Option, ...);
  // Each instantiation of the template has its own static. Easy and multi calls differ in their
  // result and option types, so each keeps its own setter. The name counts only on the first call
  // of an instantiation: a second name with the same types would still reach the first function.
  static Setter* const set = tarvo::common::deferred_function<Setter>(libcurl, name);
  const long number = static_cast<long>(option);
  // The tests must stay in ascending order, because each one relies on those before it having
  // ruled out the lower ranges. CURLOPT_URL is 10002, so it fails this test and is read as a
  // pointer by the next. Options that land here need a real long from the caller, such as 1L,
  // since a variadic argument is not converted to the type it is read as.
  if (number < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(values, long));
  if (number < CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(values, void*));
  // The number tells that the value is a callback but not its signature, so all callbacks travel
  // as one function pointer type.
  if (number < CURLOPTTYPE_OFF_T) return set(handle, option, va_arg(values, FunctionPointer));
  // curl_off_t has 64 bits even where long has 32, so these sizes cannot share the first branch.
  if (number < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(values, curl_off_t));
  return set(handle, option, va_arg(values, void*));
}

}  // namespace

// Functions with a fixed parameter list fit the macro, which needs the arguments by name. The two
// setopt functions and getinfo take "..." and are written out at the end.
TARVO_DEFERRED_FORWARD(libcurl, curl_global_init, CURLcode, (long flags), (flags))
TARVO_DEFERRED_FORWARD(libcurl, curl_global_cleanup, void, (), ())
TARVO_DEFERRED_FORWARD(libcurl, curl_easy_init, CURL*, (), ())
TARVO_DEFERRED_FORWARD(libcurl, curl_easy_cleanup, void, (CURL * handle), (handle))
TARVO_DEFERRED_FORWARD(libcurl, curl_easy_reset, void, (CURL * handle), (handle))
TARVO_DEFERRED_FORWARD(libcurl, curl_easy_perform, CURLcode, (CURL * handle), (handle))
TARVO_DEFERRED_FORWARD(libcurl, curl_easy_pause, CURLcode, (CURL * handle, int bitmask), (handle, bitmask))
TARVO_DEFERRED_FORWARD(libcurl, curl_easy_recv, CURLcode, (CURL * handle, void* buffer, size_t length, size_t* got),
                       (handle, buffer, length, got))
TARVO_DEFERRED_FORWARD(libcurl, curl_easy_strerror, const char*, (CURLcode code), (code))
TARVO_DEFERRED_FORWARD(libcurl, curl_slist_append, curl_slist*, (curl_slist * list, const char* line), (list, line))
TARVO_DEFERRED_FORWARD(libcurl, curl_slist_free_all, void, (curl_slist * list), (list))
TARVO_DEFERRED_FORWARD(libcurl, curl_getdate, time_t, (const char* text, const time_t* unused), (text, unused))
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_init, CURLM*, (), ())
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_cleanup, CURLMcode, (CURLM * multi), (multi))
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_add_handle, CURLMcode, (CURLM * multi, CURL* handle), (multi, handle))
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_remove_handle, CURLMcode, (CURLM * multi, CURL* handle), (multi, handle))
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_info_read, CURLMsg*, (CURLM * multi, int* left), (multi, left))
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_socket_action, CURLMcode,
                       (CURLM * multi, curl_socket_t socket, int mask, int* running), (multi, socket, mask, running))
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_perform, CURLMcode, (CURLM * multi, int* running), (multi, running))
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_poll, CURLMcode,
                       (CURLM * multi, curl_waitfd* extra, unsigned count, int ms, int* ready),
                       (multi, extra, count, ms, ready))
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_wakeup, CURLMcode, (CURLM * multi), (multi))
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_timeout, CURLMcode, (CURLM * multi, long* ms), (multi, ms))
TARVO_DEFERRED_FORWARD(libcurl, curl_multi_strerror, const char*, (CURLMcode code), (code))

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  std::va_list values;
  va_start(values, option);
  // The list is consumed inside set_option, so nothing but va_end may touch it afterwards. The
  // result is held in a variable so that va_end runs before the return.
  const CURLcode result = set_option<CURLcode>("curl_easy_setopt", handle, option, values);
  va_end(values);
  return result;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  std::va_list values;
  va_start(values, option);
  // Multi options use the same number ranges: CURLMOPT_SOCKETFUNCTION is 20001 and takes the
  // callback branch.
  const CURLMcode result = set_option<CURLMcode>("curl_multi_setopt", multi, option, values);
  va_end(values);
  return result;
}

// Every information item is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  // Taking the type from curl.h's own declaration keeps the call in step with the header.
  static const auto forward = tarvo::common::deferred_function<decltype(::curl_easy_getinfo)>(libcurl, "curl_easy_getinfo");
  std::va_list values;
  va_start(values, info);
  // No sorting by range is needed, as the argument is a pointer whatever the item. The caller's
  // variable must have the type that the item calls for, because libcurl writes through it
  // unchecked.
  void* into = va_arg(values, void*);
  va_end(values);
  return forward(handle, info, into);
}
