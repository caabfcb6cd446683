/*
 * Lists the requested packages that the probe's parsed JSON does not confirm as importable,
 * reading any unexpected shape as missing.
 */
#include "skills/python_env/python_probe_result.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::skills {

std::vector<std::string> missing_python_packages(std::span<const std::string> requested,
                                                 const nlohmann::json& probe_result) {
  const nlohmann::json* packages = nullptr;
  if (probe_result.is_object()) {
    const auto found = probe_result.find("packages");
    if (found != probe_result.end() && found->is_object()) packages = &*found;
  }
  std::vector<std::string> missing;
  for (const std::string& name : requested) {
    bool importable = false;
    if (packages != nullptr) {
      const auto entry = packages->find(name);
      // The type test must precede get<bool>(), which throws on other types; for {"a": true, "b":
      // 1}, requesting a, b and c returns b and c.
      importable = entry != packages->end() && entry->is_boolean() && entry->get<bool>();
    }
    if (!importable) missing.push_back(name);
  }
  return missing;
}

}  // namespace tarvo::skills
