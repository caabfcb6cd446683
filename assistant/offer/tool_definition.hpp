#pragma once

// One entry of the tool catalogue: what the model is told about a tool and
// the code that runs its calls.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tarvo::assistant {

// Runs one call against the store connection of the call (the turn's own,
// or a parallel worker's read-only one) with the call's arguments; the
// output for the model, or the failure text.
using ToolHandler = std::function<tl::expected<nlohmann::json, std::string>(store::Connection&, nlohmann::json)>;

// A tool's argument schema. Built once and never changed afterwards, so every
// copy of an entry (a turn takes its own copy of the catalogue, a parallel
// call its own copy of an entry) shares the one value instead of copying a
// tree of a few hundred nodes. Made from a JSON value exactly as a
// nlohmann::json member would be, braced lists included; read through `*`
// and `->`, or wherever a `const nlohmann::json&` is taken.
class ToolSchema {
 public:
  // JSON null, shared by every entry made without a schema.
  ToolSchema() : schema_(null_schema()) {}
  // Implicit by design: a schema is written as its JSON value.
  ToolSchema(nlohmann::json schema)  // NOLINT
      : schema_(std::make_shared<const nlohmann::json>(std::move(schema))) {}
  ToolSchema(nlohmann::json::initializer_list_t schema) : ToolSchema(nlohmann::json(schema)) {}  // NOLINT

  const nlohmann::json& operator*() const { return *schema_; }
  const nlohmann::json* operator->() const { return schema_.get(); }
  operator const nlohmann::json&() const { return *schema_; }  // NOLINT

 private:
  static const std::shared_ptr<const nlohmann::json>& null_schema() {
    static const auto null = std::make_shared<const nlohmann::json>();
    return null;
  }

  std::shared_ptr<const nlohmann::json> schema_;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  // The JSON schema of the arguments as the tool's definition function built
  // it; requests carry its strict form (tool_definitions_json).
  ToolSchema parameters;
  // Shared: one entry may take over another's handler, and copies of an
  // entry share it.
  std::shared_ptr<const ToolHandler> handler{};
  // The request form (tool_definitions_json) made once when the catalogue
  // was built, shared by every copy. It stands for the entry only while
  // `description` is the one it was made from; `parameters` are never
  // changed once an entry is built.
  std::shared_ptr<const nlohmann::json> request_form{};
};

}  // namespace tarvo::assistant
