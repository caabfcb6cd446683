/*
 * Opens the library once, even with several threads calling, then looks the name up on each call;
 * either failure aborts the process.
 */
#include "common/loading/deferred_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace tarvo::common {
namespace {

[[noreturn]] void cannot_load(const char* soname, const char* what) {
  const char* reason = ::dlerror();
  std::fprintf(stderr, "cannot load %s from %s: %s\n", what, soname, reason != nullptr ? reason : "not found");
  std::abort();
}

}  // namespace

void* DeferredLibrary::function(const char* name) {
  std::call_once(opened_, [this] {
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the open,
    // not a later call.
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) cannot_load(soname_, "the library");
  });
  void* found = ::dlsym(handle_, name);
  if (found == nullptr) cannot_load(soname_, name);
  return found;
}

}  // namespace tarvo::common
