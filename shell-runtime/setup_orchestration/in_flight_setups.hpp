#pragma once

// The process-wide table that merges identical setup runs inside one runner
// process: the first caller with a given payload runs the helper, callers
// arriving with the same payload while it runs wait for its outcome. The
// table's lock is held only to look up, insert and remove, never while a
// helper runs; each entry has its own lock and wake-up.

#include "shell-runtime/setup/run/setup_failure.hpp"

#include <tl/expected.hpp>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvo::shell_runtime {

// A finished run: success, or the failure's full text and its code.
struct InFlightOutcome {
  bool succeeded = true;
  std::string text;
  std::optional<SetupErrorCode> code;
};

struct InFlightSetup {
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<InFlightOutcome> outcome;  // none while running
};

struct InFlightSetups {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<InFlightSetup>> entries;
};

InFlightSetups& in_flight_setups();

// The caller holds the table's lock.
std::shared_ptr<InFlightSetup> register_in_flight_setup(InFlightSetups& table, const std::string& key,
                                                        std::shared_ptr<InFlightSetup> entry);
std::shared_ptr<InFlightSetup> remove_in_flight_setup(InFlightSetups& table, const std::string& key);

// Waits until the entry holds an outcome; a failure comes back as a coded
// failure when it had a code, else as a plain error of its stored text.
tl::expected<void, SetupError> await_in_flight_setup(InFlightSetup& entry);
void finish_in_flight_setup(InFlightSetup& entry, const tl::expected<void, SetupError>& outcome);

// The merge as a whole: `run` once for concurrent callers of one key, each
// of them given its outcome.
tl::expected<void, SetupError> run_merged_setup(const std::string& key,
                                                const std::function<tl::expected<void, SetupError>()>& run);

}  // namespace tarvo::shell_runtime
