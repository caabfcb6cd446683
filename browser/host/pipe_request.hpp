#pragma once

// One connection of the desktop program to the host: one request line read
// within 5 seconds, checked (size, form, secret), passed to the extension
// and waited for within its deadline, one response line written back. When
// no answer comes in time the extension is told to cancel.

#include "browser/bridge/host_records.hpp"
#include "browser/host/native_channel.hpp"
#include "browser/host/pending_table.hpp"
#include "platform/owned_fd.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace tarvo::browser::host {

inline constexpr std::chrono::seconds kRequestLineWait{5};

// The response to one request line; never fails.
BrowserResponse handle_pipe_request(std::string_view line, const std::string& secret, PendingTable& table,
                                    NativeWriter& writer);

// Serves one accepted connection to its end; failures are logged, not
// returned.
void handle_pipe_client(platform::OwnedFd connection, const std::string& secret, std::shared_ptr<PendingTable> table,
                        std::shared_ptr<NativeWriter> writer);

}  // namespace tarvo::browser::host
