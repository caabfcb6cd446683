#pragma once

// Automatic proxy configuration: a proxy auto-configuration script named by
// the desktop, or one found by detection, asked which proxies serve a URL.
// The script is fetched here, directly and bounded, and run by libproxy's
// JavaScript runner in a child process of its own (libproxy takes the script
// it runs only from its process environment, which a threaded program must
// not change). A script that cannot be fetched or run gives no answer, so
// the next rule decides.

#include "http-client/proxy/proxy_rules.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::http_client {

// The largest script taken, and how long its fetch and its run may take.
inline constexpr std::size_t kProxyScriptLimit = 1 << 20;
inline constexpr std::chrono::seconds kProxyScriptDeadline{10};

// Where detection looks for the network's script: the host "wpad" in the
// machine's DNS search domains, as browsers and WinHTTP look it up.
inline constexpr std::string_view kDetectedScriptUrl = "http://wpad/wpad.dat";

// libproxy's program that answers the proxies of URLs (Debian's libproxy-tools).
inline constexpr std::string_view kLibproxyProgram = "/usr/bin/proxy";

// libproxy's answer for one URL ("http://h:p socks5://h:p direct://") as a
// proxy list in the form `parse_proxy_list` reads ("h:p;SOCKS h:p;DIRECT"),
// entries kept in order; none for an empty answer (the script failed).
std::optional<std::string> proxy_list_from_libproxy(std::string_view answer_line);

// The answer the script at `script_url` (http, https or file) gives for
// `lookup_url`, read as a proxy list for `target_scheme`; Unavailable when
// the script cannot be fetched or run, or names nothing usable.
SystemProxyAnswer evaluate_proxy_script(std::string_view script_url, std::string_view lookup_url,
                                        std::string_view target_scheme,
                                        const std::filesystem::path& libproxy_program =
                                            std::filesystem::path(kLibproxyProgram));

}  // namespace tarvo::http_client
