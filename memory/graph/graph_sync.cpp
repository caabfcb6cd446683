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

#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvo::memory {

namespace {

namespace fs = std::filesystem;

#define TARVO_FILE_ROW_QUERY(body)                                                                               \
  "SELECT w.id, w.name, r.id, r.path, f.id, f.path, f.ext, f.size, f.mtime, f.mime, f.fingerprint, " body ",\n"    \
  "m.doc_type, m.description, m.topic_cluster, m.keywords_json, m.body_hash\n"                                     \
  "FROM files f JOIN roots r ON r.id = f.root_id JOIN workspaces w ON w.id = r.workspace_id\n"                     \
  "LEFT JOIN files_ext x ON x.file_id = f.id LEFT JOIN file_doc_metadata m ON m.file_id = f.id\n"
constexpr std::string_view kFileRow = TARVO_FILE_ROW_QUERY("x.body") "WHERE f.id=?1";
// The rows of a batch's files, their ids a JSON array, with the storage
// class of the body in its place: the checks read only as much of a body as
// its summary needs.
constexpr std::string_view kFileRows =
    TARVO_FILE_ROW_QUERY("typeof(x.body)") "WHERE f.id IN (SELECT value FROM json_each(?1))";
#undef TARVO_FILE_ROW_QUERY
constexpr std::string_view kFileBody = "SELECT body FROM files_ext WHERE file_id=?1";
constexpr int kBodyColumn = 11;
// The prefixes of a body tried in turn for its summary. The first lies in
// the row's own page: SQLite keeps at least 489 bytes of a row's payload
// there with 4 KiB pages (more with larger ones), so it reads no overflow
// page, and mostly decides a summary of text; the second serves bodies that
// start with a long run of white space or many multi-byte characters.
constexpr std::size_t kBodyPrefixBytes[] = {480, 2048};

// The facet edges follow the metadata, so each sync starts them afresh.
constexpr std::string_view kDeleteFacetEdges =
    "DELETE FROM document_edges WHERE source_id=?1 AND kind IN ('HAS_TYPE','ABOUT','TAGGED')";

constexpr std::string_view kStoredNode =
    "SELECT id, workspace_id, file_id, kind, name, summary, properties_json, content_hash, generation "
    "FROM document_nodes WHERE entity_key=?1";
constexpr std::string_view kStoredEdge =
    "SELECT id, weight, evidence_json, generation FROM document_edges WHERE source_id=?1 AND target_id=?2 AND kind=?3";
// The same columns for the file nodes of a batch's files (their ids a JSON
// array), the entity key after them; then the edges into those nodes and
// their facet edges (the node ids a JSON array), source, target and kind
// after the columns above.
constexpr std::string_view kStoredFileNodes =
    "SELECT id, workspace_id, file_id, kind, name, summary, properties_json, content_hash, generation, entity_key "
    "FROM document_nodes WHERE entity_key IN (SELECT 'file:' || value FROM json_each(?1))";
constexpr std::string_view kStoredFileEdges =
    "SELECT id, weight, evidence_json, generation, source_id, target_id, kind FROM document_edges "
    "WHERE target_id IN (SELECT value FROM json_each(?1)) AND kind='CONTAINS' "
    "UNION ALL SELECT id, weight, evidence_json, generation, source_id, target_id, kind FROM document_edges "
    "WHERE source_id IN (SELECT value FROM json_each(?1)) AND kind IN ('HAS_TYPE','ABOUT','TAGGED')";
constexpr std::string_view kCountFacetEdges =
    "SELECT count(*) FROM document_edges WHERE source_id=?1 AND kind IN ('HAS_TYPE','ABOUT','TAGGED')";
// What the node upsert does to a row whose only difference is the run.
constexpr std::string_view kMarkNode =
    "UPDATE document_nodes SET generation=?2, updated_at=?3 WHERE id=?1 AND generation IS NOT ?2";
constexpr std::string_view kMarkEdge = "UPDATE document_edges SET generation=?2 WHERE id=?1 AND generation IS NOT ?2";
// The same for every row of a JSON array of ids.
constexpr std::string_view kMarkNodes =
    "UPDATE document_nodes SET generation=?2, updated_at=?3 WHERE id IN (SELECT value FROM json_each(?1)) "
    "AND generation IS NOT ?2";
constexpr std::string_view kMarkEdges =
    "UPDATE document_edges SET generation=?2 WHERE id IN (SELECT value FROM json_each(?1)) AND generation IS NOT ?2";
constexpr std::string_view kContainsKind = "CONTAINS";
// The ids of nodes by key (a JSON array of keys); the facet edges of many
// files (a JSON array of node ids).
constexpr std::string_view kNodeIdsByKey =
    "SELECT id, entity_key FROM document_nodes WHERE entity_key IN (SELECT value FROM json_each(?1))";
constexpr std::string_view kDeleteFacetEdgesOf =
    "DELETE FROM document_edges WHERE source_id IN (SELECT value FROM json_each(?1)) "
    "AND kind IN ('HAS_TYPE','ABOUT','TAGGED')";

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

// The row without its body when `with_body` is false.
tl::expected<FileGraphRow, store::StoreError> file_row_of(const store::Statement& statement, bool with_body = true) {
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
  if (with_body) row.body = TRY(column_optional_text(statement, kBodyColumn));
  row.doc_type = TRY(column_optional_text(statement, 12));
  row.description = TRY(column_optional_text(statement, 13));
  row.topic_cluster = TRY(column_optional_text(statement, 14));
  row.keywords_json = TRY(column_optional_text(statement, 15));
  row.body_hash = TRY(column_optional_text(statement, 16));
  return row;
}

tl::expected<std::optional<FileGraphRow>, store::StoreError> read_file_row(store::Connection& connection,
                                                                           std::int64_t file_id) {
  auto statement = TRY(connection.prepare(kFileRow));
  TRY(statement.bind_all(file_id));
  if (!TRY(statement.step())) return std::nullopt;
  return file_row_of(statement);
}

// A stored node's columns in the order of `kStoredNode`.
struct StoredNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> workspace_id;
  std::optional<std::int64_t> file_id;
  std::string kind;
  std::string name;
  std::string summary;
  std::string properties_json;
  std::optional<std::string> content_hash;
  std::optional<std::int64_t> generation;
};

tl::expected<StoredNode, store::StoreError> stored_node_of(const store::Statement& stored) {
  return StoredNode{TRY(column_int64(stored, 0)),          TRY(column_optional_int64(stored, 1)),
                    TRY(column_optional_int64(stored, 2)), TRY(column_text(stored, 3)),
                    TRY(column_text(stored, 4)),           TRY(column_text(stored, 5)),
                    TRY(column_text(stored, 6)),           TRY(column_optional_text(stored, 7)),
                    TRY(column_optional_int64(stored, 8))};
}

// A stored edge's columns in the order of `kStoredEdge`.
struct StoredEdge {
  std::int64_t id = 0;
  double weight = 0;
  std::string evidence_json;
  std::optional<std::int64_t> generation;
};

tl::expected<StoredEdge, store::StoreError> stored_edge_of(const store::Statement& stored) {
  return StoredEdge{TRY(column_int64(stored, 0)), TRY(column_double(stored, 1)), TRY(column_text(stored, 2)),
                    TRY(column_optional_int64(stored, 3))};
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || common::trim_white_space_view(*text).empty()) return std::nullopt;
  return text;
}

// A body's first bytes, cut at a character boundary, whose summary is the
// whole body's: after the leading white space they hold more characters than
// a summary keeps and a character that is not white space beyond those, so
// neither the rest of the body nor its trailing white space can change it.
bool prefix_decides_summary(std::string_view prefix) {
  std::size_t at = 0;
  while (at < prefix.size()) {
    std::size_t next = at;
    if (!common::is_white_space(common::next_scalar(prefix, next))) break;
    at = next;
  }
  for (std::size_t kept = 0; kept < kFileSummaryCharacters; ++kept) {
    if (at >= prefix.size()) return false;
    common::next_scalar(prefix, at);
  }
  while (at < prefix.size()) {
    if (!common::is_white_space(common::next_scalar(prefix, at))) return true;
  }
  return false;
}

std::string_view cut_at_character(std::string_view bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && (static_cast<unsigned char>(bytes[end - 1]) & 0xC0) == 0x80) --end;
  // The lead byte of the last character goes too, whether it was cut or not.
  if (end > 0 && static_cast<unsigned char>(bytes[end - 1]) >= 0xC0) --end;
  return bytes.substr(0, end);
}

// The body as far as the file node's summary needs it: none when the
// description stands in for it, a prefix that decides the summary, or else
// the body read as the sync reads it. Only a TEXT body is read in part.
tl::expected<std::optional<std::string>, store::StoreError> body_for_summary(store::Connection& connection,
                                                                            store::ValuePrefixReader& bodies,
                                                                            const FileGraphRow& row,
                                                                            std::string_view storage_class) {
  if (storage_class == "null") return std::nullopt;
  if (storage_class == "text" && non_blank(row.description)) return std::nullopt;
  for (const std::size_t limit : kBodyPrefixBytes) {
    auto prefix = storage_class == "text" ? bodies.read(row.file_id, limit) : std::nullopt;
    if (!prefix) break;
    if (prefix->size == prefix->bytes.size()) {
      if (common::is_valid_utf8(prefix->bytes)) return std::move(prefix->bytes);
      break;
    }
    const std::string_view cut = cut_at_character(prefix->bytes);
    if (!common::is_valid_utf8(cut)) break;
    if (prefix_decides_summary(cut)) return std::string(cut);
  }
  auto statement = TRY(connection.prepare(kFileBody));
  TRY(statement.bind_all(row.file_id));
  if (!TRY(statement.step())) return std::nullopt;
  return column_optional_text(statement, 0);
}

bool is_facet_kind(std::string_view kind) { return kind == "HAS_TYPE" || kind == "ABOUT" || kind == "TAGGED"; }

std::string json_array_of(std::span<const std::int64_t> ids) {
  std::string array = "[";
  for (const std::int64_t id : ids) {
    if (array.size() > 1) array += ',';
    array += std::to_string(id);
  }
  array += ']';
  return array;
}

}  // namespace

// What `read_document_graph_checks` read for the files of a batch, and the
// marks their checks left for `write_document_graph_marks`.
struct DocumentGraphChecks {
  std::unordered_map<std::int64_t, FileGraphRow> rows;
  std::unordered_set<std::int64_t> files;
  std::unordered_map<std::string, StoredNode> file_nodes;
  std::unordered_set<std::int64_t> file_node_ids;
  std::map<std::tuple<std::int64_t, std::int64_t, std::string>, StoredEdge> edges;
  std::unordered_map<std::int64_t, std::size_t> facet_counts;
  std::optional<std::int64_t> generation;
  std::int64_t now = 0;
  std::vector<std::int64_t> marked_nodes;
  std::vector<std::int64_t> marked_edges;

  bool holds_node(std::string_view key) const {
    constexpr std::string_view kFilePrefix = "file:";
    if (!key.starts_with(kFilePrefix)) return false;
    std::int64_t id = 0;
    const std::string_view digits = key.substr(kFilePrefix.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    return error == std::errc() && end == digits.data() + digits.size() && files.contains(id) &&
           key == fmt::format("file:{}", id);
  }
  bool holds_edge(std::int64_t source, std::int64_t target, std::string_view kind) const {
    return (kind == kContainsKind && file_node_ids.contains(target)) ||
           (is_facet_kind(kind) && file_node_ids.contains(source));
  }
};

namespace {

bool is_normal_name(const fs::path& part) {
  return !part.empty() && part != "." && part != ".." && !part.has_root_directory();
}

// The last name of the path ("/r/docs/" gives "docs"); the whole path when
// it ends in no name ("/", "/a/..").
// Read from the text itself: every file of a scan asks, and a path object
// costs an allocation per component.
std::string last_component(const std::string& path) {
  std::string_view last;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return path;
  return std::string(last);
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

// Keeps the rows of a batch's syncs for one write of them all: the ids of
// new nodes are not known until then, so each node stands as a placeholder,
// the negative of its place plus one. The rows that files share (workspace,
// root, folders, labels) and the edges among them go first, in the order
// the syncs met them, then each file's own rows (its node, the edges from
// and to it, the start of its facets), in theirs: the order, and so the ids,
// that writing the shared rows as they were met gives, while the nodes'
// full-text index, which writes a segment at the end of every statement
// that changes it, writes one for the batch instead of one for each new
// folder as well.
class DeferredRows final : public GraphRows {
 public:
  explicit DeferredRows(store::Connection& connection) : connection_(connection), direct_(connection) {}

  tl::expected<std::int64_t, store::StoreError> node(const DocumentNodeWrite& write) override {
    OwnedNode& owned = nodes_.emplace_back(OwnedNode{std::string(write.entity_key), std::string(write.kind),
                                                     std::string(write.name), std::string(write.summary),
                                                     std::string(write.properties_json), std::nullopt, write});
    if (write.content_hash) owned.content_hash = std::string(*write.content_hash);
    return -static_cast<std::int64_t>(nodes_.size());
  }
  tl::expected<void, store::StoreError> edge(std::int64_t source, std::int64_t target, std::string_view kind,
                                             float weight, std::string_view evidence,
                                             std::optional<std::int64_t> generation, std::int64_t now) override {
    edges_.push_back({source, target, std::string(kind), weight, std::string(evidence), generation, now,
                      !owns(source) && !owns(target)});
    return {};
  }
  tl::expected<void, store::StoreError> start_facets(std::int64_t file) override {
    if (file >= 0) return direct_.start_facets(file);
    facet_starts_.push_back(file);
    return {};
  }

  // The kept rows: the shared nodes, the files' nodes, then the facet edges
  // of the files they start afresh, then the shared edges and the files'
  // edges. The shared nodes and the files' nodes each go in as few
  // statements as the rows allow; a batch's files' nodes are as many as its
  // files, so the statement that writes them is mostly the one the last
  // batch prepared, while the count of shared nodes (the folders a batch
  // meets first) varies from batch to batch. The edges, which no full-text
  // index follows, go in statements of a fixed size and one for the rest.
  tl::expected<void, store::StoreError> write() {
    const std::size_t nodes_per_statement = document_nodes_per_statement(connection_);
    const std::size_t edges_per_statement = std::min(kEdgesPerStatement, document_edges_per_statement(connection_));
    for (const bool shared : {true, false}) {
      std::vector<DocumentNodeWrite> writes;
      for (const OwnedNode& owned : nodes_) {
        if (owned.shared() == shared) writes.push_back(owned.write());
      }
      for (std::size_t at = 0; at < writes.size(); at += nodes_per_statement) {
        TRY(upsert_document_nodes(connection_, std::span(writes).subspan(at, std::min(nodes_per_statement,
                                                                                       writes.size() - at))));
      }
    }
    ids_.assign(nodes_.size(), 0);
    {
      nlohmann::json array = nlohmann::json::array();
      for (const OwnedNode& owned : nodes_) array.push_back(owned.entity_key);
      std::unordered_map<std::string, std::int64_t> by_key;
      if (!nodes_.empty()) {
        auto statement = TRY(connection_.prepare(kNodeIdsByKey));
        TRY(statement.bind_all(common::write_json(array)));
        while (TRY(statement.step())) by_key.emplace(TRY(column_text(statement, 1)), TRY(column_int64(statement, 0)));
      }
      for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const auto found = by_key.find(nodes_[i].entity_key);
        if (found == by_key.end()) return tl::unexpected(store::StoreError::other("a written node has no row"));
        ids_[i] = found->second;
      }
    }
    if (!facet_starts_.empty()) {
      std::vector<std::int64_t> files;
      for (const std::int64_t file : facet_starts_) files.push_back(resolve(file));
      TRY(connection_.execute(kDeleteFacetEdgesOf, json_array_of(files)));
    }
    std::vector<DocumentEdgeWrite> edges;
    for (const bool shared : {true, false}) {
      for (const OwnedEdge& edge : edges_) {
        if (edge.shared != shared) continue;
        edges.push_back({resolve(edge.source), resolve(edge.target), edge.kind, edge.weight, edge.evidence,
                         edge.generation, edge.now});
      }
    }
    for (std::size_t at = 0; at < edges.size(); at += edges_per_statement) {
      TRY(upsert_document_edges(connection_, std::span(edges).subspan(at, std::min(edges_per_statement,
                                                                                    edges.size() - at))));
    }
    return {};
  }

  // After `write`: the batch's shared entries that the syncs met as
  // placeholders, by the ids of their rows.
  void resolve_shared(DocumentGraphBatch& batch) const {
    for (auto& [key, id] : batch.shared_nodes) id = resolve(id);
    std::set<std::pair<std::int64_t, std::int64_t>> edges;
    for (const auto& [parent, child] : batch.shared_edges) edges.emplace(resolve(parent), resolve(child));
    batch.shared_edges = std::move(edges);
  }

 private:
  static constexpr std::size_t kEdgesPerStatement = 512;

  struct OwnedNode {
    std::string entity_key;
    std::string kind;
    std::string name;
    std::string summary;
    std::string properties_json;
    std::optional<std::string> content_hash;
    DocumentNodeWrite values;

    // A node of no file's own: files share it.
    bool shared() const { return !values.file_id; }

    DocumentNodeWrite write() const {
      DocumentNodeWrite out = values;
      out.entity_key = entity_key;
      out.kind = kind;
      out.name = name;
      out.summary = summary;
      out.properties_json = properties_json;
      out.content_hash = content_hash ? std::optional<std::string_view>(*content_hash) : std::nullopt;
      return out;
    }
  };
  struct OwnedEdge {
    std::int64_t source = 0;
    std::int64_t target = 0;
    std::string kind;
    float weight = 0;
    std::string evidence;
    std::optional<std::int64_t> generation;
    std::int64_t now = 0;
    // Between rows that files share.
    bool shared = false;
  };

  // A placeholder of a file's own node.
  bool owns(std::int64_t id) const { return id < 0 && !nodes_[static_cast<std::size_t>(-id - 1)].shared(); }
  std::int64_t resolve(std::int64_t id) const { return id < 0 ? ids_[static_cast<std::size_t>(-id - 1)] : id; }

  store::Connection& connection_;
  WrittenRows direct_;
  std::vector<OwnedNode> nodes_;
  std::vector<OwnedEdge> edges_;
  std::vector<std::int64_t> facet_starts_;
  std::vector<std::int64_t> ids_;
};

// Reads instead of writing, and says whether the writes would change
// anything but the run that wrote the rows. The first difference stops the
// sync with an error that `differs()` tells from a failed read.
class ComparedRows final : public GraphRows {
 public:
  ComparedRows(store::Connection& connection, const DocumentGraphChecks* checks)
      : connection_(connection), checks_(checks) {}

  bool differs() const { return differs_; }

  tl::expected<std::int64_t, store::StoreError> node(const DocumentNodeWrite& write) override {
    const std::optional<StoredNode> found = TRY(stored_node(write.entity_key));
    if (!found) return difference();
    const StoredNode& stored = *found;
    const bool same = stored.workspace_id == write.workspace_id && (!write.file_id || stored.file_id == write.file_id) &&
                      stored.kind == write.kind && stored.name == write.name && stored.summary == write.summary &&
                      stored.properties_json == write.properties_json &&
                      stored.content_hash.has_value() == write.content_hash.has_value() &&
                      (!stored.content_hash || *stored.content_hash == *write.content_hash);
    if (!same) return difference();
    if (write.generation && stored.generation != write.generation) nodes_to_mark_.push_back(stored.id);
    return stored.id;
  }

  tl::expected<void, store::StoreError> edge(std::int64_t source, std::int64_t target, std::string_view kind,
                                             float weight, std::string_view evidence,
                                             std::optional<std::int64_t> generation, std::int64_t) override {
    const std::optional<StoredEdge> found = TRY(stored_edge(source, target, kind));
    if (!found) return difference();
    const std::int64_t id = found->id;
    const std::optional<std::int64_t> stored_generation = found->generation;
    if (found->weight != static_cast<double>(weight) || found->evidence_json != evidence) return difference();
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
    if (checks_ && checks_->file_node_ids.contains(*facets_of_)) {
      const auto counted = checks_->facet_counts.find(*facets_of_);
      if ((counted == checks_->facet_counts.end() ? 0 : counted->second) != facets_.size()) return difference();
      return {};
    }
    auto counted = TRY(connection_.prepare(kCountFacetEdges));
    TRY(counted.bind_all(*facets_of_));
    TRY(counted.step_row());
    if (static_cast<std::size_t>(TRY(column_int64(counted, 0))) != facets_.size()) return difference();
    return {};
  }

  // The run and time the write would have put on rows that carry another run:
  // written now, or left with the batch's checks for one write of them all.
  tl::expected<void, store::StoreError> mark(std::int64_t generation, std::int64_t now,
                                             DocumentGraphChecks* pending) {
    if (pending && !pending->generation) pending->generation = generation;
    if (pending && pending->generation == generation) {
      pending->marked_nodes.insert(pending->marked_nodes.end(), nodes_to_mark_.begin(), nodes_to_mark_.end());
      pending->marked_edges.insert(pending->marked_edges.end(), edges_to_mark_.begin(), edges_to_mark_.end());
      return {};
    }
    for (const std::int64_t id : nodes_to_mark_) TRY(connection_.execute(kMarkNode, id, generation, now));
    for (const std::int64_t id : edges_to_mark_) TRY(connection_.execute(kMarkEdge, id, generation));
    return {};
  }

 private:
  tl::expected<std::optional<StoredNode>, store::StoreError> stored_node(std::string_view key) {
    if (checks_ && checks_->holds_node(key)) {
      const auto found = checks_->file_nodes.find(std::string(key));
      if (found == checks_->file_nodes.end()) return std::nullopt;
      return found->second;
    }
    auto stored = TRY(connection_.prepare(kStoredNode));
    TRY(stored.bind_all(key));
    if (!TRY(stored.step())) return std::nullopt;
    return stored_node_of(stored);
  }

  tl::expected<std::optional<StoredEdge>, store::StoreError> stored_edge(std::int64_t source, std::int64_t target,
                                                                         std::string_view kind) {
    if (checks_ && checks_->holds_edge(source, target, kind)) {
      const auto found = checks_->edges.find({source, target, std::string(kind)});
      if (found == checks_->edges.end()) return std::nullopt;
      return found->second;
    }
    auto stored = TRY(connection_.prepare(kStoredEdge));
    TRY(stored.bind_all(source, target, kind));
    if (!TRY(stored.step())) return std::nullopt;
    return stored_edge_of(stored);
  }

  tl::unexpected<store::StoreError> difference() {
    differs_ = true;
    return tl::unexpected(store::StoreError::other("stored document graph differs"));
  }

  store::Connection& connection_;
  const DocumentGraphChecks* checks_;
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
    const std::int64_t workspace = TRY(shared_node(workspace_key, [&] {
      return node({.entity_key = workspace_key, .kind = "workspace", .name = row_.workspace_name});
    }));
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

  using NodeId = tl::expected<std::int64_t, store::StoreError>;

  // A node whose values follow from its key alone, so one write or check
  // per batch serves every file: `write` makes its values and writes them
  // only when the batch has not met the key yet.
  template <class Write>
  NodeId shared_node(const std::string& key, Write write) {
    if (batch_) {
      if (auto known = batch_->shared_nodes.find(key); known != batch_->shared_nodes.end()) return known->second;
    }
    const std::int64_t id = TRY(write());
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
    const std::string key = fmt::format("root:{}", row_.root_id);
    const std::int64_t root = TRY(shared_node(key, [&] {
      const std::string properties = common::write_json(nlohmann::json{{"path", row_.root_path}});
      const std::string name = last_component(row_.root_path);
      return node(
          {.entity_key = key, .kind = "root", .name = name, .summary = row_.root_path, .properties_json = properties});
    }));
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
      const std::string key = fmt::format("folder:{}:{}", row_.root_id, relative);
      const std::int64_t folder = TRY(shared_node(key, [&] {
        const std::string properties =
            common::write_json(nlohmann::json{{"relative_path", relative}, {"root_id", row_.root_id}});
        const std::string name = part.string();
        return node({.entity_key = key, .kind = "folder", .name = name, .properties_json = properties});
      }));
      TRY(contains(parent, folder, kFolderEvidence));
      parent = folder;
    }
    return parent;
  }

  // The file node's properties as `common::write_json` writes the object of
  // them: compact, keys in their sorted order.
  std::string file_properties(const fs::path& relative) const {
    const auto optional_text = [](const std::optional<std::string>& value) {
      return value ? common::write_json_string(*value) : std::string("null");
    };
    return fmt::format(R"({{"ext":{},"mime":{},"mtime":{},"path":{},"relative_path":{},"root_id":{},"size":{}}})",
                       optional_text(row_.ext), optional_text(row_.mime), row_.mtime,
                       common::write_json_string(row_.file_path), common::write_json_string(relative.string()),
                       row_.root_id, row_.size);
  }

  tl::expected<std::int64_t, store::StoreError> write_file(std::int64_t parent, const fs::path& relative) {
    const std::string properties = file_properties(relative);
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
  DocumentGraphChecks* checks = batch && batch->checks && batch->checks->files.contains(file_id)
                                    ? batch->checks.get()
                                    : nullptr;
  std::optional<FileGraphRow> read;
  const FileGraphRow* row = nullptr;
  if (checks) {
    const auto found = checks->rows.find(file_id);
    if (found != checks->rows.end()) row = &found->second;
  } else {
    read = TRY(read_file_row(connection, file_id));
    if (read) row = &*read;
  }
  if (!row) return true;
  const std::int64_t now = checks ? checks->now : now_seconds();
  ComparedRows rows(connection, checks);
  FileGraphSync check(rows, *row, generation, now, batch);
  auto compared = check.run().and_then([&] { return rows.compare_facet_count(); });
  if (rows.differs()) return false;
  if (!compared) return tl::unexpected(std::move(compared).error());
  if (generation) TRY(rows.mark(*generation, now, checks));
  // Only now do the shared entries the check met carry the run.
  check.share_with_batch();
  return true;
}

// The rows of the files (their ids a JSON array) by id, each body as far as
// the summary needs it.
tl::expected<std::unordered_map<std::int64_t, FileGraphRow>, store::StoreError> read_file_rows(
    store::Connection& connection, const std::string& ids) {
  std::unordered_map<std::int64_t, FileGraphRow> rows;
  store::ValuePrefixReader bodies(connection, "files_ext", "body");
  auto statement = TRY(connection.prepare(kFileRows));
  TRY(statement.bind_all(ids));
  while (TRY(statement.step())) {
    FileGraphRow row = TRY(file_row_of(statement, false));
    row.body = TRY(body_for_summary(connection, bodies, row, TRY(column_text(statement, kBodyColumn))));
    const std::int64_t id = row.file_id;
    rows.emplace(id, std::move(row));
  }
  return rows;
}

tl::expected<void, store::StoreError> sync_files(store::Connection& connection, std::span<const std::int64_t> file_ids,
                                                 std::optional<std::int64_t> generation, DocumentGraphBatch* batch) {
  const auto rows = TRY(read_file_rows(connection, json_array_of(file_ids)));
  const std::int64_t now = now_seconds();
  DeferredRows deferred(connection);
  for (const std::int64_t id : file_ids) {
    const auto row = rows.find(id);
    if (row == rows.end()) continue;
    FileGraphSync sync(deferred, row->second, generation, now, batch);
    TRY(sync.run());
    sync.share_with_batch();
  }
  TRY(deferred.write());
  if (batch) deferred.resolve_shared(*batch);
  return {};
}

constexpr std::string_view kOpenSyncs = "SAVEPOINT document_graph_syncs";
constexpr std::string_view kReleaseSyncs = "RELEASE SAVEPOINT document_graph_syncs";
constexpr std::string_view kUndoSyncs =
    "ROLLBACK TO SAVEPOINT document_graph_syncs; RELEASE SAVEPOINT document_graph_syncs";

tl::expected<void, store::StoreError> sync_files_or_nothing(store::Connection& connection,
                                                            std::span<const std::int64_t> file_ids,
                                                            std::optional<std::int64_t> generation,
                                                            DocumentGraphBatch* batch) {
  TRY(connection.execute(kOpenSyncs));
  auto synced = sync_files(connection, file_ids, generation, batch);
  if (!synced) {
    (void)connection.execute_batch(kUndoSyncs);
    // What the batch learnt may have been undone with the writes.
    if (batch) {
      batch->shared_nodes.clear();
      batch->shared_edges.clear();
    }
    return synced;
  }
  return connection.execute(kReleaseSyncs);
}

tl::expected<void, store::StoreError> read_checks(store::Connection& connection,
                                                  std::span<const std::int64_t> file_ids, DocumentGraphBatch& batch) {
  auto checks = std::make_shared<DocumentGraphChecks>();
  checks->now = now_seconds();
  checks->files.insert(file_ids.begin(), file_ids.end());
  const std::string ids = json_array_of(file_ids);
  checks->rows = TRY(read_file_rows(connection, ids));
  std::vector<std::int64_t> node_ids;
  {
    auto statement = TRY(connection.prepare(kStoredFileNodes));
    TRY(statement.bind_all(ids));
    while (TRY(statement.step())) {
      StoredNode node = TRY(stored_node_of(statement));
      node_ids.push_back(node.id);
      checks->file_node_ids.insert(node.id);
      checks->file_nodes.emplace(TRY(column_text(statement, 9)), std::move(node));
    }
  }
  if (!node_ids.empty()) {
    auto statement = TRY(connection.prepare(kStoredFileEdges));
    TRY(statement.bind_all(json_array_of(node_ids)));
    while (TRY(statement.step())) {
      StoredEdge edge = TRY(stored_edge_of(statement));
      const std::int64_t source = TRY(column_int64(statement, 4));
      std::string kind = TRY(column_text(statement, 6));
      if (is_facet_kind(kind)) ++checks->facet_counts[source];
      checks->edges.emplace(std::make_tuple(source, TRY(column_int64(statement, 5)), std::move(kind)),
                            std::move(edge));
    }
  }
  batch.checks = std::move(checks);
  return {};
}

tl::expected<void, store::StoreError> write_marks_of(store::Connection& connection,
                                                    std::span<const std::int64_t> nodes,
                                                    std::span<const std::int64_t> edges, std::int64_t generation,
                                                    std::int64_t now) {
  if (!nodes.empty()) TRY(connection.execute(kMarkNodes, json_array_of(nodes), generation, now));
  if (!edges.empty()) TRY(connection.execute(kMarkEdges, json_array_of(edges), generation));
  return {};
}

tl::expected<void, store::StoreError> write_marks(store::Connection& connection, DocumentGraphBatch& batch) {
  if (!batch.checks || !batch.checks->generation) return {};
  DocumentGraphChecks& checks = *batch.checks;
  TRY(write_marks_of(connection, checks.marked_nodes, checks.marked_edges, *checks.generation, checks.now));
  checks.marked_nodes.clear();
  checks.marked_edges.clear();
  return {};
}

tl::expected<DocumentGraphMarks, store::StoreError> check_files(store::Connection& connection,
                                                                std::span<const std::int64_t> file_ids,
                                                                std::optional<std::int64_t> generation) {
  DocumentGraphBatch batch;
  TRY(read_checks(connection, file_ids, batch));
  DocumentGraphMarks marks;
  for (const std::int64_t id : file_ids) {
    if (!TRY(mark_current_file(connection, id, generation, &batch))) break;
    ++marks.current_files;
  }
  marks.nodes = std::move(batch.checks->marked_nodes);
  marks.edges = std::move(batch.checks->marked_edges);
  return marks;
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

tl::expected<void, MemoryError> sync_document_graphs(store::Connection& connection,
                                                     std::span<const std::int64_t> file_ids,
                                                     std::optional<std::int64_t> generation,
                                                     DocumentGraphBatch* batch) {
  return sync_files_or_nothing(connection, file_ids, generation, batch).map_error(MemoryError::storage);
}

tl::expected<void, MemoryError> read_document_graph_checks(store::Connection& connection,
                                                           std::span<const std::int64_t> file_ids,
                                                           DocumentGraphBatch& batch) {
  return read_checks(connection, file_ids, batch).map_error(MemoryError::storage);
}

tl::expected<void, MemoryError> write_document_graph_marks(store::Connection& connection, DocumentGraphBatch& batch) {
  return write_marks(connection, batch).map_error(MemoryError::storage);
}

tl::expected<DocumentGraphMarks, MemoryError> check_document_graphs(store::Connection& connection,
                                                                   std::span<const std::int64_t> file_ids,
                                                                   std::optional<std::int64_t> generation) {
  return check_files(connection, file_ids, generation).map_error(MemoryError::storage);
}

tl::expected<void, MemoryError> write_document_graph_marks(store::Connection& connection,
                                                           const DocumentGraphMarks& marks, std::int64_t generation,
                                                           std::int64_t now) {
  return write_marks_of(connection, marks.nodes, marks.edges, generation, now).map_error(MemoryError::storage);
}

}  // namespace tarvo::memory
