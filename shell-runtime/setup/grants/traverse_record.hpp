#pragma once

// The entries that open the way to a root which the setup put on the
// user's own folders (the home and the folders between it and a granted
// root; read and execute on the folder alone), each with the roots it was
// made for, in <home>/.sandbox/traverse_grants.json. A root that no
// longer exists needs no way to it: an entry whose roots are all gone is
// revoked, so no entry of the setup's stays on the user's folders that no
// root needs. Roots are never dropped only because one run did not ask
// for them: another command may be running in them.

#include "platform/acl/path_acl.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kTraverseRecordFile = "traverse_grants.json";

// Folder -> the roots below it that this run granted a way to.
using TraverseGrants = std::map<std::string, std::set<std::string>>;

// Adds `granted` to the record, then revokes `group_sid`'s entry
// on each recorded folder none of whose roots exists any more.
tl::expected<void, std::string> settle_traverse_record(const std::filesystem::path& parvi_home,
                                                       const TraverseGrants& granted, const std::string& group_sid,
                                                       platform::PathAccess& access);

}  // namespace tarvo::shell_runtime
