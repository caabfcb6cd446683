/*
 * Tests the whole tool catalogue and the loading of tools on demand. The catalogue is built,
 * compared with a fixed name order and with golden files in two forms, and each handler is called
 * with empty arguments to see which check answers. The loading tests follow a request:
 * load_tools_definition picks what is offered at first and may append a load_tools entry to the
 * catalogue, that entry's handler confirms names, and apply_loaded_tools adds the confirmed tools
 * to the offer. Catalogue order runs through all of this, so moving an entry touches several
 * tables here as well as the golden files.
 */
#include "assistant/chat/catalogue/tool_catalog.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assistant/answer/ui_spec.hpp"
#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/chat/recovery/tool_recovery.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using Selection = std::optional<std::vector<std::string>>;

// Other tests use positions in this list: index 25 is browser, 26 cua_repl, 27 apply_patch and 29
// shell. Inserting a name before them shifts those numbers.
const std::vector<std::string> kCatalogueOrder = {
    "semantic_search",
    "search_document_graph",
    "document_outline",
    "search_document_units",
    "read_document_units",
    "query_files",
    "recall_memory",
    "read_file",
    "view_image",
    "generate_image",
    "verify_document",
    "create_presentation",
    "edit_presentation",
    "download_image",
    "inspect_pdf_images",
    "discover_image_sources",
    "create_spreadsheet",
    "edit_office_text",
    "inspect_office",
    "inspect_presentation",
    "edit_presentation_objects",
    "list_dir",
    "find_files_on_disk",
    "update_plan",
    "render_ui",
    "browser",
    "cua_repl",
    "apply_patch",
    "convert_file",
    "shell",
    "write_stdin",
    "consult_skill",
    "install_skill",
    "check_python_deps",
    "prepare_python_env",
    "get_workspace_summary",
    "remember",
    "forget_memory",
    "search_past_messages",
};

std::vector<std::string> names_of(const std::vector<ToolDefinition>& tools) {
  std::vector<std::string> names;
  for (const ToolDefinition& tool : tools) names.push_back(tool.name);
  return names;
}

// What a request offers, by the rule every offer check uses: "name", else "type".
std::vector<std::string> names_of(const std::vector<json>& offered) {
  std::vector<std::string> names;
  // apply_patch is offered as {"type":"apply_patch"} without a name, so its type stands in for
  // one.
  for (const json& tool : offered) names.push_back(tool.contains("name") ? tool.at("name") : tool.at("type"));
  return names;
}

// Filters the catalogue with tool_is_preloaded for a request without a selection. The names keep
// catalogue order, which the enum of load_tools is later compared against.
std::vector<std::string> not_preloaded_names() {
  std::vector<std::string> names;
  for (const std::string& name : kCatalogueOrder) {
    if (!tool_is_preloaded(false, std::nullopt, name)) names.push_back(name);
  }
  return names;
}

TEST(ToolCatalog, ThirtyNineEntriesInTheFixedOrderWithRoomForNoMore) {
  const std::vector<ToolDefinition> tools = tool_catalog_build(std::nullopt);
  EXPECT_EQ(names_of(tools), kCatalogueOrder);
  EXPECT_EQ(tools.size(), kToolCatalogSize);
  // Size and capacity are equal, so appending load_tools later makes the vector reallocate.
  // References to entries taken before that call would dangle.
  EXPECT_EQ(tools.capacity(), kToolCatalogSize);
  EXPECT_EQ(tools[25].name, "browser");
  EXPECT_EQ(tools[26].name, "cua_repl");
  // A repeated name would make the set smaller than the catalogue. Names must be unique because
  // handlers, schemas and loads are looked up by them.
  EXPECT_EQ(std::set<std::string>(kCatalogueOrder.begin(), kCatalogueOrder.end()).size(), kToolCatalogSize);
  for (const ToolDefinition& tool : tools) EXPECT_NE(tool.handler, nullptr) << tool.name;
}

TEST(ToolCatalog, EveryParameterSchemaIsClosedWithAnExplicitRequiredList) {
  for (const ToolDefinition& tool : tool_catalog_build(std::nullopt)) {
    if (tool.name == "render_ui") continue;  // checked through the UI spec compiler
    EXPECT_EQ(tool.parameters->value("type", ""), "object") << tool.name;
    // The default of true makes a schema without the key fail, as JSON Schema treats a missing
    // additionalProperties as open. The empty default for type works the same way.
    EXPECT_EQ(tool.parameters->value("additionalProperties", true), false) << tool.name;
    EXPECT_TRUE(tool.parameters->contains("required") && tool.parameters->at("required").is_array()) << tool.name;
  }
}

// A turn's catalogue is copied for every turn; its schemas and request forms
// are the process's one copy, and the turn's recovery state reads the same
// schemas, so no turn copies the trees again.
TEST(ToolCatalog, EveryTurnSharesTheSchemasAndRequestFormsMadeOnce) {
  const std::vector<ToolDefinition> first = tool_catalog_build(std::nullopt);
  const std::vector<ToolDefinition> second = tool_catalog_build("chat-k");
  ASSERT_EQ(first.size(), second.size());
  const ToolRecoveryState recovery = new_tool_recovery_state(second);
  for (std::size_t i = 0; i < first.size(); ++i) {
    // Addresses are compared, not contents: two equal but separate schema trees would fail. The
    // two catalogues are built with different arguments, so sharing must not depend on that
    // argument.
    EXPECT_EQ(&*first[i].parameters, &*second[i].parameters) << first[i].name;
    ASSERT_NE(first[i].request_form, nullptr) << first[i].name;
    EXPECT_EQ(first[i].request_form, second[i].request_form) << first[i].name;
    // The recovery state was made from the second catalogue, and its schema for a name must be the
    // very object that the entry points to.
    EXPECT_EQ(&*recovery.schemas.at(second[i].name), &*second[i].parameters) << second[i].name;
  }
}

// Returns an empty string when the file cannot be opened, so callers have to check for that.
// Binary mode keeps line ends as stored, which the exact comparison and the byte counts need.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TARVO_ASSISTANT_FIXTURES) / "tool_catalog" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The catalogue form (name, description, parameters) and the request form
// of every entry, one JSON array per form, pretty-printed so that a changed
// text or schema shows as a readable diff.
std::string catalogue_form_text(const std::vector<ToolDefinition>& tools) {
  json entries = json::array();
  for (const ToolDefinition& tool : tools) {
    entries.push_back({{"name", tool.name}, {"description", tool.description}, {"parameters", *tool.parameters}});
  }
  return entries.dump(2) + "\n";
}

// Uses tool_definitions_json, the same conversion that builds an offer, so the golden file holds
// what a request carries for each tool.
std::string request_form_text(const std::vector<ToolDefinition>& tools) {
  json entries = json::array();
  for (const ToolDefinition& tool : tools) entries.push_back(tool_definitions_json(tool));
  return entries.dump(2) + "\n";
}

TEST(ToolCatalog, EntriesEqualTheirGoldenFiles) {
  const std::vector<ToolDefinition> tools = tool_catalog_build(std::nullopt);
  struct Form {
    const char* file;
    std::string built;
  };
  const Form forms[] = {{"catalogue_form.json", catalogue_form_text(tools)},
                        {"request_form.json", request_form_text(tools)}};
  for (const Form& form : forms) {
    const std::string golden = read_fixture(form.file);
    // An empty result means that the fixture was not read; stopping here keeps that apart from a
    // real difference in text.
    ASSERT_FALSE(golden.empty()) << form.file;
    if (golden == form.built) continue;
    // Left beside the test program so the difference can be read with diff.
    const std::filesystem::path built = std::filesystem::current_path() / (std::string("built_") + form.file);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the failure names it. ADD_FAILURE does not stop the loop, and the second form is
    // still compared.
    std::ofstream(built, std::ios::binary) << form.built;
    ADD_FAILURE() << form.file << " differs from the build; the build's text is in " << built;
  }
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. For a letter
// stored as C3 A9, C3 & C0 gives C0 and is counted, while A9 & C0 gives 80 and is not, so two
// bytes make one character.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The golden files hold what the texts must be, so their counts are checked
// against the published ones: a golden file rewritten from a wrong build
// fails here.
TEST(ToolCatalog, GoldenDescriptionsHaveThePublishedLengths) {
  const json golden = json::parse(read_fixture("catalogue_form.json"));
  const json requests = json::parse(read_fixture("request_form.json"));
  struct Case {
    std::size_t position;  // from 1
    const char* name;
    std::size_t bytes;       // 0: not published
    std::size_t characters;  // 0: not published
    long line_feeds;         // -1: not published
  };
  // Bytes and characters differ where a text leaves ASCII: query_files has 1383 bytes and 1381
  // characters, so two of its bytes are continuation bytes. For line feeds the unknown mark is -1,
  // because 0 is a real count there.
  const Case cases[] = {
      {6, "query_files", 1383, 1381, 13},     {8, "read_file", 764, 0, 4},    {10, "generate_image", 788, 788, 0},
      {13, "edit_presentation", 878, 878, 0}, {25, "render_ui", 0, 3553, -1}, {26, "browser", 1465, 1465, 0},
      {28, "apply_patch", 2357, 2339, 23},    {30, "shell", 1179, 0, 7},      {32, "consult_skill", 278, 278, 0},
  };
  // Sizes are asserted before the lookups by position, so a short golden file fails here and not
  // with an exception from at().
  ASSERT_EQ(golden.size(), kToolCatalogSize);
  ASSERT_EQ(requests.size(), kToolCatalogSize);
  for (const Case& c : cases) {
    // Positions count from 1 and JSON arrays from 0: shell at position 30 is element 29.
    const json& entry = golden.at(c.position - 1);
    ASSERT_EQ(entry.at("name"), c.name);
    const std::string& text = entry.at("description").get_ref<const std::string&>();
    if (c.bytes != 0) {
      EXPECT_EQ(text.size(), c.bytes) << c.name;
    }
    if (c.characters != 0) {
      EXPECT_EQ(characters(text), c.characters) << c.name;
    }
    if (c.line_feeds >= 0) {
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.line_feeds) << c.name;
    }
    // The request form of apply_patch has no description, so at() would throw for it.
    if (c.name != std::string("apply_patch")) {
      EXPECT_EQ(requests.at(c.position - 1).at("description"), text) << c.name;
    }
  }
  // shell's first line ends in a blank before its line feed.
  const std::string& shell = golden.at(29).at("description").get_ref<const std::string&>();
  EXPECT_EQ(shell.substr(shell.find('\n') - 1, 2), " \n");
  EXPECT_EQ(requests.at(27), json({{"type", "apply_patch"}}));
  for (std::size_t i = 0; i < kToolCatalogSize; ++i) {
    EXPECT_EQ(golden.at(i).at("name"), kCatalogueOrder[i]);
    // Element 27 is apply_patch, whose request form was just compared whole and has no strict key.
    if (i != 27) {
      EXPECT_EQ(requests.at(i).at("strict"), true) << kCatalogueOrder[i];
    }
  }
}

TEST(ToolCatalog, HandlersAnswerFromTheExecutorTable) {
  tarvo::testing::TempDir dir;
  // The database is new and is not migrated, which the last group of tools below relies on: their
  // queries fail on the missing roots table.
  auto connection = store::Connection::open(dir / "tarvo.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection) << connection.error().message();
  for (const ToolDefinition& tool : tool_catalog_build("chat-k")) {
    // The empty object goes straight to the handler without the argument checker, so the error
    // comes from the handler's side. An entry that succeeds ends the test, because nothing here is
    // able to complete.
    const auto answer = (*tool.handler)(*connection, json::object());
    ASSERT_FALSE(answer) << tool.name << " ran without an executor";
    if (tool.name == "cua_repl") {
      EXPECT_EQ(answer.error(), "cua_repl must execute inside the controlled chat turn");
    } else if (tool.name == "render_ui") {
      // The expected text is taken from the compiler itself, so rewording its message needs no
      // change here.
      EXPECT_EQ(answer.error(), compile_ui_spec(json::object()).error());
    } else if (tool.name == "verify_document" || tool.name == "view_image") {
      EXPECT_EQ(answer.error(), "`path` required");
    } else if (tool.name == "discover_image_sources") {
      EXPECT_EQ(answer.error(), "url required");
    } else if (tool.name == "list_dir") {
      EXPECT_EQ(answer.error(), "`path` required");
    } else if (tool.name == "read_file") {
      EXPECT_EQ(answer.error(), "provide either `path` or `file_id`");
    } else if (tool.name == "semantic_search" || tool.name == "search_document_graph" ||
               tool.name == "search_past_messages") {
      EXPECT_EQ(answer.error(), "query is empty");
    } else if (tool.name == "recall_memory") {
      EXPECT_EQ(answer.error(), "topic is empty");
    } else if (tool.name == "update_plan") {
      EXPECT_EQ(answer.error(), "`steps` array required");
    } else if (tool.name == "apply_patch") {
      EXPECT_EQ(answer.error(), "`changes` must be an array");
    } else if (tool.name == "check_python_deps") {
      EXPECT_EQ(answer.error(), "`packages` array required");
    } else if (tool.name == "prepare_python_env") {
      EXPECT_EQ(answer.error(), "must provide `skill` or `env_name`");
    } else if (tool.name == "remember") {
      EXPECT_EQ(answer.error(), "key required");
    } else if (tool.name == "forget_memory") {
      EXPECT_EQ(answer.error(), "topic_keys must be strings");
    } else if (tool.name == "document_outline" || tool.name == "search_document_units" ||
               tool.name == "read_document_units") {
      EXPECT_EQ(answer.error(), "file_id is required");
    } else if (tool.name == "browser") {
      EXPECT_EQ(answer.error(), "provider must be auto, chrome or edge");
    } else if (tool.name == "shell") {
      EXPECT_EQ(answer.error(), "`command` required");
    } else if (tool.name == "write_stdin") {
      EXPECT_EQ(answer.error(), "`session_id` required");
    } else if (tool.name == "install_skill" || tool.name == "convert_file") {
      EXPECT_EQ(answer.error(), "`source` required");
    } else if (tool.name == "query_files" || tool.name == "find_files_on_disk" ||
               tool.name == "get_workspace_summary" || tool.name == "consult_skill" ||
               tool.name == "create_spreadsheet" || tool.name == "inspect_office" ||
               tool.name == "edit_office_text" || tool.name == "download_image" ||
               tool.name == "inspect_pdf_images" || tool.name == "generate_image" ||
               tool.name == "create_presentation" || tool.name == "edit_presentation" ||
               tool.name == "inspect_presentation" || tool.name == "edit_presentation_objects") {
      // This database has no tables.
      EXPECT_EQ(answer.error(), "no such table: roots");
    } else {
      // Each name in kCatalogueOrder has a branch above. A newly added tool lands here and must
      // answer that it is not available until it gets a branch of its own.
      EXPECT_EQ(answer.error(), std::string(kToolNotAvailablePrefix) + tool.name);
    }
  }
}

TEST(ToolLoading, TheFirstRequestOffersPreloadedToolsAndLoadsTheRest) {
  struct Case {
    const char* what;
    Selection selection;
    std::vector<std::string> offered;   // before load_tools
    std::vector<std::string> loadable;  // empty: no load_tools at all
    std::string_view description;
  };
  // A selection chooses tools but does not order them: shell, read_file comes out as read_file,
  // shell, and the unknown name nowhere is dropped. In the first case three tools are chosen, but
  // only two are offered at once and render_ui is left for load_tools. An absent selection and an
  // empty one differ: the first gives the base set, the second offers nothing.
  const Case cases[] = {
      {"computer-use selection: render_ui waits for a load",
       std::vector<std::string>{"cua_repl", "render_ui", "update_plan"},
       {"update_plan", "cua_repl"},
       {"render_ui"},
       kLoadRenderUiDescription},
      {"no selection: the base preloaded set, every other tool by name",
       std::nullopt,
       {"semantic_search", "query_files", "recall_memory", "read_file", "view_image", "generate_image",
        "find_files_on_disk", "update_plan", "render_ui", "consult_skill"},
       not_preloaded_names(),
       kLoadToolsDescription},
      {"empty selection: nothing", std::vector<std::string>{}, {}, {}, {}},
      {"a short selection is preloaded whole",
       std::vector<std::string>{"shell", "read_file", "nowhere"},
       {"read_file", "shell"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    // Built anew for each case because load_tools_definition may append to the vector it is given.
    std::vector<ToolDefinition> tools = tool_catalog_build(std::nullopt);
    const std::vector<json> offered = load_tools_definition(tools, c.selection);
    std::vector<std::string> expected = c.offered;
    // load_tools comes after the catalogue tools in the offer, whatever they are.
    if (!c.loadable.empty()) expected.push_back("load_tools");
    EXPECT_EQ(names_of(offered), expected) << c.what;
    if (c.loadable.empty()) {
      // The catalogue keeps its full size even when few tools are offered; the selection narrows
      // the offer and not this list.
      EXPECT_EQ(tools.size(), kToolCatalogSize) << c.what;
      continue;
    }
    ASSERT_EQ(tools.size(), kToolCatalogSize + 1) << c.what;
    const ToolDefinition& load_tools = tools.back();
    EXPECT_EQ(load_tools.name, "load_tools");
    EXPECT_EQ(load_tools.description, c.description) << c.what;
    // The whole schema is compared, so an extra key fails as well. The enum must hold exactly the
    // loadable names in catalogue order, and minItems of 1 rules out a call that loads nothing.
    EXPECT_EQ(*load_tools.parameters,
              json({{"type", "object"},
                    {"required", {"names"}},
                    {"properties",
                     {{"names",
                       {{"type", "array"}, {"minItems", 1}, {"items", {{"type", "string"}, {"enum", c.loadable}}}}}}}}))
        << c.what;
    EXPECT_EQ(offered.back(), tool_definitions_json(load_tools)) << c.what;
  }
  EXPECT_EQ(kLoadRenderUiDescription.size(), 248u);
  EXPECT_EQ(kLoadToolsDescription.size(), 172u);
}

// Flattens a result to its error text. Success gives an empty string, so a call that wrongly
// succeeds shows up as a mismatch with the expected message.
std::string error_of(const tl::expected<json, std::string>& result) { return result ? "" : result.error(); }

TEST(ToolLoading, LoadToolsAcceptsOnlyTheNamesItOffers) {
  tarvo::testing::TempDir dir;
  auto connection = store::Connection::open(dir / "tarvo.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection) << connection.error().message();
  std::vector<ToolDefinition> tools = tool_catalog_build(std::nullopt);
  // Called for its effect on tools: it appends the load_tools entry that back() reads next. The
  // returned offer is not needed.
  load_tools_definition(tools, std::nullopt);
  const ToolHandler& load_tools = *tools.back().handler;
  // The handler echoes the names as given, with the repeated shell and the caller's order. Putting
  // them in order and passing over names already offered is left to apply_loaded_tools.
  EXPECT_EQ(load_tools(*connection, {{"names", {"shell", "write_stdin", "shell"}}}),
            json({{"loaded", {"shell", "write_stdin", "shell"}}}));
  // read_file is a real catalogue name but is preloaded, so it is not among the names that
  // load_tools offers. An empty list gets a different message.
  EXPECT_EQ(error_of(load_tools(*connection, {{"names", {"read_file"}}})), kLoadToolsNameNotOffered);
  EXPECT_EQ(error_of(load_tools(*connection, {{"names", json::array()}})), kLoadToolsNamesMissing);
}

TEST(ToolLoading, LoadedToolsJoinTheOfferOnceInCatalogueOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> offered_before;  // names; "apply_patch" stands for {"type":"apply_patch"}
    json result;
    std::vector<std::string> appended;
  };
  // The results include malformed ones, since apply_loaded_tools has to read whatever JSON it is
  // handed: a string where the array should be, or a bare array, changes nothing, and odd elements
  // such as 7 or null are skipped while list_dir beside them still loads.
  const Case cases[] = {
      {"reverse order is put in catalogue order",
       {"read_file"},
       {{"loaded", {"write_stdin", "shell"}}},
       {"shell", "write_stdin"}},
      {"a name already offered adds nothing", {"read_file", "shell"}, {{"loaded", {"shell", "shell"}}}, {}},
      {"the native patch tool is apply_patch", {"read_file", "apply_patch"}, {{"loaded", {"apply_patch"}}}, {}},
      {"apply_patch joins in its native form", {"read_file"}, {{"loaded", {"apply_patch"}}}, {"apply_patch"}},
      {"unknown names and non-strings are passed over",
       {},
       {{"loaded", {"nowhere", 7, nullptr, "list_dir"}}},
       {"list_dir"}},
      {"no loaded array, nothing", {}, {{"loaded", "shell"}}, {}},
      {"not an object, nothing", {}, json::array({"shell"}), {}},
  };
  const std::vector<ToolDefinition> tools = tool_catalog_build(std::nullopt);
  // Returns a copy of the entry. The name must be in the catalogue, because the result of find_if
  // is dereferenced without a check against end().
  const auto entry = [&](const std::string& name) {
    return *std::find_if(tools.begin(), tools.end(), [&](const ToolDefinition& tool) { return tool.name == name; });
  };
  for (const Case& c : cases) {
    std::vector<json> offered;
    for (const std::string& name : c.offered_before) offered.push_back(tool_definitions_json(entry(name)));
    apply_loaded_tools(offered, tools, c.result);
    // Tools already offered keep their places and new ones follow, so catalogue order holds among
    // the added tools only. With read_file offered and write_stdin, shell loaded, the offer
    // becomes read_file, shell, write_stdin.
    std::vector<std::string> expected = c.offered_before;
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(names_of(offered), expected) << c.what;
    if (!c.appended.empty()) {
      // Equal names do not prove equal content, so the last added tool is also compared in full
      // with its request form.
      EXPECT_EQ(offered.back(), tool_definitions_json(entry(c.appended.back()))) << c.what;
    }
  }
  std::vector<json> offered;
  // With an empty catalogue even the valid name shell has no entry to add, so the offer stays
  // empty.
  apply_loaded_tools(offered, {}, {{"loaded", {"shell"}}});
  EXPECT_TRUE(offered.empty());
}

}  // namespace
}  // namespace tarvo::assistant
