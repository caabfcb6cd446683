#pragma once

// The one request to the browser bridge that the chat turn makes itself:
// stopping the browser session of a session owner when its turn ends or its
// conversation is deleted. Callers take the request as a parameter so that
// tests can record what is sent.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Progress the extension reports while a request runs.
using BrowserRequestCallback = std::function<void(const nlohmann::json& progress)>;

// Sends `method` with `params` to the extension instance serving `owner_key`;
// its JSON result, or the error text.
using BrowserRequest = std::function<tl::expected<nlohmann::json, std::string>(
    std::string_view owner_key, std::string_view method, const nlohmann::json& params,
    const BrowserRequestCallback& callback)>;

// The bridge's request under the session `owner_key`; a failure as its text.
tl::expected<nlohmann::json, std::string> browser_request(std::string_view owner_key, std::string_view method,
                                                          const nlohmann::json& params,
                                                          const BrowserRequestCallback& callback);

}  // namespace tarvo::assistant
