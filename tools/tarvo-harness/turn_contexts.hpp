#pragma once

// The harness's "turn_contexts" line: builds the system instructions of
// several chat turns at once on the program's blocking pool, each turn on a
// pool thread of its own under its workspace scope and extra roots, the way
// turn preparation sets them; then looks at every pool thread to show what
// the turns left behind there.
//
//   {"harness":"turn_contexts","turns":[{"workspace_id":1},{"workspace_id":2,"extra_roots":["/srv/x"]}]}
//
// answers
//
//   {"turns":[{"thread":T,"instructions":"..."},...],
//    "pool_threads":[{"thread":T,"workspace_id":null,"extra_roots":[]},...]}
//
// where T is a thread id. The pool's threads are looked at in rounds until
// each turn's thread has been seen, so a thread may be listed more than
// once. "workspace_id" may be -1 or absent (a turn without a scope).

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tarvo::harness {

tl::expected<nlohmann::ordered_json, std::string> run_turn_contexts(const std::filesystem::path& db_path,
                                                                    const nlohmann::json& turns);

}  // namespace tarvo::harness
