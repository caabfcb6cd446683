/*
 * Rewrites a policy's entry list for one environment. Entries pass one by one into a new list,
 * which keeps their order, and a temporary-folder entry is replaced where it stood by up to three
 * path entries. The new list then takes the place of the old one.
 */
#include "shell-runtime/root_plan/permission_entries.hpp"

#include "platform/files/paths.hpp"

#include <array>
#include <string_view>

namespace tarvo::shell_runtime {

using protocol::FileSystemPolicy;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSpecialPath;
using protocol::SpecialPathKind;
namespace {

// In the byte order of their names, the order the entries come out in.
constexpr std::array<std::string_view, 3> kTemporaryFolderVariables = {"TEMP", "TMP", "TMPDIR"};

// A variable that is unset, empty or relative adds nothing, so with none usable the entry vanishes
// from the policy. Two variables naming one folder give two equal entries.
void append_temporary_folder_entries(const FileSystemSandboxEntry& entry, const std::map<std::string, std::string>& env,
                                     std::vector<FileSystemSandboxEntry>& out) {
  for (const auto name : kTemporaryFolderVariables) {
    const auto found = env.find(std::string(name));
    if (found == env.end()) continue;
    const std::filesystem::path value(found->second);
    if (!platform::is_absolute_path(value)) continue;
    out.push_back(FileSystemSandboxEntry{platform::path_uri_from_path(platform::normalize_path_lexically(value)),
                                         entry.access, entry.missing_path_behavior});
  }
}

}  // namespace

void expand_permission_entries(FileSystemPolicy& policy, const std::map<std::string, std::string>& env) {
  std::vector<FileSystemSandboxEntry> expanded;
  expanded.reserve(policy.entries.size());
  for (auto& entry : policy.entries) {
    const auto* special = std::get_if<FileSystemSpecialPath>(&entry.path);
    if (special != nullptr && special->kind == SpecialPathKind::kTmpdir) {
      // The entry is only read here, once per variable; the other branch may move it because
      // nothing uses it afterwards.
      append_temporary_folder_entries(entry, env, expanded);
    } else {
      expanded.push_back(std::move(entry));
    }
  }
  policy.entries = std::move(expanded);
}

}  // namespace tarvo::shell_runtime
