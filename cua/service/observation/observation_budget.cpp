#include "cua/service/observation/observation_budget.hpp"

#include "common/logging/logging.hpp"

#include <fmt/format.h>

#include <thread>

namespace tarvo::cua::service {
namespace {

class SystemClock final : public ObservationClock {
 public:
  ObservationInstant now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

SystemClock system_clock;
ObservationClock* installed_clock = nullptr;
ProviderCallHook installed_hook;

thread_local std::optional<ObservationInstant> deadline;

constexpr std::string_view kBudgetTarget = "tarvo_cua::windows::observation_budget";

std::string u128_text(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

}  // namespace

ObservationClock& observation_clock() { return installed_clock != nullptr ? *installed_clock : system_clock; }

ScopedObservationTestHooks::ScopedObservationTestHooks(ObservationClock* clock, ProviderCallHook hook)
    : previous_clock_(installed_clock), previous_hook_(std::move(installed_hook)) {
  installed_clock = clock;
  installed_hook = std::move(hook);
}

ScopedObservationTestHooks::~ScopedObservationTestHooks() {
  installed_clock = previous_clock_;
  installed_hook = std::move(previous_hook_);
}

BudgetScope::BudgetScope() : saved_(deadline) {
  const ObservationInstant limit = observation_clock().now() + kObservationBudget;
  if (!deadline || *deadline > limit) deadline = limit;
}

BudgetScope::~BudgetScope() { deadline = saved_; }

bool budget_exhausted() { return deadline && observation_clock().now() >= *deadline; }

std::optional<std::string> run_provider_call_hook(std::string_view stage) {
  if (!installed_hook) return std::nullopt;
  return installed_hook(stage);
}

unsigned __int128 elapsed_microseconds(ObservationInstant start, ObservationInstant end) {
  if (end < start) return 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  const auto seconds = static_cast<unsigned __int128>(elapsed / 1'000'000'000);
  const auto nanos = static_cast<unsigned __int128>(elapsed % 1'000'000'000);
  return seconds * 1'000'000 + nanos / 1'000;
}

void ProviderDiagnostics::count(std::string_view stage, unsigned __int128 elapsed_us) {
  ++provider_calls;
  auto entry = stage_counts_and_us.find(stage);
  if (entry == stage_counts_and_us.end()) entry = stage_counts_and_us.emplace(std::string(stage), StageFigures{}).first;
  ++entry->second.count;
  entry->second.total_us += elapsed_us;
  if (elapsed_us > longest_us) {
    longest_us = elapsed_us;
    longest_stage = std::string(stage);
  }
}

ProviderDiagnostics::~ProviderDiagnostics() { log_uia_provider_diagnostics(*this); }

void log_uia_provider_diagnostics(const ProviderDiagnostics& diagnostics) {
  const bool slow = budget_exhausted() || diagnostics.longest_us > 499'999;
  const auto log = common::logger(kBudgetTarget);
  const auto level = slow ? spdlog::level::warn : spdlog::level::debug;
  if (!log->should_log(level)) return;
  std::string stages = "{";
  for (const auto& [stage, figures] : diagnostics.stage_counts_and_us) {
    if (stages.size() > 1) stages += ", ";
    stages += fmt::format("\"{}\": ({}, {})", stage, figures.count, u128_text(figures.total_us));
  }
  stages += "}";
  log->log(level, "{} provider_calls={} stage_counts_and_us={} longest_us={} longest_stage={} budget_exhausted={}",
           slow ? "Slow AT-SPI provider diagnostics" : "AT-SPI observation provider diagnostics",
           diagnostics.provider_calls, stages, static_cast<std::uint64_t>(diagnostics.longest_us),
           diagnostics.longest_stage, budget_exhausted());
}

}  // namespace tarvo::cua::service
