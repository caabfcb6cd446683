// Fetching a proxy auto-configuration script and asking libproxy's runner
// for one URL's proxies.

#include "http-client/proxy/proxy_script.hpp"

#include "common/logging/logging.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "platform/files/private_temp_dir.hpp"
#include "platform/process/child_process.hpp"

#include <curl/curl.h>

#include <fstream>
#include <memory>

namespace tarvo::http_client {
namespace {

constexpr std::string_view kLogTarget = "tarvo::http_client::proxy";
constexpr int kRunnerAttempts = 3;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct ScriptBody {
  std::string bytes;
  bool too_large = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto& body = *static_cast<ScriptBody*>(context);
  const std::size_t length = size * count;
  if (body.bytes.size() + length > kProxyScriptLimit) {
    body.too_large = true;
    return 0;  // ends the transfer
  }
  body.bytes.append(data, length);
  return length;
}

// The script itself, fetched without any proxy (a proxy is what it decides)
// and without following a redirect to another kind of address.
std::optional<std::string> fetch_script(std::string_view script_url) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::nullopt;
  const std::string url(script_url);
  ScriptBody body;
  const long deadline_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kProxyScriptDeadline).count();
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(handle.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, deadline_ms);
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(handle.get());
  if (result != CURLE_OK || body.too_large) {
    common::logger(kLogTarget)->warn("Proxy auto-configuration script could not be fetched: {}",
                                     body.too_large ? "larger than the script limit" : curl_easy_strerror(result));
    return std::nullopt;
  }
  return std::move(body.bytes);
}

// The first line libproxy printed for the one URL it was given.
std::optional<std::string> ask_libproxy(const std::filesystem::path& program, const std::filesystem::path& script,
                                        std::string_view lookup_url) {
  const std::string config = "pac+file://" + script.string();
  platform::ChildCommand command;
  command.program = program;
  command.arguments = {std::string(lookup_url)};
  // Only the environment read, and only this script in it: no desktop or
  // system settings of libproxy's own take part.
  command.environment = {"PATH=/usr/bin:/bin",   "PX_CONFIG_ORDER=envvar", "http_proxy=" + config,
                         "https_proxy=" + config, "ftp_proxy=" + config};
  // The runner's JavaScript engine now and then dies of a signal on its way
  // out, a run in twenty on a busy machine, with or without its answer
  // printed; such a run is started again, within the one deadline. A run
  // that exits with an error or is stopped at the deadline is not.
  const auto until = std::chrono::steady_clock::now() + kProxyScriptDeadline;
  for (int attempt = 1;; ++attempt) {
    command.deadline =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    auto run = platform::run_child_process(command);
    if (!run) {
      common::logger(kLogTarget)->warn("Proxy auto-configuration could not start libproxy: {}", run.error());
      return std::nullopt;
    }
    if (run->end == platform::ChildEnd::Signalled && attempt < kRunnerAttempts &&
        std::chrono::steady_clock::now() < until) {
      continue;
    }
    if (!run->succeeded()) {
      common::logger(kLogTarget)->warn("Proxy auto-configuration script did not run to its end");
      return std::nullopt;
    }
    std::string_view out = run->stdout_bytes;
    return std::string(out.substr(0, out.find('\n')));
  }
}

}  // namespace

std::optional<std::string> proxy_list_from_libproxy(std::string_view answer_line) {
  std::string list;
  for (const auto word : common::split_white_space(answer_line)) {
    const std::size_t separator = word.find("://");
    if (separator == std::string_view::npos) continue;
    const std::string scheme = common::ascii_lower(word.substr(0, separator));
    std::string_view address = word.substr(separator + 3);
    if (!address.empty() && address.back() == '/') address.remove_suffix(1);
    std::string entry;
    if (scheme == "direct") {
      entry = "DIRECT";
    } else if (scheme == "http") {
      entry = "PROXY " + std::string(address);
    } else if (scheme == "https") {
      entry = "HTTPS " + std::string(address);
    } else if (scheme == "socks" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5") {
      entry = "SOCKS " + std::string(address);
    } else {
      continue;
    }
    if (!list.empty()) list += ';';
    list += entry;
  }
  if (list.empty()) return std::nullopt;
  return list;
}

SystemProxyAnswer evaluate_proxy_script(std::string_view script_url, std::string_view lookup_url,
                                        std::string_view target_scheme,
                                        const std::filesystem::path& libproxy_program) {
  auto script = fetch_script(script_url);
  if (!script) return UnavailableAnswer{};
  auto folder = platform::PrivateTempDir::create(".tarvo-pac");
  if (!folder) return UnavailableAnswer{};
  const std::filesystem::path path = folder->path() / "proxy.pac";
  {
    std::ofstream out(path, std::ios::binary);
    out << *script;
    if (!out.flush()) return UnavailableAnswer{};
  }
  auto line = ask_libproxy(libproxy_program, path, lookup_url);
  if (!line) return UnavailableAnswer{};
  auto list = proxy_list_from_libproxy(*line);
  if (!list) return UnavailableAnswer{};
  return parse_proxy_list(*list, target_scheme);
}

}  // namespace tarvo::http_client
