/*
 * Turns an argument list into one stager operation and its result into an exit code. The arguments
 * and the form of the pinned digest are checked first, then the manifest is loaded and the layout
 * resolved, and only then does an operation run. Errors travel back as results and are printed in
 * one place.
 */
#include "runtime-stager/command_line.hpp"

#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "runtime-stager/layout.hpp"
#include "runtime-stager/manifest.hpp"
#include "runtime-stager/operations.hpp"
#include "runtime-stager/stage_run.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace tarvo::runtime_stager {

namespace {

// Both counts include the operation name: three flag and value pairs make 7, and the two payload
// pairs of run-stage make 11.
constexpr size_t kOperationArguments = 7;
constexpr size_t kRunStageArguments = 11;

// Needs at least one argument, which the caller ensures.
Result<Outcome> dispatch(std::span<const std::string> arguments) {
  bool run_stage_shape = common::is_valid_utf8(arguments[0]) && arguments[0] == "run-stage";
  // The count is compared first, so the indexed reads after it stay in range.
  if (arguments.size() != (run_stage_shape ? kRunStageArguments : kOperationArguments) || arguments[1] != "--root" ||
      arguments[3] != "--manifest" || arguments[5] != "--manifest-sha256") {
    return fail(kInvalidArguments);
  }
  const std::string& manifest_digest = arguments[6];
  if (!common::is_valid_utf8(manifest_digest)) return fail(kInvalidDigestEncoding);
  if (!is_digest_text(manifest_digest)) return fail(kInvalidPinnedDigest);
  auto index = TRY(load_manifest(arguments[4], manifest_digest));
  auto layout = TRY(resolve_layout(arguments[2]));

  const std::string& operation = arguments[0];
  if (run_stage_shape) {
    if (arguments[7] != "--payload" || arguments[9] != "--payload-sha256") return fail(kInvalidPayloadArguments);
    if (!common::is_valid_utf8(arguments[10])) return fail(kInvalidPayloadDigestEncoding);
    TRY(run_stage(layout, arguments[4], arguments[8], arguments[10]));
    return Outcome::done;
  }
  if (operation == "prepare") return prepare(layout, index);
  if (operation == "verify") return verify(layout, index);
  if (operation == "commit") return commit(layout, index);
  if (operation == "recover") return recover(layout, index);
  if (operation == "remove-owned") return remove_owned(layout, index);
  return fail(kUnknownOperation);
}

}  // namespace

int run_stager(std::span<const std::string> arguments) {
  if (arguments.size() == 1 && arguments[0] == "stage-policy") {
    fmt::print(stdout, "{}\n", kStagePolicy);
    return kExitDone;
  }
  auto outcome = arguments.empty() ? Result<Outcome>(fail(kInvalidArguments)) : dispatch(arguments);
  if (!outcome) {
    fmt::print(stderr, "{}{}\n", kErrorLinePrefix, outcome.error().message());
    return kExitFailed;
  }
  // A mismatch is a successful result with an exit code of its own, apart from a failure.
  return *outcome == Outcome::mismatch ? kExitMismatch : kExitDone;
}

}  // namespace tarvo::runtime_stager
