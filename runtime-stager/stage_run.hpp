#pragma once

// The run-stage operation: proves that the payload beside the pinned
// manifest is exactly the pinned program, copies it while hashing into a
// sealed in-memory file, and runs that copy to fill the empty stage; a
// random launch marker shows afterwards that it worked in this stage.

#include "runtime-stager/error.hpp"
#include "runtime-stager/layout.hpp"
#include "runtime-stager/payload_process.hpp"
#include "platform/owned_fd.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tarvo::runtime_stager {

inline constexpr std::string_view kPayloadName = "tarvo-runtime-payload.exe";
inline constexpr uint64_t kPayloadMinBytes = 2;
inline constexpr uint64_t kPayloadMaxBytes = 2'147'483'648;
inline constexpr std::string_view kMarkerPrefix = ".tarvo-stage-";

inline constexpr std::string_view kStageNotEmpty = "component stage is not empty";
inline constexpr std::string_view kStageNotCanonical = "expected canonical same-volume stage directory";
inline constexpr std::string_view kBadPayloadNameOrDigest = "invalid component payload name or pinned digest";
inline constexpr std::string_view kNoPayloadParent = "no component payload parent";
inline constexpr std::string_view kNoManifestParent = "no component manifest parent";
inline constexpr std::string_view kPayloadNotBesideManifest = "component payload must sit beside the pinned manifest";
inline constexpr std::string_view kPayloadSizeOutOfBounds = "component payload size out of bounds";
inline constexpr std::string_view kShortRead = "failed to fill whole buffer";
inline constexpr std::string_view kPayloadNotExecutable = "component payload is not a Linux executable";
inline constexpr std::string_view kPayloadChangedLength = "component payload changed length";
inline constexpr std::string_view kPayloadDigestMismatch = "component payload digest mismatch";
inline constexpr std::string_view kNoNonce = "cannot create stage launch nonce";
inline constexpr std::string_view kMarkerNotConsumed = "component payload did not consume the stage launch marker";

Result<void> run_stage(const ComponentLayout& layout, std::string_view manifest_path, std::string_view payload_path,
                       std::string_view payload_digest, std::chrono::milliseconds deadline = kPayloadDeadline);

// Reads the open payload of `size` bytes once, hashing every byte while
// copying it into a sealed in-memory file, which is returned read-only when
// the digest is `pinned_digest`: those are the bytes that then run.
Result<platform::OwnedFd> seal_verified_payload(int payload, uint64_t size, std::string_view pinned_digest);

}  // namespace tarvo::runtime_stager
