#pragma once

// A shared library opened on the first call of one of its functions, for
// programs that start often and seldom need it. Such a program links, in
// place of the library, definitions of the library's functions it calls
// (TARVO_DEFERRED_FORWARD for a few; a table of jumps bound on first call
// for the long list of the computer-use service's desktop libraries), so a
// start that never calls them neither maps nor relocates the library and
// the ones it needs.

#include <mutex>

namespace tarvo::common {

class DeferredLibrary {
 public:
  // `soname` names the library as the dynamic linker would find it.
  explicit constexpr DeferredLibrary(const char* soname) : soname_(soname) {}
  DeferredLibrary(const DeferredLibrary&) = delete;
  DeferredLibrary& operator=(const DeferredLibrary&) = delete;

  // The address of `name` in the library, which is opened on the first
  // call. A library or function that cannot be found ends the program with
  // a message, as the missing library would have ended it at its start.
  void* function(const char* name);

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

template <typename Function>
Function* deferred_function(DeferredLibrary& library, const char* name) {
  return reinterpret_cast<Function*>(library.function(name));
}

}  // namespace tarvo::common

// Defines `name` with the parameters its header declares; the definition
// finds the library's function once and passes the call on.
#define TARVO_DEFERRED_FORWARD(library, name, result, parameters, arguments)                       \
  result name parameters {                                                                         \
    static const auto forward = ::tarvo::common::deferred_function<decltype(::name)>(library, #name); \
    return forward arguments;                                                                      \
  }
