#pragma once

// `index_embeddings` and `index_doc_metadata`: the two model-backed index
// jobs of the automatic indexer, run on demand. Each body opens a store
// connection of its own, so a job of minutes holds up neither the windows'
// readers nor the shared writer; the job takes the shared work gate itself
// and reports its progress to every window while the command waits.

#include "desktop/commands/command.hpp"

#include <cstdint>
#include <optional>

namespace tarvo::desktop {

// The embedding job's candidate cap from the front end's limit: none keeps
// the job's own default; a negative cap takes nothing.
std::optional<std::uint64_t> embedding_candidate_cap(std::optional<std::int64_t> limit);

void register_index_job_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
