// The knowledge explorer: queries match literal text only, unusable focus
// nodes give an empty view rather than an error, every view stays inside its
// node and edge limits and says when it was cut, and the memory graph links
// observations to their entities and supporting conversations exactly once.

#include "memory/graph/explorer.hpp"

#include "common/json/json_writer.hpp"
#include "common/text/unicode.hpp"
#include "memory/graph/graph_writes.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::memory {
namespace {

// Builds small graphs through the store's own writes and asks the explorer for views of them. The
// static helpers reduce a view to ids or labels in the order it returned them, so comparing the
// lists checks the sorting too.
class ExplorerTest : public testing::KnowledgeTest {
 protected:
  void SetUp() override {
    KnowledgeTest::SetUp();
    exec("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)");
  }

  // The transaction check runs after every view, so a read that leaves its transaction open fails
  // whichever test caused it. On an error the test continues with an empty graph.
  KnowledgeGraph graph(std::string_view source, std::string_view query, std::optional<std::string_view> focus = {},
                       std::uint64_t limit = kDefaultExplorerLimit) {
    auto built = memory_explorer_graph(db(), source, query, focus, limit);
    EXPECT_TRUE(built) << built.error().message();
    EXPECT_FALSE(db().in_transaction());
    return built.value_or(KnowledgeGraph{});
  }

  static std::vector<std::string> node_ids(const KnowledgeGraph& graph) {
    std::vector<std::string> ids;
    for (const ExplorerNode& node : graph.nodes) ids.push_back(node.id);
    return ids;
  }
  static std::vector<std::string> labels(const KnowledgeGraph& graph) {
    std::vector<std::string> out;
    for (const ExplorerNode& node : graph.nodes) out.push_back(node.label);
    return out;
  }
  static std::vector<std::string> edge_ids(const KnowledgeGraph& graph) {
    std::vector<std::string> ids;
    for (const ExplorerEdge& edge : graph.edges) ids.push_back(edge.id);
    return ids;
  }
  // The pointer leads into the graph passed in, so that graph has to be a named variable that
  // outlives it. A missing node gives nullptr.
  static const ExplorerNode* node(const KnowledgeGraph& graph, std::string_view id) {
    auto found = std::find_if(graph.nodes.begin(), graph.nodes.end(), [&](const auto& n) { return n.id == id; });
    return found == graph.nodes.end() ? nullptr : &*found;
  }

  // The counter makes every key new, so two nodes with the same kind and name stay separate; with
  // an equal key the upsert would merge them. Several tests rely on ids counting up from 1 in the
  // order of these calls.
  std::int64_t doc_node(std::string_view kind, std::string_view name, std::int64_t updated_at = 0) {
    const std::string key = fmt::format("{}:{}", kind, ++node_keys_);
    auto id = upsert_document_node(
        db(), {.entity_key = key, .workspace_id = 1, .kind = kind, .name = name, .now = updated_at});
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }
  void doc_edge(std::int64_t source, std::int64_t target, std::string_view kind = "CONTAINS") {
    auto written = upsert_document_edge(db(), source, target, kind, 1.0F, "{}", std::nullopt, 0);
    ASSERT_TRUE(written) << written.error().message();
  }

  void preference(std::string_view key, std::string_view value, std::int64_t updated_at = 50) {
    auto inserted = db().execute("INSERT INTO memory_prefs(key, value, updated_at) VALUES (?1, ?2, ?3)", key, value,
                                 updated_at);
    ASSERT_TRUE(inserted) << inserted.error().message();
  }

  int node_keys_ = 0;
};

TEST_F(ExplorerTest, ArgumentsThatNameNoGraphGiveAnErrorOrTheEmptyView) {
  // The file is created first and gets id 1, the folder gets id 2; the last check of this test
  // relies on that.
  const std::int64_t file = doc_node("file", "report.docx");
  doc_edge(doc_node("folder", "docs"), file);
  message(1, 7);
  fact({.message_id = 1, .topic = "tone", .entities = R"(["tone"])"});
  preference("tone", "brief");

  // Source names are case-sensitive: "Memory" is refused although "memory" is valid.
  auto refused = memory_explorer_graph(db(), "Memory", "", std::nullopt, 80);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), MemoryError::Kind::InvalidInput);
  EXPECT_EQ(refused.error().message(), "invalid input: unknown graph source");

  struct Case {
    const char* source;
    const char* focus;
  };
  // Malformed ids: no number, a wrong prefix, two signs, a trailing space, and a number too large
  // for 64 bits. "tone" exists as a topic, an entity and a preference, but without a prefix that
  // belongs to a node it names none of them.
  const Case cases[] = {
      {"documents", "doc:abc"}, {"documents", "doc:"},  {"documents", "file:3"},
      {"documents", "doc:+-1"}, {"documents", "doc:1 "}, {"documents", "doc:99999999999999999999"},
      {"memory", "tone"},       {"memory", "topic:tone"},
  };
  for (const Case& c : cases) {
    const KnowledgeGraph view = graph(c.source, "", c.focus);
    // Totals are zero here although the graph has nodes. A well-formed id of an absent node, such
    // as memory:99 further down, still reports the real totals.
    EXPECT_EQ(common::write_json(knowledge_graph_to_json(view)),
              R"({"nodes":[],"edges":[],"total_nodes":0,"total_edges":0,"truncated":false,"focus_found":false})")
        << c.source << " " << c.focus;
  }
  // One plus sign before the number is accepted, so this focuses on the file and brings in its
  // folder.
  EXPECT_EQ(node_ids(graph("documents", "", "doc:+" + std::to_string(file))),
            (std::vector<std::string>{"doc:1", "doc:2"}));
}

TEST_F(ExplorerTest, TheQueryMatchesItsLiteralTextOnly) {
  // In a LIKE pattern % and _ are wildcards, so an unescaped 50%_off! would match the second and
  // third names as well. The fourth lacks the final "!" and does not contain the query.
  for (const char* name : {"50%_off!", "50%xoff!", "50abc_off!", "50%_off", "sale 50%_off! today"}) {
    doc_node("file", name);
  }
  std::string accents;
  // One é takes two bytes, so the name has 240 characters in 480 bytes. The query further down
  // adds an x as character 241; if that were kept, nothing would match.
  for (int i = 0; i < 240; ++i) accents += "\xC3\xA9";
  doc_node("file", accents);

  // White space around the query is trimmed before matching. The text may stand anywhere in the
  // name, as in "sale 50%_off! today".
  EXPECT_EQ(labels(graph("documents", "  50%_off!\t")),
            (std::vector<std::string>{"50%_off!", "sale 50%_off! today"}));
  // Only the first 240 characters of a query are used.
  EXPECT_EQ(labels(graph("documents", accents + "x")), (std::vector<std::string>{accents}));

  message(1, 1);
  message(2, 1);
  fact({.message_id = 1, .topic = "deal", .statement = "Got 50%_off! on shoes"});
  fact({.message_id = 2, .topic = "other", .statement = "Got 50%xoff! on hats"});
  preference("coupon", "50%_off!");
  preference("voucher", "50abc_off!");
  // The conversation does not contain the query itself. It is in the view because it supports the
  // matching observation.
  EXPECT_EQ(node_ids(graph("memory", "50%_off!")),
            (std::vector<std::string>{"conversation:1", "memory:1", "pref:coupon"}));
}

TEST_F(ExplorerTest, WithoutAQuerySeedsOpenOnStructuralNodesElseOnTheNewest) {
  // Five structural kinds, with folder twice, get the times 1 to 6; the files get 100 to 109. By
  // time alone the structural nodes would come last.
  const char* structural[] = {"folder", "doc_type", "topic", "root", "workspace", "folder"};
  for (int i = 0; i < 6; ++i) doc_node(structural[i], fmt::format("node {}", structural[i]), i + 1);
  for (int i = 0; i < 10; ++i) doc_node("file", fmt::format("node file {}", i), 100 + i);

  const KnowledgeGraph unfiltered = graph("documents", "");
  // Twelve seeds: the six structural nodes first, then the six newest files, 4 to 9. The view
  // lists them by id, not in the order they were picked.
  EXPECT_EQ(labels(unfiltered),
            (std::vector<std::string>{"node folder", "node doc_type", "node topic", "node root", "node workspace",
                                      "node folder", "node file 4", "node file 5", "node file 6", "node file 7",
                                      "node file 8", "node file 9"}));
  EXPECT_TRUE(unfiltered.truncated);
  EXPECT_EQ(unfiltered.total_nodes, 16);

  // With a query the structural kinds lose their preference. The newest 12 of the 16 matches are
  // the ten files and then the nodes with times 6 and 5, the second folder and the workspace.
  EXPECT_EQ(labels(graph("documents", "node")),
            (std::vector<std::string>{"node workspace", "node folder", "node file 0", "node file 1", "node file 2",
                                      "node file 3", "node file 4", "node file 5", "node file 6", "node file 7",
                                      "node file 8", "node file 9"}));
}

// s links to a1..a10; a1 is linked from b1..b3, a2 links to b4..b12, a3 to
// c1 and c2; b1 links to d1, three hops from s.
class ExpansionTest : public ExplorerTest {
 protected:
  void SetUp() override {
    ExplorerTest::SetUp();
    // Creation order fixes the ids: the hub is 1, a1 to a10 are 2 to 11, b1 to b12 are 12 to 23,
    // c1 and c2 are 24 and 25, and d1 is 26. "Lowest neighbours" in the test below refers to these
    // ids.
    hub_ = doc_node("topic", "hub report");
    const auto named = [&](std::string_view prefix, int count) {
      std::vector<std::int64_t> ids;
      for (int i = 1; i <= count; ++i) ids.push_back(doc_node("file", fmt::format("{}{}", prefix, i)));
      return ids;
    };
    a_ = named("a", 10);
    b_ = named("b", 12);
    c_ = named("c", 2);
    const auto d = named("d", 1);
    for (auto a : a_) doc_edge(hub_, a);
    // These edges point towards a1, so b1 to b3 can be reached from the hub only if expansion
    // follows edges against their direction too.
    for (int i = 0; i < 3; ++i) doc_edge(b_[i], a_[0], "TAGGED");
    for (int i = 3; i < 12; ++i) doc_edge(a_[1], b_[i]);
    for (auto c : c_) doc_edge(a_[2], c);
    doc_edge(b_[0], d[0]);
  }

  static std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  // Splits at white space, which is why the expected lists write the hub's name with an
  // underscore.
  static std::vector<std::string> split(std::string_view words) {
    std::vector<std::string> out;
    for (const auto piece : common::split_white_space(words)) out.emplace_back(piece);
    return sorted(out);
  }

  std::int64_t hub_ = 0;
  std::vector<std::int64_t> a_, b_, c_;
};

TEST_F(ExpansionTest, TwoHopsOfTheLowestNeighboursUpToTheNodeLimit) {
  struct Case {
    const char* query;
    std::optional<std::string> focus;
    std::uint64_t limit;
    const char* nodes;
    std::size_t edges;
  };
  // One node adds at most its eight lowest neighbours, so a9 and a10 are missing. For a2 the hub
  // takes one of the eight places, leaving seven for b4 to b10. With 1 + 8 + 10 nodes present, a
  // limit of 20 has room for c1 alone; a limit of 500 adds c2. Focused on a2, all of b4 to b12
  // come in, and the hub then adds a1 to a8. d1 is three hops away and never shown.
  const Case cases[] = {
      // A limit of 5 acts as 20: the second hop stops when the view is full.
      {"hub", std::nullopt, 5, "hub_report a1 a2 a3 a4 a5 a6 a7 a8 b1 b2 b3 b4 b5 b6 b7 b8 b9 b10 c1", 19},
      {"hub", std::nullopt, 500, "hub_report a1 a2 a3 a4 a5 a6 a7 a8 b1 b2 b3 b4 b5 b6 b7 b8 b9 b10 c1 c2", 20},
      // The focus node's first hop is not held to eight neighbours.
      {"", "doc:+" + std::to_string(a_[1]), 20, "hub_report a1 a2 a3 a4 a5 a6 a7 a8 b4 b5 b6 b7 b8 b9 b10 b11 b12", 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    const KnowledgeGraph view = graph("documents", c.query, c.focus, c.limit);
    std::vector<std::string> shown = labels(view);
    // Labels contain a space, so the hub's is rewritten to the one-word form that split() can
    // return.
    std::replace(shown.begin(), shown.end(), std::string("hub report"), std::string("hub_report"));
    EXPECT_EQ(sorted(shown), split(c.nodes));
    // Compares the number after "doc:", because as text "doc:10" would sort before "doc:2". The
    // edge check further down does the same after "edge:".
    EXPECT_TRUE(std::is_sorted(view.nodes.begin(), view.nodes.end(), [](const auto& x, const auto& y) {
      return std::stoll(x.id.substr(4)) < std::stoll(y.id.substr(4));
    }));
    ASSERT_EQ(view.edges.size(), c.edges);
    for (const ExplorerEdge& edge : view.edges) {
      // Both ends of an edge must be in the view, or a client could not draw it.
      EXPECT_TRUE(node(view, edge.source) && node(view, edge.target)) << edge.id;
    }
    EXPECT_TRUE(std::is_sorted(view.edges.begin(), view.edges.end(), [](const auto& x, const auto& y) {
      return std::stoll(x.id.substr(5)) < std::stoll(y.id.substr(5));
    }));
    // Totals describe the whole graph: 26 nodes and 10 + 3 + 9 + 2 + 1 = 25 edges, whatever part
    // is shown.
    EXPECT_EQ(view.total_nodes, 26);
    EXPECT_EQ(view.total_edges, 25);
    EXPECT_TRUE(view.truncated);
    // Also true for the cases without a focus, so false means that a requested focus is not in the
    // view.
    EXPECT_TRUE(view.focus_found);
  }

  // Query and focus must both hold: the hub exists but does not match "zzz", so nothing is shown.
  // The focus id is well formed, and the totals therefore stay real.
  const KnowledgeGraph unmatched = graph("documents", "zzz", "doc:" + std::to_string(hub_));
  EXPECT_TRUE(unmatched.nodes.empty());
  EXPECT_TRUE(unmatched.edges.empty());
  EXPECT_FALSE(unmatched.focus_found);
  EXPECT_TRUE(unmatched.truncated);
  EXPECT_EQ(unmatched.total_nodes, 26);
}

TEST_F(ExplorerTest, AViewKeepsAThousandEdgesAndSaysItWasCut) {
  const std::int64_t hub = doc_node("topic", "hub");
  std::vector<std::int64_t> leaves;
  for (int i = 0; i < 39; ++i) leaves.push_back(doc_node("file", fmt::format("leaf {}", i)));
  for (auto leaf : leaves) doc_edge(hub, leaf);
  int edges = static_cast<int>(leaves.size());
  // The hub's 39 edges come first, then 1161 links between leaves. The 39 * 38 = 1482 possible
  // pairs are enough, and both loops stop once 1200 is reached.
  for (std::size_t i = 0; i < leaves.size() && edges < 1200; ++i) {
    for (std::size_t j = 0; j < leaves.size() && edges < 1200; ++j) {
      if (i == j) continue;
      doc_edge(leaves[i], leaves[j], "TAGGED");
      ++edges;
    }
  }

  // The focus brings in all 39 leaves, since its first hop is not held to eight, and the limit of
  // 40 fits the graph exactly. A cut can therefore come from the edges alone.
  const KnowledgeGraph view = graph("documents", "", "doc:" + std::to_string(hub), 40);
  EXPECT_EQ(view.nodes.size(), 40u);
  EXPECT_EQ(view.total_nodes, 40);
  EXPECT_EQ(view.total_edges, 1200);
  ASSERT_EQ(view.edges.size(), 1000u);
  // The edges kept are those with the lowest ids; 1001 to 1200 are dropped.
  EXPECT_EQ(view.edges.front().id, "edge:1");
  EXPECT_EQ(view.edges.back().id, "edge:1000");
  EXPECT_TRUE(view.truncated);
}

// Conversation 7 ("Trip plans") holds messages 1 and 2, untitled
// conversation 8 messages 3 and 4. Facts 1-3 state the travel topic in both
// conversations (fact 3 is its current observation), fact 4 the pet topic.
class MemoryGraphTest : public ExplorerTest {
 protected:
  void SetUp() override {
    ExplorerTest::SetUp();
    // The creation times 101 to 104 rise with the message ids and come back in the evidence, where
    // they show which message was chosen.
    message(1, 7, "hello", "user", 101);
    message(2, 7, "hello", "user", 102);
    message(3, 8, "hello", "user", 103);
    message(4, 8, "hello", "user", 104);
    exec("UPDATE conversations SET title = 'Trip plans' WHERE id = 7");
    // Topic and statement are the same each time and only the quote differs, so the three facts
    // form one observation with three pieces of support. Messages 1 and 2 are in conversation 7,
    // message 3 in 8.
    for (int m = 1; m <= 3; ++m) {
      fact({.message_id = m,
            .topic = "travel.destination",
            .statement = "Going to Lisbon in May",
            .quote = fmt::format("we fly out in May #{}", m),
            .entities = R"(["Lisbon","May"])"});
    }
    fact({.message_id = 4,
          .topic = "pet.origin",
          .statement = "The cat Miso came from Lisbon",
          .quote = "Miso is from Lisbon",
          .entities = R"(["Lisbon","Miso"])"});
    preference("tone", "brief");
  }
};

TEST_F(MemoryGraphTest, ObservationsLinkToTheirEntitiesAndTheirNewestSupportPerConversation) {
  const KnowledgeGraph view = graph("memory", "");
  // Facts 1 and 2 do not appear as nodes of their own; memory:3 stands for the whole topic. Lisbon
  // is one node although both observations mention it.
  EXPECT_EQ(node_ids(view), (std::vector<std::string>{"conversation:7", "conversation:8", "entity:Lisbon",
                                                      "entity:May", "entity:Miso", "memory:3", "memory:4",
                                                      "pref:tone"}));
  // Edges follow the order in which observations are added, newest first: for each one its
  // entities, then its conversations, again by newest support. Only the nodes are sorted by id.
  EXPECT_EQ(edge_ids(view), (std::vector<std::string>{
                                "memory:4/MENTIONS/entity:Lisbon", "memory:4/MENTIONS/entity:Miso",
                                "memory:4/SUPPORTED_BY/conversation:8", "memory:3/MENTIONS/entity:Lisbon",
                                "memory:3/MENTIONS/entity:May", "memory:3/SUPPORTED_BY/conversation:8",
                                "memory:3/SUPPORTED_BY/conversation:7"}));
  EXPECT_EQ(view.total_nodes, 8);
  EXPECT_EQ(view.total_edges, 7);
  EXPECT_FALSE(view.truncated);
  EXPECT_TRUE(view.focus_found);

  // The confidence is 0.9 held as a 32-bit float and widened to double when written, hence the
  // long fraction.
  EXPECT_EQ(common::write_json(explorer_node_to_json(*node(view, "memory:4"))),
            R"({"id":"memory:4","kind":"fact","label":"The cat Miso came from Lisbon",)"
            R"("summary":"The cat Miso came from Lisbon","properties":{"confidence":0.8999999761581421,)"
            R"("conversation_count":1,"entities":["Lisbon","Miso"],"evidence":[{"conversation_id":8,)"
            R"("created_at":104,"message_id":4,"quote":"Miso is from Lisbon"}],"id":4,"kind":"fact",)"
            R"("proof_count":1,"scope":"topic","statement":"The cat Miso came from Lisbon",)"
            R"("topic_key":"pet.origin","updated_at":100}})");
  // A conversation without a title is labelled with its number.
  EXPECT_EQ(common::write_json(explorer_node_to_json(*node(view, "conversation:8"))),
            R"({"id":"conversation:8","kind":"conversation","label":"Chat #8","summary":"",)"
            R"("properties":{"conversation_id":8}})");
  EXPECT_EQ(node(view, "conversation:7")->label, "Trip plans");
  EXPECT_EQ(common::write_json(view.edges[0].evidence), R"({"source":"memory_fact_entities"})");
  // Conversation 7 supports the observation through messages 1 and 2, and the edge carries the
  // newer one, created at 102.
  EXPECT_EQ(common::write_json(view.edges[6].evidence),
            R"({"conversation_id":7,"created_at":102,"message_id":2,"quote":"we fly out in May #2"})");
}

TEST_F(MemoryGraphTest, QueryAndFocusSelectTheObservationsAndPreferences) {
  struct Case {
    const char* query;
    std::optional<std::string_view> focus;
    std::vector<std::string> nodes;
    bool focus_found;
  };
  // A focus on a conversation or entity selects the observations tied to it, and these bring their
  // other links along: conversation:7 also shows conversation:8. "fly out" occurs in the quotes
  // and not in the statement, so quotes are searched too. In the last case both ids exist, but
  // query and focus have no node in common.
  const Case cases[] = {
      {"", "pref:tone", {"pref:tone"}, true},
      {"", "conversation:7", {"conversation:7", "conversation:8", "entity:Lisbon", "entity:May", "memory:3"}, true},
      {"", "entity:Miso", {"conversation:8", "entity:Lisbon", "entity:Miso", "memory:4"}, true},
      {"", "memory:3", {"conversation:7", "conversation:8", "entity:Lisbon", "entity:May", "memory:3"}, true},
      {"", "memory:99", {}, false},
      {"", "pref:style", {}, false},
      {"fly out", std::nullopt, {"conversation:7", "conversation:8", "entity:Lisbon", "entity:May", "memory:3"}, true},
      {"brief", std::nullopt, {"pref:tone"}, true},
      {"brief", "memory:3", {}, false},
  };
  for (const Case& c : cases) {
    const KnowledgeGraph view = graph("memory", c.query, c.focus);
    EXPECT_EQ(node_ids(view), c.nodes) << c.query << " " << c.focus.value_or("-");
    EXPECT_EQ(view.focus_found, c.focus_found) << c.query << " " << c.focus.value_or("-");
    EXPECT_EQ(view.total_nodes, 8);
  }

  // Support from the focused conversation comes first.
  EXPECT_EQ(edge_ids(graph("memory", "", "conversation:7")),
            (std::vector<std::string>{"memory:3/MENTIONS/entity:Lisbon", "memory:3/MENTIONS/entity:May",
                                      "memory:3/SUPPORTED_BY/conversation:7",
                                      "memory:3/SUPPORTED_BY/conversation:8"}));
  // One of the eight nodes is shown, so the view counts as truncated even though no limit was
  // reached.
  EXPECT_EQ(common::write_json(knowledge_graph_to_json(graph("memory", "", "pref:tone"))),
            R"({"nodes":[{"id":"pref:tone","kind":"saved_preference","label":"tone","summary":"brief",)"
            R"("properties":{"origin":"user","updated_at":50}}],"edges":[],"total_nodes":8,"total_edges":7,)"
            R"("truncated":true,"focus_found":true})");
}

TEST_F(ExplorerTest, TheNodeLimitBoundsObservationsAndNewNodesButNotLinksToPresentOnes) {
  // 40 observations in conversation 1, and a newest one supported by ten
  // conversations.
  for (int m = 1; m <= 40; ++m) {
    message(m, 1);
    fact({.message_id = m, .topic = fmt::format("topic.{}", m)});
  }
  for (int m = 41; m <= 50; ++m) {
    // Ten separate conversations, 141 to 150, share one topic, so these facts make a single
    // observation whose current fact is 50.
    message(m, 100 + m);
    fact({.message_id = m, .topic = "widely.known"});
  }
  struct Case {
    std::uint64_t limit;
    std::size_t observations;
  };
  // A limit of 5 acts as 20. The counts match a third of the limit, rounded down: 20 gives 6 and
  // 80 gives 26. At 500 the number stops at 32 although 41 observations exist.
  for (const Case c : {Case{5, 6}, Case{80, 26}, Case{500, 32}}) {
    const KnowledgeGraph view = graph("memory", "", std::nullopt, c.limit);
    const auto memories = std::count_if(view.nodes.begin(), view.nodes.end(),
                                        [](const auto& n) { return n.id.starts_with("memory:"); });
    EXPECT_EQ(static_cast<std::size_t>(memories), c.observations) << c.limit;
    const ExplorerNode* widely = node(view, "memory:50");
    // Must stop the test on failure, because the next line dereferences the pointer. Being the
    // newest, this observation has to be present at the smallest limit too.
    ASSERT_NE(widely, nullptr);
    // Ten conversations support it, but the evidence list stops at eight entries.
    EXPECT_EQ(widely->properties["evidence"].size(), 8u);
    EXPECT_TRUE(view.truncated);
  }
}

TEST_F(ExplorerTest, AtTheNodeLimitNewEntitiesAreDroppedAndLinksToPresentNodesKept) {
  message(1, 1);
  message(2, 1);
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 17; ++i) many.push_back(fmt::format("e{:02}", i));
  fact({.message_id = 1, .topic = "older", .entities = R"(["late","e00"])"});
  // The newer observation is expanded first and takes places for its 17 entities. The older one
  // shares e00 with it and alone names "late", so it tests a present and a new target at once.
  fact({.message_id = 2, .topic = "newer", .entities = many.dump()});
  preference("tone", "brief");

  // Two observations, 17 entities and the conversation fill the 20 nodes.
  const KnowledgeGraph view = graph("memory", "", std::nullopt, 20);
  EXPECT_EQ(view.nodes.size(), 20u);
  EXPECT_EQ(node(view, "entity:late"), nullptr);
  EXPECT_EQ(node(view, "pref:tone"), nullptr);
  const auto edges = edge_ids(view);
  // Both targets were added by the newer observation, so these links need no new node and are kept
  // on a full view.
  EXPECT_EQ(std::vector<std::string>(edges.end() - 2, edges.end()),
            (std::vector<std::string>{"memory:1/MENTIONS/entity:e00", "memory:1/SUPPORTED_BY/conversation:1"}));
  // 17 entities and one conversation for the newer observation, plus the two links of the older
  // one.
  EXPECT_EQ(edges.size(), 20u);
  // Adds the two nodes that found no place, entity:late and pref:tone, to the 20 shown.
  EXPECT_EQ(view.total_nodes, 22);
  EXPECT_TRUE(view.truncated);
}

}  // namespace
}  // namespace tarvo::memory
