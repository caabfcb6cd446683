// The knowledge explorer's two graphs. Every statement is bounded before it
// runs (observations, evidence, preferences, seeds, neighbours, edges), so a
// large memory or document graph never turns into a large answer.

#include "memory/graph/explorer.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/graph/document_graph_query.hpp"
#include "memory/conversations/message_record.hpp"
#include "memory/row_columns.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <utility>

namespace tarvo::memory {

namespace {

// Bounds for the clamp in memory_explorer_graph. Other code leans on the lower one: 20 exceeds the
// 12 document seeds, and it keeps limit - 1 in expand_document_nodes positive, where a negative
// LIMIT would mean no limit to SQLite.
constexpr std::uint64_t kMinNodeLimit = 20;
constexpr std::uint64_t kMaxNodeLimit = 160;
// Counted before escaping, so the finished pattern can hold up to 2 * 240 + 2 = 482 characters.
constexpr std::size_t kQueryCharacters = 240;
constexpr std::size_t kMaxObservations = 32;
constexpr std::int64_t kEvidencePerObservation = 8;
constexpr std::int64_t kMaxPreferences = 10;
constexpr std::size_t kMemoryLabelCharacters = 70;
constexpr std::int64_t kSeedNodes = 12;
constexpr std::int64_t kNeighboursPerNode = 8;
constexpr int kExpansionHops = 2;
constexpr std::size_t kMaxDocumentEdges = 1000;

constexpr std::string_view kMentions = "MENTIONS";
constexpr std::string_view kSupportedBy = "SUPPORTED_BY";
constexpr std::string_view kMentionsSource = "memory_fact_entities";
constexpr std::string_view kDocumentFocusPrefix = "doc:";

// The pattern is bound as ?1 everywhere; "!" is the escape character.
constexpr std::string_view kObservationsSql =
    " o WHERE (o.statement LIKE ?1 ESCAPE '!' OR o.topic_key LIKE ?1 ESCAPE '!'\n"
    "  OR o.entities_json LIKE ?1 ESCAPE '!'\n"
    "  OR EXISTS (SELECT 1 FROM memory_facts f WHERE f.topic_key=o.topic_key AND f.status='active'\n"
    "    AND f.source_quote LIKE ?1 ESCAPE '!'))\n"
    "AND (?2=''\n"
    "  OR (?2='memory' AND CAST(o.id AS TEXT)=?3)\n"
    "  OR (?2='entity' AND EXISTS (SELECT 1 FROM memory_fact_entities e WHERE e.fact_id=o.id AND e.entity=?3))\n"
    "  OR (?2='conversation' AND EXISTS (SELECT 1 FROM memory_facts f\n"
    "    JOIN active_messages m ON m.id=f.message_id\n"
    "    WHERE f.topic_key=o.topic_key AND f.status='active' AND CAST(m.conversation_id AS TEXT)=?3)))\n"
    "ORDER BY o.message_id DESC LIMIT ?4";

// One item per conversation: the newest active fact of the topic there.
constexpr std::string_view kEvidenceSql =
    "SELECT f.message_id,m.conversation_id,f.source_quote,m.created_at\n"
    "FROM memory_facts f JOIN active_messages m ON m.id=f.message_id\n"
    "WHERE f.topic_key=?1 AND f.status='active'\n"
    "AND f.message_id=(SELECT max(g.message_id) FROM memory_facts g JOIN active_messages gm ON gm.id=g.message_id\n"
    "  WHERE g.topic_key=f.topic_key AND g.status='active' AND gm.conversation_id=m.conversation_id)\n"
    "ORDER BY CASE WHEN CAST(m.conversation_id AS TEXT)=?2 THEN 0 ELSE 1 END,f.message_id DESC LIMIT ?3";

// A null or empty title falls back to the id, so conversation 12 is shown as "Chat #12".
constexpr std::string_view kConversationLabelSql =
    "SELECT coalesce(nullif(title,''),'Chat #' || id) FROM conversations WHERE id=?1";

// ?2 is the focus kind and ?3 its value. An empty kind adds no condition; a focus of another kind
// than 'pref' lets no preference through.
constexpr std::string_view kPreferencesSql =
    "SELECT key,value,origin,updated_at FROM memory_current_preferences\n"
    "WHERE status='active' AND (key LIKE ?1 ESCAPE '!' OR value LIKE ?1 ESCAPE '!')\n"
    "AND (?2='' OR (?2='pref' AND key=?3))\n"
    "ORDER BY updated_at DESC,key LIMIT ?4";

// Counts the whole store, regardless of query, focus and limit. DISTINCT in support leaves one row
// per pair of observation and conversation, the same unit as a SUPPORTED_BY edge. Two observations
// sharing one entity and one conversation, plus one preference, give 2 + 1 + 1 + 1 = 5 nodes and 2
// + 2 = 4 edges.
constexpr std::string_view kMemoryCountsSql =
    "WITH observed AS MATERIALIZED (SELECT id,topic_key FROM memory_observations),\n"
    "support AS MATERIALIZED (SELECT DISTINCT o.id AS observation_id,m.conversation_id FROM observed o\n"
    "  JOIN memory_facts f ON f.topic_key=o.topic_key AND f.status='active'\n"
    "  JOIN active_messages m ON m.id=f.message_id)\n"
    "SELECT (SELECT count(*) FROM observed)\n"
    "  + (SELECT count(DISTINCT entity) FROM memory_fact_entities WHERE fact_id IN (SELECT id FROM observed))\n"
    "  + (SELECT count(DISTINCT conversation_id) FROM support)\n"
    "  + (SELECT count(*) FROM memory_current_preferences WHERE status='active'),\n"
    "  (SELECT count(*) FROM memory_fact_entities WHERE fact_id IN (SELECT id FROM observed))\n"
    "  + (SELECT count(*) FROM support)";

// Without a query the structural nodes come first, so an unfiltered view
// opens on the workspace, its roots and its facets rather than on files.
constexpr std::string_view kSeedsSql =
    "SELECT id FROM document_nodes\n"
    "WHERE (?1 IS NULL OR id=?1) AND (name LIKE ?2 ESCAPE '!' OR summary LIKE ?2 ESCAPE '!')\n"
    "ORDER BY CASE WHEN ?2='%%' THEN CASE kind WHEN 'workspace' THEN 0 WHEN 'root' THEN 1 WHEN 'topic' THEN 2\n"
    "  WHEN 'doc_type' THEN 3 WHEN 'folder' THEN 4 ELSE 5 END ELSE 0 END,updated_at DESC,id DESC LIMIT ?3";

// UNION drops duplicates, so a neighbour linked in both directions takes one place of the limit.
// Ordering by id makes the choice repeatable.
constexpr std::string_view kNeighboursSql =
    "SELECT target_id FROM document_edges WHERE source_id=?1\n"
    "UNION SELECT source_id FROM document_edges WHERE target_id=?1\n"
    "ORDER BY 1 LIMIT ?2";

// ?1 is a JSON array of ids, so the statement text stays the same whatever the length of the list.
constexpr std::string_view kDocumentNodesSql =
    "SELECT id,kind,name,summary,properties_json,file_id,workspace_id FROM document_nodes\n"
    "WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id";

// One row more than is kept tells that the view was cut.
constexpr std::string_view kDocumentEdgesSql =
    "SELECT id,source_id,target_id,kind,evidence_json FROM document_edges\n"
    "WHERE source_id IN (SELECT value FROM json_each(?1)) AND target_id IN (SELECT value FROM json_each(?1))\n"
    "ORDER BY id LIMIT ?2";

// Free text as a LIKE pattern that matches exactly that text anywhere: the
// user's "%" and "_" must not act as wildcards, nor a "!" as the escape.
std::string contains_pattern(std::string_view query) {
  // Trimming comes before the cut, so leading blanks do not use up the 240 characters.
  const std::string_view kept = common::scalar_prefix(common::trim_white_space_view(query), kQueryCharacters);
  std::string pattern = "%";
  // Working byte by byte suits UTF-8, since these three ASCII values do not occur inside a
  // multi-byte character. "5%_a!" becomes "%5!%!_a!!%". An empty query becomes "%%", the exact
  // text by which kSeedsSql recognises an unfiltered view; a typed "%" cannot produce it because
  // it is escaped.
  for (char c : kept) {
    if (c == '!' || c == '%' || c == '_') pattern += '!';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// A focus the source cannot use: nothing to show, and the focus not found.
KnowledgeGraph empty_graph() { return KnowledgeGraph{}; }

// An empty kind stands for no focus, which the SQL tests as ?2=''.
struct MemoryFocus {
  std::string kind;
  std::string value;
};

// None when the memory graph has no node family of that kind.
std::optional<MemoryFocus> parse_memory_focus(std::optional<std::string_view> focus) {
  if (!focus) return MemoryFocus{};
  // The first colon splits, so "entity:a:b" has the kind "entity" and the value "a:b".
  const std::size_t colon = focus->find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  MemoryFocus parsed{std::string(focus->substr(0, colon)), std::string(focus->substr(colon + 1))};
  constexpr std::string_view kKinds[] = {"pref", "conversation", "memory", "entity"};
  // This also turns away ":x", whose empty kind would otherwise read as no focus at all and show
  // the unfiltered graph.
  if (std::find(std::begin(kKinds), std::end(kKinds), parsed.kind) == std::end(kKinds)) return std::nullopt;
  return parsed;
}

// "doc:" and a signed 64-bit decimal; none for anything else.
std::optional<std::int64_t> parse_document_focus(std::string_view focus) {
  if (!focus.starts_with(kDocumentFocusPrefix)) return std::nullopt;
  std::string_view digits = focus.substr(kDocumentFocusPrefix.size());
  // std::from_chars takes a leading minus but no plus, so the plus is removed by hand. "+-7" is
  // refused here because the rest, "-7", would parse.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  std::int64_t id = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Parsing must use up all the text: "doc:12x" stops early, and a number too large for 64 bits
  // sets the error. "doc:+7" gives 7 and "doc:-7" gives -7.
  if (failure != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return id;
}

tl::expected<std::int64_t, store::StoreError> read_id_row(const store::Statement& row) { return column_int64(row, 0); }

nlohmann::json confidence_value(float confidence) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(confidence)) return nullptr;
  return static_cast<double>(confidence);
}

// Spelled like a "memory:" focus, which lets memory_graph look the focus up directly among the
// node ids.
std::string memory_node_id(std::int64_t observation_id) { return "memory:" + std::to_string(observation_id); }

// Evidence starts as an empty array, which link_observation replaces once it has read the rows.
// The label is cut to 70 characters, while the summary and the statement property keep the full
// text.
ExplorerNode memory_node(const MemoryObservation& observation) {
  ExplorerNode node;
  node.id = memory_node_id(observation.id);
  node.kind = observation.kind;
  node.label = std::string(common::scalar_prefix(observation.statement, kMemoryLabelCharacters));
  node.summary = observation.statement;
  node.properties = {{"id", observation.id},
                     {"topic_key", observation.topic_key},
                     {"kind", observation.kind},
                     {"scope", observation.scope},
                     {"statement", observation.statement},
                     {"confidence", confidence_value(observation.confidence)},
                     {"proof_count", observation.proof_count},
                     {"conversation_count", observation.conversation_count},
                     {"updated_at", observation.created_at},
                     {"entities", observation.entities},
                     {"evidence", nlohmann::json::array()}};
  return node;
}

// The id comes from the entity text alone, so observations naming the same entity lead to the same
// node id.
ExplorerNode entity_node(const std::string& entity) {
  return ExplorerNode{.id = "entity:" + entity, .kind = "entity", .label = entity};
}

tl::expected<ExplorerNode, MemoryError> conversation_node(store::Connection& connection,
                                                          std::int64_t conversation_id) {
  auto statement = TRY(connection.prepare(kConversationLabelSql));
  TRY(statement.bind_all(conversation_id));
  std::string label = TRY(read_one_row(statement, [](const store::Statement& row) { return column_text(row, 0); }));
  return ExplorerNode{.id = "conversation:" + std::to_string(conversation_id),
                      .kind = "conversation",
                      .label = std::move(label),
                      .properties = {{"conversation_id", conversation_id}}};
}

tl::expected<std::vector<MemoryObservation>, MemoryError> matching_observations(store::Connection& connection,
                                                                                const std::string& pattern,
                                                                                const MemoryFocus& focus,
                                                                                std::uint64_t limit) {
  // At most a third of the view goes to observations, which leaves room for what they link to: a
  // limit of 20 gives 6, 90 gives 30, and 160 gives 53, cut to 32.
  const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(limit / 3, kMaxObservations));
  // kObservationsSql opens with the alias o, so it must directly follow kObservationQuery. Ids are
  // compared as text, so the focus "memory:07" does not find observation 7. A "pref" focus
  // satisfies no branch and yields no observations.
  auto statement = TRY(connection.prepare(std::string(kObservationQuery) + std::string(kObservationsSql)));
  TRY(statement.bind_all(pattern, focus.kind, focus.value, count));
  return TRY(read_all_rows(statement, map_observation_row));
}

tl::expected<std::vector<Evidence>, MemoryError> observation_evidence(store::Connection& connection,
                                                                      const MemoryObservation& observation,
                                                                      const MemoryFocus& focus) {
  auto statement = TRY(connection.prepare(kEvidenceSql));
  // The focus value makes a focused conversation sort first, so the limit of 8 cannot push it out
  // of the evidence.
  TRY(statement.bind_all(observation.topic_key, focus.value, kEvidencePerObservation));
  return TRY(read_all_rows(statement, read_evidence_row));
}

// The observation's node must already be in nodes, which the at() call relies on. One evidence
// read feeds both the list in the node's properties and the SUPPORTED_BY edges.
tl::expected<void, MemoryError> link_observation(store::Connection& connection, ExplorerNodes& nodes,
                                                 std::vector<ExplorerEdge>& edges, std::size_t limit,
                                                 const MemoryObservation& observation, const MemoryFocus& focus) {
  const std::vector<Evidence> evidence = TRY(observation_evidence(connection, observation, focus));
  const std::string source = memory_node_id(observation.id);
  nlohmann::json listed = nlohmann::json::array();
  for (const Evidence& item : evidence) listed.push_back(serialize_memory_evidence(item));
  // The list is stored whole before the first edge is added, so it does not depend on the node
  // limit.
  nodes.at(source).properties["evidence"] = std::move(listed);

  for (const std::string& entity : observation.entities) {
    add_explorer_edge(nodes, edges, limit, source, entity_node(entity), kMentions,
                      {{"source", kMentionsSource}});
  }
  for (const Evidence& item : evidence) {
    ExplorerNode conversation = TRY(conversation_node(connection, item.conversation_id));
    add_explorer_edge(nodes, edges, limit, source, std::move(conversation), kSupportedBy,
                      serialize_memory_evidence(item));
  }
  return {};
}

tl::expected<void, MemoryError> add_preferences(store::Connection& connection, ExplorerNodes& nodes,
                                                std::size_t limit, const std::string& pattern,
                                                const MemoryFocus& focus) {
  auto statement = TRY(connection.prepare(kPreferencesSql));
  TRY(statement.bind_all(pattern, focus.kind, focus.value, kMaxPreferences));
  std::vector<ExplorerNode> preferences = TRY(read_all_rows(statement, map_preference_explorer_node));
  for (ExplorerNode& preference : preferences) {
    // Preferences are added last and get the room that observations and their links left over.
    if (nodes.size() >= limit) break;
    std::string id = preference.id;
    nodes.emplace(std::move(id), std::move(preference));
  }
  return {};
}

tl::expected<KnowledgeGraph, MemoryError> memory_graph(store::Connection& connection, const std::string& pattern,
                                                       std::optional<std::string_view> focus_text,
                                                       std::uint64_t limit) {
  const std::optional<MemoryFocus> focus = parse_memory_focus(focus_text);
  // Returns before the store is read, so the totals are not filled in either.
  if (!focus) return empty_graph();
  const auto node_limit = static_cast<std::size_t>(limit);

  const std::vector<MemoryObservation> observations =
      TRY(matching_observations(connection, pattern, *focus, limit));
  ExplorerNodes nodes;
  std::vector<ExplorerEdge> edges;
  // All observations enter the map before the first one is linked. link_observation needs its node
  // there, and the entities and conversations of an early observation cannot take the place of a
  // later observation.
  for (const MemoryObservation& observation : observations) {
    ExplorerNode node = memory_node(observation);
    std::string id = node.id;
    nodes.emplace(std::move(id), std::move(node));
  }
  for (const MemoryObservation& observation : observations) {
    TRY(link_observation(connection, nodes, edges, node_limit, observation, *focus));
  }
  TRY(add_preferences(connection, nodes, node_limit, pattern, *focus));

  KnowledgeGraph graph;
  const MemoryGraphCounts counts = TRY(memory_explorer_counts(connection));
  graph.total_nodes = counts.nodes;
  graph.total_edges = counts.edges;
  // The focus text is itself a node id, so it counts as found when that node made it into the
  // view, after the query filter and the limits.
  graph.focus_found = !focus_text || nodes.contains(std::string(*focus_text));
  // The comparison is with the totals of the whole store, so a query that filters nodes out also
  // sets truncated: 30 of 400 nodes gives true. The sizes are read before the edges are moved out
  // below.
  graph.truncated = static_cast<std::int64_t>(nodes.size()) < graph.total_nodes ||
                    static_cast<std::int64_t>(edges.size()) < graph.total_edges;
  for (auto& [id, node] : nodes) graph.nodes.push_back(std::move(node));
  graph.edges = std::move(edges);
  return graph;
}

// Picks at most 12 starting ids. Focus and pattern must both match, so a focus yields one seed or
// none, and a focused node whose name and summary lack the query text is not found.
tl::expected<std::vector<std::int64_t>, MemoryError> document_seeds(store::Connection& connection,
                                                                    std::optional<std::int64_t> focus,
                                                                    const std::string& pattern) {
  auto statement = TRY(connection.prepare(kSeedsSql));
  TRY(statement.bind_all(focus, pattern, kSeedNodes));
  return TRY(read_all_rows(statement, read_id_row));
}

// Breadth-first over the edges in both directions, lowest ids first, until
// the view holds `limit` nodes. A focused view spends its first hop on the
// focus node's own neighbours, so they are all shown when they fit.
tl::expected<std::vector<std::int64_t>, MemoryError> expand_document_nodes(store::Connection& connection,
                                                                           std::vector<std::int64_t> seeds,
                                                                           bool focused, std::size_t limit) {
  std::vector<std::int64_t> result = seeds;
  // Seeds count as seen, so an edge leading back to one cannot add it twice.
  std::set<std::int64_t> seen(seeds.begin(), seeds.end());
  std::vector<std::int64_t> frontier = std::move(seeds);
  for (int hop = 0; hop < kExpansionHops; ++hop) {
    // The focus node takes one place itself, so with a limit of 160 its first hop may read 159
    // neighbours. Without a focus, 12 seeds with 8 neighbours each add at most 96 nodes, giving up
    // to 108 after the first hop.
    const std::int64_t per_node =
        hop == 0 && focused ? static_cast<std::int64_t>(limit) - 1 : kNeighboursPerNode;
    std::vector<std::int64_t> next;
    for (const std::int64_t id : frontier) {
      if (result.size() >= limit) break;
      auto statement = TRY(connection.prepare(kNeighboursSql));
      TRY(statement.bind_all(id, per_node));
      const std::vector<std::int64_t> neighbours = TRY(read_all_rows(statement, read_id_row));
      for (const std::int64_t neighbour : neighbours) {
        if (result.size() >= limit || !seen.insert(neighbour).second) continue;
        result.push_back(neighbour);
        next.push_back(neighbour);
      }
    }
    // The nodes added in this hop are the ones expanded next; when there were none, the next hop
    // does nothing.
    frontier = std::move(next);
  }
  return result;
}

tl::expected<KnowledgeGraph, MemoryError> documents_graph(store::Connection& connection, const std::string& pattern,
                                                          std::optional<std::string_view> focus_text,
                                                          std::uint64_t limit) {
  std::optional<std::int64_t> focus;
  if (focus_text) {
    focus = parse_document_focus(*focus_text);
    if (!focus) return empty_graph();
  }
  std::vector<std::int64_t> seeds = TRY(document_seeds(connection, focus, pattern));

  KnowledgeGraph graph;
  // Settled here because the next call moves seeds away.
  graph.focus_found = !focus || !seeds.empty();
  const std::vector<std::int64_t> ids =
      TRY(expand_document_nodes(connection, std::move(seeds), focus.has_value(), static_cast<std::size_t>(limit)));
  // Gives text such as "[3,9]". With no seeds it is "[]", for which json_each gives no rows, so
  // both reads below come back empty.
  const std::string id_list = nlohmann::json(ids).dump();
  {
    auto statement = TRY(connection.prepare(kDocumentNodesSql));
    TRY(statement.bind_all(id_list));
    graph.nodes = TRY(read_all_rows(statement, map_document_explorer_node));
  }
  bool edges_cut = false;
  {
    auto statement = TRY(connection.prepare(kDocumentEdgesSql));
    // Binds 1001: getting that many rows proves that more than 1000 edges exist, and the extra one
    // is then removed. The statement wants both ends of an edge in the id list, so no edge leads
    // out of the chosen nodes.
    TRY(statement.bind_all(id_list, static_cast<std::int64_t>(kMaxDocumentEdges + 1)));
    graph.edges = TRY(read_all_rows(statement, map_document_explorer_edge));
    edges_cut = graph.edges.size() > kMaxDocumentEdges;
    if (edges_cut) graph.edges.resize(kMaxDocumentEdges);
  }
  const GraphCounts counts = TRY(document_graph_counts(connection));
  graph.total_nodes = counts.nodes;
  graph.total_edges = counts.edges;
  // Edges count here when the cap cut them, not when they fall short of the total. Nodes are
  // compared with the whole store, so a filtering query sets this too.
  graph.truncated = edges_cut || static_cast<std::int64_t>(graph.nodes.size()) < graph.total_nodes;
  return graph;
}

}  // namespace

// ordered_json keeps the keys in the order written here. Both arrays are created explicitly, so an
// empty graph yields [] and not null.
nlohmann::ordered_json knowledge_graph_to_json(const KnowledgeGraph& graph) {
  nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
  for (const ExplorerNode& node : graph.nodes) nodes.push_back(explorer_node_to_json(node));
  nlohmann::ordered_json edges = nlohmann::ordered_json::array();
  for (const ExplorerEdge& edge : graph.edges) edges.push_back(explorer_edge_to_json(edge));
  return {{"nodes", std::move(nodes)},
          {"edges", std::move(edges)},
          {"total_nodes", graph.total_nodes},
          {"total_edges", graph.total_edges},
          {"truncated", graph.truncated},
          {"focus_found", graph.focus_found}};
}

tl::expected<MemoryGraphCounts, MemoryError> memory_explorer_counts(store::Connection& connection) {
  auto statement = TRY(connection.prepare(kMemoryCountsSql));
  // The statement selects two sums of subqueries without a FROM, so there is one row even for an
  // empty store: nodes first, then edges.
  TRY(statement.step_row());
  return MemoryGraphCounts{TRY(column_int64(statement, 0)), TRY(column_int64(statement, 1))};
}

tl::expected<KnowledgeGraph, MemoryError> memory_explorer_graph(store::Connection& connection,
                                                                std::string_view source, std::string_view query,
                                                                std::optional<std::string_view> focus,
                                                                std::uint64_t limit) {
  const bool memory = source == kMemoryGraphSource;
  if (!memory && source != kDocumentsGraphSource) {
    return tl::unexpected(MemoryError::invalid_input(std::string(kUnknownGraphSource)));
  }
  // A limit of 0 becomes 20 and one of 500 becomes 160.
  const std::uint64_t node_limit = std::clamp(limit, kMinNodeLimit, kMaxNodeLimit);
  const std::string pattern = contains_pattern(query);

  // The view and its totals are read in one transaction, so writes by another connection between
  // the statements cannot make them disagree. An error returns through TRY before the commit.
  auto transaction = TRY(store::DeferredTransaction::begin(connection));
  KnowledgeGraph graph;
  if (memory) {
    graph = TRY(memory_graph(connection, pattern, focus, node_limit));
  } else {
    graph = TRY(documents_graph(connection, pattern, focus, node_limit));
  }
  TRY(transaction.commit());
  return graph;
}

}  // namespace tarvo::memory
