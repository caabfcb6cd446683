/*
 * Appends one JSON line per index model call attempt to a ledger file named by the configuration.
 * An attempt starts with `append_index_usage_log`, which finds or opens the shared file and notes
 * the start time; it ends in `record_usage_meter`, or in `classify_index_model_error`, which puts
 * a transport failure into the form of an error response and takes the same path. The registry of
 * open files holds weak references, so the records alone keep a file open. Two locks serve
 * different ends: the registry's covers lookup and opening, and each file's covers its writes.
 */
#include "search/semantic/usage_meter.hpp"

#include "common/config_env.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/os_error.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/time/time.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <map>
#include <utility>

namespace tarvo::search {

// One open ledger file. Lines are written whole under its lock, so the lines
// of one process never interleave.
class LedgerFile {
 public:
  explicit LedgerFile(int descriptor) : descriptor_(descriptor) {}
  // Runs when the last record sharing the file is dropped, since the registry does not keep it
  // alive.
  ~LedgerFile() { ::close(descriptor_); }
  // A copy would close the same descriptor a second time.
  LedgerFile(const LedgerFile&) = delete;
  LedgerFile& operator=(const LedgerFile&) = delete;

  // Holds the lock over the whole loop, not per `write`, because one call may take only part of
  // the line: if 120 of 300 bytes go out, the remaining 180 must follow before another thread's
  // line starts.
  tl::expected<void, store::StoreError> append(std::string_view line) {
    auto guard = lock_.lock();
    if (!guard) return tl::unexpected(store::StoreError::other(std::string(kLedgerLockPoisoned)));
    while (!line.empty()) {
      const ssize_t written = ::write(descriptor_, line.data(), line.size());
      if (written < 0) {
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (errno == EINTR) continue;
        return tl::unexpected(store::StoreError::other(std::string(kLedgerWriteFailed) + common::os_error_text(errno)));
      }
      line.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

 private:
  int descriptor_;
  common::PoisonMutex<void> lock_;
};

namespace {

using Unexpected = tl::unexpected<store::StoreError>;
using nlohmann::json;

// Ledger path -> the file while some record holds it. std::filesystem::path
// orders and compares component by component.
using LedgerRegistry = std::map<std::filesystem::path, std::weak_ptr<LedgerFile>>;

// Never destroyed, so that a thread the exit does not wait for finds it
// whole.
common::PoisonMutex<LedgerRegistry>& ledger_registry() {
  static auto* const registry = new common::PoisonMutex<LedgerRegistry>;
  return *registry;
}

// The registry stays locked from the lookup to the insertion, so two threads that start on the
// same new path cannot both open it.
tl::expected<std::shared_ptr<LedgerFile>, store::StoreError> open_ledger(const std::filesystem::path& path) {
  auto registry = ledger_registry().lock();
  if (!registry) return Unexpected(store::StoreError::other(std::string(kLedgerLockPoisoned)));
  LedgerRegistry& files = **registry;
  if (const auto found = files.find(path); found != files.end()) {
    // An entry can outlive its file; `lock()` then gives null and the path is opened anew below.
    if (auto live = found->second.lock()) return live;
  }
  // Entries of closed files are cleared only here, when a file is about to be opened, which keeps
  // the map from growing with every path ever used.
  std::erase_if(files, [](const auto& entry) { return entry.second.expired(); });
  // `O_APPEND` puts each write at the file's present end, even when another process is appending
  // to it too.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    return Unexpected(store::StoreError::other(std::string(kLedgerOpenFailed) + common::os_error_text(errno)));
  }
  auto file = std::make_shared<LedgerFile>(descriptor);
  files[path] = file;
  return file;
}

// A member that holds a non-negative integer, else 0.
std::uint64_t token_count(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Reached by integers stored as signed: 7 counts as 7, -5 falls through to 0, as do fractions,
  // strings and null.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return 0;
}

// The count at the first of `paths` that exists in `usage`, 0 when none does.
std::uint64_t first_count(const json& usage, std::initializer_list<std::string_view> paths) {
  // The first path present decides, even when its value is no count: with `input_tokens` null and
  // `prompt_tokens` 7 the result is 0, not 7.
  for (const std::string_view path : paths) {
    const json::json_pointer pointer{std::string(path)};
    if (usage.contains(pointer)) return token_count(usage.at(pointer));
  }
  return 0;
}

json string_or_null(const json& response, std::string_view path) {
  const json::json_pointer pointer{std::string(path)};
  if (!response.is_object() || !response.contains(pointer)) return nullptr;
  const json& value = response.at(pointer);
  return value.is_string() ? value : json(nullptr);
}

// "2026-12-18T12:00:00.250+00:00": the fewest fraction digits that hold the
// time exactly, and the offset written out.
std::string ledger_timestamp(common::SystemTime now) {
  std::string text = common::format_rfc3339(now, common::exact_fraction(now));
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

// A body that is not JSON, or not an object, still yields a full line, with null strings and zero
// counts. `usage_present` tells a reported zero from a missing `usage`: an empty `usage` object
// gives true with all counts 0.
std::string ledger_line(const IndexUsageRecord& record, std::uint16_t status,
                        const std::optional<std::string>& request_id, std::string_view body) {
  auto parsed = common::parse_json(body);
  const json response = parsed ? std::move(*parsed) : json(nullptr);
  const json* usage_member = nullptr;
  if (response.is_object()) {
    const auto found = response.find("usage");
    if (found != response.end() && found->is_object()) usage_member = &*found;
  }
  const json usage = usage_member != nullptr ? *usage_member : json::object();

  // The steady clock keeps the duration right when the system time is changed; `timestamp` uses
  // the system clock and marks when the line is made, not when the request was sent.
  const auto elapsed = std::chrono::steady_clock::now() - record.started;
  const auto elapsed_ms =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // nlohmann::json keeps object members in ascending byte order of their
  // names, the ledger's order.
  const json line = {
      {"attempt", record.attempt},
      {"cached_input_tokens",
       first_count(usage, {"/input_tokens_details/cached_tokens", "/prompt_tokens_details/cached_tokens"})},
      {"elapsed_ms", elapsed_ms},
      {"endpoint", record.endpoint},
      {"error_code", string_or_null(response, "/error/code")},
      {"input_tokens", first_count(usage, {"/input_tokens", "/prompt_tokens"})},
      {"items", record.items},
      {"output_tokens", first_count(usage, {"/output_tokens", "/completion_tokens"})},
      {"reasoning_tokens", first_count(usage, {"/output_tokens_details/reasoning_tokens"})},
      {"request_id", request_id ? json(*request_id) : json(nullptr)},
      {"requested_model", record.requested_model},
      {"response_model", string_or_null(response, "/model")},
      {"service_tier", string_or_null(response, "/service_tier")},
      {"status", status},
      {"timestamp", ledger_timestamp(std::chrono::system_clock::now())},
      {"total_tokens", first_count(usage, {"/total_tokens"})},
      {"usage_present", usage_member != nullptr},
      {"workspace_id", record.workspace_id ? json(*record.workspace_id) : json(nullptr)},
  };
  // The newline is part of the string, so it goes out under the same lock hold as its line.
  return common::write_json(line) + "\n";
}

}  // namespace

tl::expected<std::optional<IndexUsageRecord>, store::StoreError> append_index_usage_log(
    std::optional<std::int64_t> workspace_id, std::string_view requested_model, std::string_view endpoint,
    std::uint64_t items, std::uint64_t attempt) {
  const auto path = common::ConfigEnv::instance().get(kIndexUsageLogVariable);
  if (!path) return std::nullopt;
  auto ledger = open_ledger(std::filesystem::path(*path));
  if (!ledger) return Unexpected(std::move(ledger).error());
  // The start time is taken after the ledger is open, so waiting for the registry or the file does
  // not count towards `elapsed_ms`.
  return IndexUsageRecord{
      .workspace_id = workspace_id,
      .requested_model = std::string(requested_model),
      .started = std::chrono::steady_clock::now(),
      .ledger = std::move(*ledger),
      .endpoint = std::string(endpoint),
      .items = items,
      .attempt = attempt,
  };
}

tl::expected<void, store::StoreError> record_usage_meter(IndexUsageRecord record, std::uint16_t status,
                                                         const std::optional<std::string>& request_id,
                                                         std::string_view body) {
  // Built before the file's lock is taken, so a wait for other writers is not counted in the
  // duration.
  const std::string line = ledger_line(record, status, request_id, body);
  return record.ledger->append(line);
}

std::string_view index_transport_error_kind(const account::HttpFailureDetail& failure) {
  // Tested before the cause, so a connection that failed because descriptors ran out is reported
  // as a local limit rather than as a connect failure.
  if (failure.os_error == ENFILE || failure.os_error == EMFILE) return kTransportLocalResourceLimit;
  switch (failure.cause) {
    case account::HttpFailureCause::Timeout:
      return kTransportTimeout;
    case account::HttpFailureCause::Connect:
      return kTransportConnect;
    default:
      break;
  }
  // A timeout or connect cause has already returned, so it wins over `Build`, which in turn wins
  // over a body cause.
  if (failure.failure == account::HttpFailure::Build) return kTransportBuilder;
  if (failure.cause == account::HttpFailureCause::Body) return kTransportBody;
  return kTransportInterrupted;
}

tl::expected<void, store::StoreError> classify_index_model_error(IndexUsageRecord record,
                                                                 const account::HttpFailureDetail& failure) {
  // Gives `{"error":{"code":"transport_timeout"}}` for a timeout, the shape in which `ledger_line`
  // looks for `/error/code`. The doubled inner braces matter: with a single pair nlohmann::json
  // would make an array of two strings, and the code would come out null.
  const json body = {{"error", {{"code", index_transport_error_kind(failure)}}}};
  return record_usage_meter(std::move(record), 0, std::nullopt, common::write_json(body));
}

}  // namespace tarvo::search
