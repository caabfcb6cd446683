#pragma once

// The front end's command calls as its TypeScript sources write them: which
// command each call names and which keys its argument object has. The table
// test holds these against the commands' typed records, so a key the front
// end sends and no record reads (or the reverse) fails a test instead of a
// command at run time.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop::testing {

// A function the sources call commands through, and where in its argument
// list it takes the command's name and the arguments object.
struct CommandInvoker {
  std::string_view callee;
  std::size_t name_at = 0;
  std::size_t arguments_at = 1;
};

// A place in the sources, "services/chatServices.ts:216".
struct SourcePlace {
  std::string file;  // relative to the sources' folder
  std::size_t line = 0;
  std::string text() const;
};

struct FrontEndCall {
  SourcePlace place;
  std::string command;
  // The keys of the arguments object (none when the call sends none); empty
  // when the object is built where the scan cannot read it (a parameter, a
  // spread).
  std::optional<std::set<std::string>> keys;
};

// A command's name written somewhere other than a call the scan reads: a
// routing switch, a choice between two names.
struct CommandMention {
  SourcePlace place;
  std::string command;
};

struct FrontEndScan {
  std::vector<FrontEndCall> calls;
  std::vector<CommandMention> mentions;
  // Sources the scan could not follow (brackets that do not pair up).
  std::vector<std::string> unreadable;
};

// Every .ts and .tsx file under `sources` except tests (`*.test.ts(x)` and
// the `test/` folder): the calls of `invokers` that name one of `commands`,
// by a string or by a constant that holds one, and every other mention of
// one of `commands`.
FrontEndScan scan_front_end(const std::filesystem::path& sources, std::span<const std::string_view> commands,
                            std::span<const CommandInvoker> invokers);

}  // namespace tarvo::desktop::testing
