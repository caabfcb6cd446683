#pragma once

// The harness's "chat_turns" line: runs several chat turn bodies for one
// conversation at once on the program's blocking pool, with the program's
// own conversation gates and database path, and a turn preparation that
// only records what it saw.
//
//   {"harness":"chat_turns","conversation":7,"turns":2}
//
// answers
//
//   {"turns":[{"result":{"turn":0,"items":[...],"extra_roots":[...]}},{"result":{"turn":1}},...],"steps":["enter 0","leave 0","enter 1",...],
//    "most_at_once":1,"writers":true}
//
// The first turn to enter holds the gate until every other turn has been
// handed to the pool and a second longer, so the others find it taken. "writers" is true when every
// preparation got a connection that may write.

#include "desktop/store/reader_pool.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <string>

namespace tarvo::harness {

tl::expected<nlohmann::ordered_json, std::string> run_chat_turns(std::shared_ptr<desktop::UiReaderPool> database,
                                                                 const nlohmann::json& request);

}  // namespace tarvo::harness
