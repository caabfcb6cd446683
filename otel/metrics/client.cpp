/*
 * Records counts and durations into cached instruments and keeps one client installed for the
 * whole process. A measurement has its name and tags checked and the default tags merged in; it is
 * then dropped if its name is excluded, or recorded into an instrument created on first use. Two
 * process-wide places have a mutex each: the link, through which linked handles find the current
 * state, and the slot, which holds waiting samples, the installed state or the disabled mark.
 * Installing updates the link first, then replays the waiting samples and fills the slot.
 */
#include "otel/metrics/client.hpp"

#include "common/logging/logging.hpp"
#include "common/text/ascii.hpp"
#include "otel/provider/resource.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <variant>

namespace tarvo::otel {
namespace {

auto log() { return common::logger("parvi_otel::metrics::client"); }

struct InstrumentKey {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> unit;
};

// The same key without its own copies, for looking up before inserting.
struct InstrumentKeyView {
  // Borrowed text: a view must not outlive the strings it was made from.
  std::string_view name;
  std::optional<std::string_view> description;
  std::optional<std::string_view> unit;

  InstrumentKeyView(std::string_view n, std::optional<std::string_view> d, std::optional<std::string_view> u)
      : name(n), description(d), unit(u) {}
  // The implicit conversion lets one comparison serve stored keys and views in any mix.
  InstrumentKeyView(const InstrumentKey& key) : name(key.name), description(key.description), unit(key.unit) {}
  friend bool operator==(const InstrumentKeyView&, const InstrumentKeyView&) = default;
};

// Seeded per client, so that names chosen from outside cannot aim at one
// bucket of the caches.
struct InstrumentKeyHash {
  using is_transparent = void;
  std::size_t seed = 0;
  std::size_t operator()(const InstrumentKeyView& key) const noexcept {
    const std::hash<std::string_view> text;
    std::size_t hash = seed ^ text(key.name);
    // The + 1 keeps an absent description apart from one whose text hashes to 0. Multiplying
    // between the parts makes position count, so the same text as description or as unit normally
    // hashes differently.
    hash = hash * 0x100000001b3ull ^ (key.description ? text(*key.description) + 1 : 0);
    hash = hash * 0x100000001b3ull ^ (key.unit ? text(*key.unit) + 1 : 0);
    return hash;
  }
  std::size_t operator()(const InstrumentKey& key) const noexcept { return (*this)(InstrumentKeyView(key)); }
};

struct InstrumentKeyEqual {
  using is_transparent = void;
  bool operator()(const InstrumentKeyView& a, const InstrumentKeyView& b) const noexcept { return a == b; }
};

std::size_t random_seed() {
  std::size_t seed = 0;
  // RAND_bytes returns 1 on success; otherwise the seed is a hash of a stack address.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) {
    seed = std::hash<const void*>()(&seed);
  }
  return seed;
}

// Bucket bounds in milliseconds, ascending, up to two minutes.
const std::vector<double> kStandardBounds = {0,    5,    10,   25,   50,   75,    100,   250,   500,
                                             750,  1000, 1250, 1500, 1750, 2000,  2250,  2500,  3000,
                                             3500, 4000, 4500, 5000, 6000, 7000,  7500,  8000,  9000,
                                             10000, 12000, 15000, 20000, 30000, 60000, 120000};

const std::vector<double>& extended_bounds() {
  static const std::vector<double> bounds = [] {
    std::vector<double> out = kStandardBounds;
    // Adds 3 minutes to 2 hours, all above the last standard bound, so the list stays ascending.
    for (double extra : {180000.0, 300000.0, 600000.0, 900000.0, 1800000.0, 3600000.0, 7200000.0}) out.push_back(extra);
    return out;
  }();
  return bounds;
}

}  // namespace

// What one client records into. new_metrics_client() fills it before handing it out; after that
// only the two caches are changed, each under its own mutex, and the other members are read
// without a lock.
struct MetricsClientState {
  http_client::NetworkPolicy network_policy;
  Attributes resource;
  Temporality temporality = Temporality::Delta;
  std::chrono::milliseconds interval{0};
  std::unique_ptr<MeterProvider> provider;
  std::optional<Meter> meter;
  std::vector<std::string> excluded_metric_names;
  std::shared_ptr<ManualReader> runtime_reader;
  std::map<std::string, std::string> default_tags;

  std::mutex counters_mutex;
  std::unordered_map<InstrumentKey, Counter, InstrumentKeyHash, InstrumentKeyEqual> counters;
  std::mutex histograms_mutex;
  std::unordered_map<InstrumentKey, Histogram, InstrumentKeyHash, InstrumentKeyEqual> histograms;

  bool excluded(std::string_view name) const {
    return std::find(excluded_metric_names.begin(), excluded_metric_names.end(), name) != excluded_metric_names.end();
  }
};

// Shared by the process-wide handle, its copies and the handles that installations return;
// replacing the state here redirects them all at once.
struct MetricsLink {
  std::shared_mutex mutex;
  std::shared_ptr<MetricsClientState> state;
};

namespace {

// One event held until a client is installed. Its replay adds 1 to the counter and records the
// duration in the histogram, under the same tags.
struct PendingSample {
  std::string counter;
  std::string histogram;
  MetricTags tags;
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
};

struct Buffering {
  std::vector<PendingSample> samples;
};
struct Installed {
  std::shared_ptr<MetricsClientState> state;
};
struct Disabled {};

std::mutex slot_mutex;
// Starts as Buffering, the first alternative, and returns to it when the installed client is shut
// down.
std::variant<Buffering, Installed, Disabled> slot;

// Set once, by the first installation; later ones change what its link holds.
std::mutex global_mutex;
std::optional<MetricsClient> global_handle;
std::shared_ptr<MetricsLink> global_link;

tl::expected<void, MetricsError> add_to(MetricsClientState& state, std::string_view name, std::int64_t inc,
                                        const MetricTags& tags) {
  if (auto valid = validate_metric_name(name); !valid) return valid;
  // Zero passes, and still creates the counter if it is new.
  if (inc < 0) return tl::unexpected(MetricsError::negative_counter_increment(std::string(name), inc));
  // One list per thread, so concurrent callers build their attributes without a lock and the
  // storage can be reused.
  thread_local MetricAttributeList attributes;
  if (auto built = build_metric_attributes_into(state.default_tags, tags, attributes); !built) return built;
  // Tested after the checks, so that an excluded name reports the same errors for bad names and
  // tags as any other.
  if (state.excluded(name)) return {};
  const InstrumentKeyView key(name, std::nullopt, std::nullopt);
  // Lookup, creation and add share one lock, so two threads cannot create the same counter twice.
  std::lock_guard lock(state.counters_mutex);
  auto at = state.counters.find(key);
  if (at == state.counters.end()) {
    at = state.counters.emplace(InstrumentKey{std::string(name), std::nullopt, std::nullopt},
                                state.meter->u64_counter(std::string(name)))
             .first;
  }
  at->second.add(static_cast<std::uint64_t>(inc), attributes);
  return {};
}

tl::expected<void, MetricsError> record_to(MetricsClientState& state, std::string_view name, std::uint64_t seconds,
                                           std::uint32_t nanos, const MetricTags& tags) {
  const double millis = duration_millis(seconds, nanos);
  // Matters only when the histogram is created; a cached one keeps the bounds it was made with.
  const auto& bounds = duration_bounds(name);
  if (auto valid = validate_metric_name(name); !valid) return valid;
  thread_local MetricAttributeList attributes;
  if (auto built = build_metric_attributes_into(state.default_tags, tags, attributes); !built) return built;
  if (state.excluded(name)) return {};
  const InstrumentKeyView key(name, kDurationDescription, kDurationUnit);
  std::lock_guard lock(state.histograms_mutex);
  auto at = state.histograms.find(key);
  if (at == state.histograms.end()) {
    InstrumentKey owned{std::string(name), std::string(kDurationDescription), std::string(kDurationUnit)};
    auto histogram = state.meter->f64_histogram(owned.name, *owned.description, *owned.unit, bounds);
    // The key is moved only now, after the histogram has been created from its strings.
    at = state.histograms.emplace(std::move(owned), std::move(histogram)).first;
  }
  at->second.record(millis, attributes);
  return {};
}

}  // namespace

std::shared_ptr<MetricsClientState> MetricsClient::current_state() const {
  if (!link_) return state_;
  std::shared_lock lock(link_->mutex);
  // Returns an owning copy, so the state stays alive for the caller even if an installation
  // replaces it meanwhile.
  return link_->state;
}

std::shared_ptr<ManualReader> MetricsClient::runtime_snapshot_reader() const { return current_state()->runtime_reader; }
std::chrono::milliseconds MetricsClient::export_interval() const { return current_state()->interval; }
Temporality MetricsClient::temporality() const { return current_state()->temporality; }
// Uses the handle's own state, not the link's: the returned reference then stays valid as long as
// the handle keeps that state, whereas a linked state can be replaced at any time.
const Attributes& MetricsClient::resource() const { return state_->resource; }

Temporality metrics_temporality(const OtelExporter& exporter) {
  // The environment preference counts for the two OTLP exporters only; an unset or unknown value
  // gives Delta.
  if (!std::holds_alternative<OtlpGrpc>(exporter) && !std::holds_alternative<OtlpHttp>(exporter)) {
    return Temporality::Delta;
  }
  const char* value = std::getenv("OTEL_EXPORTER_OTLP_METRICS_TEMPORALITY_PREFERENCE");
  if (value == nullptr) return Temporality::Delta;
  if (common::ascii_iequals(value, "cumulative")) return Temporality::Cumulative;
  if (common::ascii_iequals(value, "lowmemory")) return Temporality::LowMemory;
  return Temporality::Delta;
}

std::chrono::milliseconds metrics_export_interval(std::optional<std::chrono::milliseconds> configured) {
  // A configured zero counts as not configured and falls through to the environment, then to the
  // default.
  if (configured && configured->count() != 0) return *configured;
  if (const char* value = std::getenv("OTEL_METRIC_EXPORT_INTERVAL")) {
    std::string_view digits(value);
    // One leading plus is accepted. A minus sign, a space or a unit, as in 60s, makes the whole
    // value ignored.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const bool number = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (number) {
      std::uint64_t millis = 0;
      bool overflow = false;
      for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so that the product cannot wrap. With millis at
        // 1844674407370955161, a next digit of 5 just fits and gives UINT64_MAX, while a 6 lowers
        // the limit to 1844674407370955160 and counts as overflow.
        if (millis > (UINT64_MAX - digit) / 10) {
          overflow = true;
          break;
        }
        millis = millis * 10 + digit;
      }
      if (!overflow) {
        // Clamped first, since a value above INT64_MAX would turn negative in the cast.
        return std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(millis, INT64_MAX)));
      }
    }
  }
  return kDefaultExportInterval;
}

double duration_millis(std::uint64_t seconds, std::uint32_t nanos) {
  constexpr std::uint64_t kLimit = INT64_MAX;
  // Cuts to whole milliseconds: 1 second and 2,999,999 nanoseconds give 1002. Nanoseconds beyond
  // one second are carried, so 1,500,000,000 adds 1500.
  const std::uint64_t extra = nanos / 1'000'000u;
  // Saturates instead of wrapping: with extra at 807 or less, 9223372036854775 is the largest
  // number of seconds that passes.
  if (seconds > (kLimit - extra) / 1000) return static_cast<double>(kLimit);
  return static_cast<double>(seconds * 1000 + extra);
}

// Both results refer to vectors with static lifetime, so callers may keep the reference.
const std::vector<double>& duration_bounds(std::string_view name) {
  if (name == "parvi.turn.critical_path.duration_ms" || name == "parvi.turn.critical_path.component_ms") {
    return extended_bounds();
  }
  return kStandardBounds;
}

Attributes metrics_resource(const MetricsConfig& config) {
  Attributes resource = default_resource();
  set_resource_attribute(resource, "service.name", config.service_name);
  set_resource_attribute(resource, "service.version", config.service_version);
  set_resource_attribute(resource, "env", config.environment);
  const OsInfo os = os_info();
  // The placeholder value leaves the attribute out of the resource.
  if (auto type = sanitize_metric_tag(os.type); type != "unspecified") set_resource_attribute(resource, "os", type);
  if (auto version = sanitize_metric_tag(os.version); version != "unspecified") {
    set_resource_attribute(resource, "os_version", version);
  }
  return resource;
}

tl::expected<MetricsClient, MetricsError> new_metrics_client(MetricsConfig config) {
  // Bad default tags are refused before an exporter is built or a reader started.
  for (const auto& [key, value] : config.default_tags) {
    if (auto valid = validate_tag_component(key, kTagKeyLabel); !valid) return tl::unexpected(valid.error());
    if (auto valid = validate_tag_component(value, kTagValueLabel); !valid) return tl::unexpected(valid.error());
  }
  auto state = std::make_shared<MetricsClientState>();
  state->network_policy = config.http_client_factory.network_policy;
  state->resource = metrics_resource(config);
  std::vector<std::shared_ptr<MetricReader>> readers;
  if (config.runtime_metrics) {
    // The state and the provider share this reader, the provider through a wrapper. It is Delta
    // whatever temporality the exporter uses.
    state->runtime_reader = std::make_shared<ManualReader>(Temporality::Delta);
    readers.push_back(std::make_shared<SharedManualReader>(state->runtime_reader));
  }
  state->temporality = metrics_temporality(config.metrics_exporter);
  auto exporter = build_metrics_exporter(config.metrics_exporter, state->temporality, config.http_client_factory);
  if (!exporter) return tl::unexpected(std::move(exporter).error());
  state->interval = metrics_export_interval(config.export_interval);
  auto periodic = PeriodicReader::start(std::move(*exporter), state->interval);
  if (!periodic) return tl::unexpected(MetricsError(MetricsError::Kind::ExporterBuild, periodic.error()));
  readers.push_back(std::move(*periodic));
  state->provider = std::make_unique<MeterProvider>(state->resource, std::move(readers));
  state->meter.emplace(state->provider->meter(std::string(kMetricsScope)));
  state->excluded_metric_names = std::move(config.excluded_metric_names);
  state->default_tags = std::move(config.default_tags);
  const std::size_t seed = random_seed();
  // A map's hasher is fixed at construction, so both caches are replaced by seeded ones while
  // still empty. The histograms get a different seed derived from the same random value.
  state->counters = decltype(state->counters)(16, InstrumentKeyHash{seed}, InstrumentKeyEqual{});
  state->histograms =
      decltype(state->histograms)(16, InstrumentKeyHash{seed ^ 0x9e3779b97f4a7c15ull}, InstrumentKeyEqual{});
  return MetricsClient(std::move(state));
}

MetricsClient install_global_metrics(MetricsClient client) {
  // Takes the handle's own state, so passing a linked handle installs the client it was made for,
  // not the one its link holds now.
  const auto state = client.own_state();
  std::shared_ptr<MetricsLink> link;
  {
    std::lock_guard lock(global_mutex);
    // Every handle with the global link follows the new client.
    if (global_link) {
      std::unique_lock write(global_link->mutex);
      global_link->state = state;
    } else {
      global_link = std::make_shared<MetricsLink>();
      global_link->state = state;
      // The first client stays this handle's own state: own_state() and resource() keep referring
      // to it after later installations, while recording follows the link.
      global_handle.emplace(state, global_link);
    }
    link = global_link;
  }
  {
    // Held through the replay, so other users of the slot wait until the samples are recorded.
    std::lock_guard lock(slot_mutex);
    if (auto* buffering = std::get_if<Buffering>(&slot)) {
      auto samples = std::move(buffering->samples);
      for (const auto& sample : samples) {
        // The duration is recorded only if the count was accepted; a refused sample is dropped
        // without an error.
        if (add_to(*state, sample.counter, 1, sample.tags)) {
          (void)record_to(*state, sample.histogram, sample.seconds, sample.nanos, sample.tags);
        }
      }
    }
    // Replaces whatever was there, Disabled included. An earlier client is released by the slot
    // but not shut down.
    slot = Installed{state};
  }
  return MetricsClient(state, std::move(link));
}

void disable_global_metrics() {
  std::lock_guard lock(slot_mutex);
  // Drops waiting samples or the slot's hold on a client. The link is untouched, so linked handles
  // go on recording.
  slot = Disabled{};
}

std::optional<MetricsClient> global_metrics_client() {
  std::lock_guard lock(global_mutex);
  // Empty until the first installation; disabling or shutting down does not empty it again.
  return global_handle;
}

tl::expected<void, MetricsError> metrics_counter_add(const MetricsClient& client, std::string_view name,
                                                     std::int64_t inc, const MetricTags& tags) {
  // An unlinked handle skips the link's lock and the copy of the shared pointer.
  if (!client.linked()) return add_to(*client.own_state(), name, inc, tags);
  const auto state = client.current_state();
  return add_to(*state, name, inc, tags);
}

tl::expected<void, MetricsError> metrics_record_duration(const MetricsClient& client, std::string_view name,
                                                         std::uint64_t seconds, std::uint32_t nanos,
                                                         const MetricTags& tags) {
  if (!client.linked()) return record_to(*client.own_state(), name, seconds, nanos, tags);
  const auto state = client.current_state();
  return record_to(*state, name, seconds, nanos, tags);
}

tl::expected<void, MetricsError> metrics_client_shutdown(const MetricsClient& client) {
  const auto& state = client.own_state();
  {
    std::lock_guard lock(slot_mutex);
    // Compares with the handle's own state, so shutting down a client that has been replaced
    // leaves its successor installed.
    if (const auto* installed = std::get_if<Installed>(&slot); installed != nullptr && installed->state == state) {
      // Done before the flush, so that the slot no longer offers a client that is closing.
      slot = Buffering{};
    }
  }
  log()->debug("flushing OTEL metrics");
  if (auto flushed = state->provider->force_flush(); !flushed) {
    return tl::unexpected(MetricsError(MetricsError::Kind::ProviderShutdown, flushed.error()));
  }
  if (auto ended = state->provider->shutdown(); !ended) {
    return tl::unexpected(MetricsError(MetricsError::Kind::ProviderShutdown, ended.error()));
  }
  return {};
}

MetricsSlotState metrics_slot_state() {
  std::lock_guard lock(slot_mutex);
  if (std::holds_alternative<Installed>(slot)) return MetricsSlotState::Installed;
  if (std::holds_alternative<Disabled>(slot)) return MetricsSlotState::Disabled;
  return MetricsSlotState::Buffering;
}

bool metrics_slot_holds(const MetricsClient& client) {
  std::lock_guard lock(slot_mutex);
  const auto* installed = std::get_if<Installed>(&slot);
  // Compares state identity: a handle from an earlier installation gives false after a later one,
  // even though its link leads to the new client.
  return installed != nullptr && installed->state == client.own_state();
}

}  // namespace tarvo::otel
