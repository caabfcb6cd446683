#pragma once

// Owning handles for the libcurl objects our HTTP clients build. Header-only:
// only targets that link libcurl include it.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace tarvo::common {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Appends one header line; on failure the list keeps what it had.
inline bool append_header(CurlHeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace tarvo::common
