// One file's sync into the document graph: the file's row, root, workspace,
// body and classifier metadata read in one statement, then every node and
// edge on its path written by upserts that leave unchanged rows alone, or
// compared with the stored rows to find a file whose graph is already current.

#include "memory/graph/graph_sync.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/clock.hpp"
#include "memory/graph/graph_writes.hpp"
#include "memory/row_columns.hpp"
#include "platform/files/paths.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::memory {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileRow =
    "SELECT w.id, w.name, r.id, r.path, f.id, f.path, f.ext, f.size, f.mtime, f.mime, f.fingerprint, x.body,\n"
    "m.doc_type, m.description, m.topic_cluster, m.keywords_json, m.body_hash\n"
    "FROM files f JOIN roots r ON r.id = f.root_id JOIN workspaces w ON w.id = r.workspace_id\n"
    "LEFT JOIN files_ext x ON x.file_id = f.id LEFT JOIN file_doc_metadata m ON m.file_id = f.id\n"
    "WHERE f.id=?1";

// The facet edges follow the metadata, so each sync starts them afresh.
constexpr std::string_view kDeleteFacetEdges =
    "DELETE FROM document_edges WHERE source_id=?1 AND kind IN ('HAS_TYPE','ABOUT','TAGGED')";

constexpr std::string_view kStoredNode =
    "SELECT id, workspace_id, file_id, kind, name, summary, properties_json, content_hash, generation "
    "FROM document_nodes WHERE entity_key=?1";
constexpr std::string_view kStoredEdge =
    "SELECT id, weight, evidence_json, generation FROM document_edges WHERE source_id=?1 AND target_id=?2 AND kind=?3";
constexpr std::string_view kCountFacetEdges =
    "SELECT count(*) FROM document_edges WHERE source_id=?1 AND kind IN ('HAS_TYPE','ABOUT','TAGGED')";
// What the node upsert does to a row whose only difference is the run.
constexpr std::string_view kMarkNode =
    "UPDATE document_nodes SET generation=?2, updated_at=?3 WHERE id=?1 AND generation IS NOT ?2";
constexpr std::string_view kMarkEdge = "UPDATE document_edges SET generation=?2 WHERE id=?1 AND generation IS NOT ?2";

constexpr float kContainsWeight = 1.0F;
constexpr float kHasTypeWeight = 1.0F;
constexpr float kAboutWeight = 0.9F;
constexpr float kTaggedWeight = 0.65F;

constexpr std::string_view kWorkspaceRootEvidence = R"({"source":"roots.workspace_id"})";
constexpr std::string_view kFolderEvidence = R"({"source":"filesystem_path"})";
constexpr std::string_view kFileEvidence = R"({"source":"files.path"})";
constexpr std::string_view kDocTypeEvidence = R"({"source":"file_doc_metadata.doc_type"})";
constexpr std::string_view kTopicEvidence = R"({"source":"file_doc_metadata.topic_cluster"})";
constexpr std::string_view kKeywordEvidence = R"({"source":"file_doc_metadata.keywords_json"})";

struct FileGraphRow {
  std::int64_t workspace_id = 0;
  std::string workspace_name;
  std::int64_t root_id = 0;
  std::string root_path;
  std::int64_t file_id = 0;
  std::string file_path;
  std::optional<std::string> ext;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::string> mime;
  std::optional<std::string> fingerprint;
  std::optional<std::string> body;
  std::optional<std::string> doc_type;
  std::optional<std::string> description;
  std::optional<std::string> topic_cluster;
  std::optional<std::string> keywords_json;
  std::optional<std::string> body_hash;
};

tl::expected<std::optional<FileGraphRow>, store::StoreError> read_file_row(store::Connection& connection,
                                                                           std::int64_t file_id) {
  auto statement = TRY(connection.prepare(kFileRow));
  TRY(statement.bind_all(file_id));
  if (!TRY(statement.step())) return std::nullopt;
  FileGraphRow row;
  row.workspace_id = TRY(column_int64(statement, 0));
  row.workspace_name = TRY(column_text(statement, 1));
  row.root_id = TRY(column_int64(statement, 2));
  row.root_path = TRY(column_text(statement, 3));
  row.file_id = TRY(column_int64(statement, 4));
  row.file_path = TRY(column_text(statement, 5));
  row.ext = TRY(column_optional_text(statement, 6));
  row.size = TRY(column_int64(statement, 7));
  row.mtime = TRY(column_int64(statement, 8));
  row.mime = TRY(column_optional_text(statement, 9));
  row.fingerprint = TRY(column_optional_text(statement, 10));
  row.body = TRY(column_optional_text(statement, 11));
  row.doc_type = TRY(column_optional_text(statement, 12));
  row.description = TRY(column_optional_text(statement, 13));
  row.topic_cluster = TRY(column_optional_text(statement, 14));
  row.keywords_json = TRY(column_optional_text(statement, 15));
  row.body_hash = TRY(column_optional_text(statement, 16));
  return row;
}

bool is_normal_name(const fs::path& part) {
  return !part.empty() && part != "." && part != ".." && !part.has_root_directory();
}

// The last name of the path ("/r/docs/" gives "docs"); the whole path when
// it ends in no name ("/", "/a/..").
std::string last_component(const std::string& path) {
  std::optional<fs::path> last;
  for (const fs::path& part : fs::path(path)) {
    if (!part.empty() && part != ".") last = part;
  }
  if (!last || !is_normal_name(*last)) return path;
  return last->string();
}

// The file's path below the root, compared component by component; the
// whole path when the file does not lie under the root.
fs::path relative_to_root(const fs::path& file, const fs::path& root) {
  if (!platform::path_is_within(file, root)) return file;
  std::size_t skip = 0;
  for (const fs::path& part : root) {
    if (!part.empty()) ++skip;
  }
  fs::path relative;
  for (const fs::path& part : file) {
    if (part.empty()) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    relative /= part;
  }
  return relative;
}

nlohmann::json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || common::trim_white_space_view(*text).empty()) return std::nullopt;
  return text;
}

// The first twelve elements of a JSON array of texts; nothing when the text
// is anything else.
std::vector<std::string> keyword_labels(const std::optional<std::string>& keywords_json) {
  if (!keywords_json) return {};
  const nlohmann::json parsed = common::parse_json_or_discarded(*keywords_json);
  if (!parsed.is_array()) return {};
  std::vector<std::string> keywords;
  for (const nlohmann::json& element : parsed) {
    if (!element.is_string()) return {};
    if (keywords.size() < kMaxFileKeywords) keywords.push_back(element.get<std::string>());
  }
  return keywords;
}

// Where a sync's nodes and edges go: written to the store, or compared with
// the rows the store holds.
class GraphRows {
 public:
  virtual ~GraphRows() = default;
  virtual tl::expected<std::int64_t, store::StoreError> node(const DocumentNodeWrite& write) = 0;
  virtual tl::expected<void, store::StoreError> edge(std::int64_t source, std::int64_t target, std::string_view kind,
                                                     float weight, std::string_view evidence,
                                                     std::optional<std::int64_t> generation, std::int64_t now) = 0;
  // The file's facet edges follow; a write starts them afresh.
  virtual tl::expected<void, store::StoreError> start_facets(std::int64_t file) = 0;
};

class WrittenRows final : public GraphRows {
 public:
  explicit WrittenRows(store::Connection& connection) : connection_(connection) {}

  tl::expected<std::int64_t, store::StoreError> node(const DocumentNodeWrite& write) override {
    return upsert_document_node(connection_, write);
  }
  tl::expected<void, store::StoreError> edge(std::int64_t source, std::int64_t target, std::string_view kind,
                                             float weight, std::string_view evidence,
                                             std::optional<std::int64_t> generation, std::int64_t now) override {
    TRY(upsert_document_edge(connection_, source, target, kind, weight, evidence, generation, now));
    return {};
  }
  tl::expected<void, store::StoreError> start_facets(std::int64_t file) override {
    return connection_.execute(kDeleteFacetEdges, file);
  }

 private:
  store::Connection& connection_;
};

// Reads instead of writing, and says whether the writes would change
// anything but the run that wrote the rows. The first difference stops the
// sync with an error that `differs()` tells from a failed read.
class ComparedRows final : public GraphRows {
 public:
  explicit ComparedRows(store::Connection& connection) : connection_(connection) {}

  bool differs() const { return differs_; }

  tl::expected<std::int64_t, store::StoreError> node(const DocumentNodeWrite& write) override {
    auto stored = TRY(connection_.prepare(kStoredNode));
    TRY(stored.bind_all(write.entity_key));
    if (!TRY(stored.step())) return difference();
    const std::int64_t id = TRY(column_int64(stored, 0));
    const std::optional<std::int64_t> stored_file = TRY(column_optional_int64(stored, 2));
    const std::optional<std::string> hash = TRY(column_optional_text(stored, 7));
    const bool same = TRY(column_optional_int64(stored, 1)) == write.workspace_id &&
                      (!write.file_id || stored_file == write.file_id) && TRY(column_text(stored, 3)) == write.kind &&
                      TRY(column_text(stored, 4)) == write.name && TRY(column_text(stored, 5)) == write.summary &&
                      TRY(column_text(stored, 6)) == write.properties_json &&
                      hash.has_value() == write.content_hash.has_value() && (!hash || *hash == *write.content_hash);
    if (!same) return difference();
    if (write.generation && TRY(column_optional_int64(stored, 8)) != write.generation) nodes_to_mark_.push_back(id);
    return id;
  }

  tl::expected<void, store::StoreError> edge(std::int64_t source, std::int64_t target, std::string_view kind,
                                             float weight, std::string_view evidence,
                                             std::optional<std::int64_t> generation, std::int64_t) override {
    auto stored = TRY(connection_.prepare(kStoredEdge));
    TRY(stored.bind_all(source, target, kind));
    if (!TRY(stored.step())) return difference();
    const std::int64_t id = TRY(column_int64(stored, 0));
    const std::optional<std::int64_t> stored_generation = TRY(column_optional_int64(stored, 3));
    if (TRY(column_double(stored, 1)) != static_cast<double>(weight) || TRY(column_text(stored, 2)) != evidence) {
      return difference();
    }
    if (facets_of_) {
      facets_.emplace(target, std::string(kind));
      // A facet edge is written anew, so a write without a run clears its run.
      if (!generation && stored_generation) return difference();
    }
    if (generation && stored_generation != generation) edges_to_mark_.push_back(id);
    return {};
  }

  tl::expected<void, store::StoreError> start_facets(std::int64_t file) override {
    facets_of_ = file;
    return {};
  }

  // After the sync ran through: no facet edge of the file beyond the ones
  // the write would make.
  tl::expected<void, store::StoreError> compare_facet_count() {
    if (!facets_of_) return {};
    auto counted = TRY(connection_.prepare(kCountFacetEdges));
    TRY(counted.bind_all(*facets_of_));
    TRY(counted.step_row());
    if (static_cast<std::size_t>(TRY(column_int64(counted, 0))) != facets_.size()) return difference();
    return {};
  }

  // The run and time the write would have put on rows that carry another run.
  tl::expected<void, store::StoreError> mark(std::int64_t generation, std::int64_t now) {
    for (const std::int64_t id : nodes_to_mark_) TRY(connection_.execute(kMarkNode, id, generation, now));
    for (const std::int64_t id : edges_to_mark_) TRY(connection_.execute(kMarkEdge, id, generation));
    return {};
  }

 private:
  tl::unexpected<store::StoreError> difference() {
    differs_ = true;
    return tl::unexpected(store::StoreError::other("stored document graph differs"));
  }

  store::Connection& connection_;
  bool differs_ = false;
  std::optional<std::int64_t> facets_of_;
  std::set<std::pair<std::int64_t, std::string>> facets_;
  std::vector<std::int64_t> nodes_to_mark_;
  std::vector<std::int64_t> edges_to_mark_;
};

class FileGraphSync {
 public:
  FileGraphSync(GraphRows& rows, const FileGraphRow& row, std::optional<std::int64_t> generation, std::int64_t now,
                DocumentGraphBatch* batch)
      : rows_(rows), row_(row), generation_(generation), now_(now), batch_(batch) {}

  // The shared entries this file's sync met, for the batch once the file's
  // writes or marks are done.
  void share_with_batch() {
    if (!batch_) return;
    batch_->shared_nodes.insert(met_nodes_.begin(), met_nodes_.end());
    batch_->shared_edges.insert(met_edges_.begin(), met_edges_.end());
  }

  tl::expected<void, store::StoreError> run() {
    const std::string workspace_key = fmt::format("workspace:{}", row_.workspace_id);
    const std::int64_t workspace =
        TRY(shared_node({.entity_key = workspace_key, .kind = "workspace", .name = row_.workspace_name}));
    const std::int64_t parent = TRY(write_root(workspace));
    const fs::path relative = relative_to_root(row_.file_path, row_.root_path);
    const std::int64_t folder = TRY(write_folders(parent, relative.parent_path()));
    const std::int64_t file = TRY(write_file(folder, relative));
    TRY(rows_.start_facets(file));
    TRY(write_facet(file, row_.doc_type, "doc_type", "doctype", "HAS_TYPE", kHasTypeWeight, kDocTypeEvidence));
    TRY(write_facet(file, row_.topic_cluster, "topic", "topic", "ABOUT", kAboutWeight, kTopicEvidence));
    for (const std::string& keyword : keyword_labels(row_.keywords_json)) {
      TRY(write_facet(file, keyword, "keyword", "keyword", "TAGGED", kTaggedWeight, kKeywordEvidence));
    }
    return {};
  }

 private:
  tl::expected<std::int64_t, store::StoreError> node(DocumentNodeWrite write) {
    write.workspace_id = row_.workspace_id;
    write.generation = generation_;
    write.now = now_;
    return rows_.node(write);
  }

  tl::expected<void, store::StoreError> edge(std::int64_t source, std::int64_t target, std::string_view kind,
                                             float weight, std::string_view evidence) {
    return rows_.edge(source, target, kind, weight, evidence, generation_, now_);
  }

  // A node whose values follow from its key alone, so one write or check
  // per batch serves every file.
  tl::expected<std::int64_t, store::StoreError> shared_node(const DocumentNodeWrite& write) {
    const std::string key(write.entity_key);
    if (batch_) {
      if (auto known = batch_->shared_nodes.find(key); known != batch_->shared_nodes.end()) return known->second;
    }
    const std::int64_t id = TRY(node(write));
    met_nodes_.emplace(key, id);
    return id;
  }

  tl::expected<void, store::StoreError> contains(std::int64_t parent, std::int64_t child, std::string_view evidence) {
    if (batch_ && batch_->shared_edges.contains({parent, child})) return {};
    TRY(edge(parent, child, "CONTAINS", kContainsWeight, evidence));
    met_edges_.emplace(parent, child);
    return {};
  }

  tl::expected<std::int64_t, store::StoreError> write_root(std::int64_t workspace) {
    const std::string properties = common::write_json(nlohmann::json{{"path", row_.root_path}});
    const std::string name = last_component(row_.root_path);
    const std::string key = fmt::format("root:{}", row_.root_id);
    const std::int64_t root = TRY(shared_node(
        {.entity_key = key, .kind = "root", .name = name, .summary = row_.root_path, .properties_json = properties}));
    TRY(contains(workspace, root, kWorkspaceRootEvidence));
    return root;
  }

  // Each folder between the root and the file, outermost first, contained
  // by the one before it; the innermost one (or the root) comes back.
  tl::expected<std::int64_t, store::StoreError> write_folders(std::int64_t parent, const fs::path& folders) {
    fs::path accumulated;
    for (const fs::path& part : folders) {
      if (!is_normal_name(part)) continue;
      accumulated /= part;
      const std::string relative = accumulated.string();
      const std::string properties =
          common::write_json(nlohmann::json{{"relative_path", relative}, {"root_id", row_.root_id}});
      const std::string name = part.string();
      const std::string key = fmt::format("folder:{}:{}", row_.root_id, relative);
      const std::int64_t folder =
          TRY(shared_node({.entity_key = key, .kind = "folder", .name = name, .properties_json = properties}));
      TRY(contains(parent, folder, kFolderEvidence));
      parent = folder;
    }
    return parent;
  }

  tl::expected<std::int64_t, store::StoreError> write_file(std::int64_t parent, const fs::path& relative) {
    const std::string properties = common::write_json(nlohmann::json{{"ext", optional_json(row_.ext)},
                                                                     {"mime", optional_json(row_.mime)},
                                                                     {"mtime", row_.mtime},
                                                                     {"path", row_.file_path},
                                                                     {"relative_path", relative.string()},
                                                                     {"root_id", row_.root_id},
                                                                     {"size", row_.size}});
    const std::string summary = file_node_summary(non_blank(row_.description), row_.body).value_or("");
    const std::optional<std::string>& hash = row_.body_hash ? row_.body_hash : row_.fingerprint;
    const std::string name = last_component(row_.file_path);
    const std::int64_t file =
        TRY(node({.entity_key = fmt::format("file:{}", row_.file_id),
                  .file_id = row_.file_id,
                  .kind = "file",
                  .name = name,
                  .summary = summary,
                  .properties_json = properties,
                  .content_hash = hash ? std::optional<std::string_view>(*hash) : std::nullopt}));
    TRY(edge(parent, file, "CONTAINS", kContainsWeight, kFileEvidence));
    return file;
  }

  tl::expected<void, store::StoreError> write_facet(std::int64_t file, const std::optional<std::string>& label,
                                                    std::string_view kind, std::string_view key_prefix,
                                                    std::string_view edge_kind, float weight,
                                                    std::string_view evidence) {
    const std::optional<std::string> cleaned = clean_graph_label(label);
    if (!cleaned) return {};
    const std::string key = label_node_key(row_.workspace_id, key_prefix, *cleaned);
    const std::int64_t facet =
        TRY(rows_.node(label_node_write(key, row_.workspace_id, kind, *cleaned, generation_, now_)));
    return edge(file, facet, edge_kind, weight, evidence);
  }

  GraphRows& rows_;
  const FileGraphRow& row_;
  std::optional<std::int64_t> generation_;
  std::int64_t now_;
  DocumentGraphBatch* batch_;
  std::unordered_map<std::string, std::int64_t> met_nodes_;
  std::set<std::pair<std::int64_t, std::int64_t>> met_edges_;
};

tl::expected<void, store::StoreError> sync_file(store::Connection& connection, std::int64_t file_id,
                                                std::optional<std::int64_t> generation, DocumentGraphBatch* batch) {
  const std::optional<FileGraphRow> row = TRY(read_file_row(connection, file_id));
  if (!row) return {};
  WrittenRows rows(connection);
  FileGraphSync sync(rows, *row, generation, now_seconds(), batch);
  TRY(sync.run());
  sync.share_with_batch();
  return {};
}

tl::expected<bool, store::StoreError> mark_current_file(store::Connection& connection, std::int64_t file_id,
                                                        std::optional<std::int64_t> generation,
                                                        DocumentGraphBatch* batch) {
  const std::optional<FileGraphRow> row = TRY(read_file_row(connection, file_id));
  if (!row) return true;
  const std::int64_t now = now_seconds();
  ComparedRows rows(connection);
  FileGraphSync check(rows, *row, generation, now, batch);
  auto compared = check.run().and_then([&] { return rows.compare_facet_count(); });
  if (rows.differs()) return false;
  if (!compared) return tl::unexpected(std::move(compared).error());
  if (generation) TRY(rows.mark(*generation, now));
  // Only now do the shared entries the check met carry the run.
  check.share_with_batch();
  return true;
}

}  // namespace

std::optional<std::string> file_node_summary(const std::optional<std::string>& description,
                                             const std::optional<std::string>& body) {
  if (description) return description;
  if (!body) return std::nullopt;
  const std::string_view trimmed = common::trim_white_space_view(*body);
  if (trimmed.empty()) return std::nullopt;
  return common::truncate_with_ellipsis(trimmed, kFileSummaryCharacters);
}

tl::expected<void, MemoryError> sync_document_graph(store::Connection& connection, std::int64_t file_id,
                                                    std::optional<std::int64_t> generation,
                                                    DocumentGraphBatch* batch) {
  return sync_file(connection, file_id, generation, batch).map_error(MemoryError::storage);
}

tl::expected<bool, MemoryError> mark_current_document_graph(store::Connection& connection, std::int64_t file_id,
                                                            std::optional<std::int64_t> generation,
                                                            DocumentGraphBatch* batch) {
  return mark_current_file(connection, file_id, generation, batch).map_error(MemoryError::storage);
}

}  // namespace tarvo::memory
