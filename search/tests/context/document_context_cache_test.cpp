// Preparing document contexts over real files of a root and a real store:
// the cache is used only for an unchanged document, rebuilt when its row is
// stale or unreadable, and left as it was by every refusal (a document
// outside its root or not a regular file, a change before or during the
// build, a failed lock or store).

#include "search/context/document_context_cache.hpp"

#include "common/time/time.hpp"
#include "search/context/document_context.hpp"
#include "search/classification/index_model_config.hpp"
#include "search/tests/index_fixture.hpp"
#include "store/connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves as both the file's bytes and the indexed body unless a test passes another text, so a new
// document starts with the two in agreement.
constexpr std::string_view kBody = "Minutes of the planning meeting: budget, hiring and the spring release.";

// Works on the database through two connections. The tests arrange and inspect rows through the
// base fixture's store, while the code under test gets shared_, a second connection behind a
// mutex. What a test reads back has therefore been written to the database and is not just held by
// the connection that wrote it.
class DocumentContextCacheTest : public IndexStoreTest {
 protected:
  void SetUp() override {
    IndexStoreTest::SetUp();
    fs::create_directories(root());
    workspace_ = add_workspace("w", root().string());
    auto shared = store::repo_open_connection(db_path(), /*read_only=*/false);
    ASSERT_TRUE(shared) << shared.error().message();
    shared_ = std::make_unique<common::PoisonMutex<store::Store>>(std::move(*shared));
  }

  // The temporary directory may itself be reached through a link. Resolving it here keeps that
  // from making a document look as if it were outside its root.
  fs::path root() const { return fs::weakly_canonical(dir_.path()) / "root"; }

  // Gives a callable that takes the mutex when it is called, not here. It holds a pointer to the
  // fixture and must not outlive it.
  DocumentStoreLock lock() {
    return [this] { return shared_->lock(); };
  }

  // The stream is a temporary and closes at the end of the statement, so the new size and time are
  // in place before a caller takes a snapshot or a hash.
  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  // The files and files_ext rows of `path` (stored as given), and the work
  // item the metadata driver makes of them.
  DocMetaWorkItem add_row(const fs::path& path, std::string_view body = kBody) {
    const std::int64_t id = add_file(workspace_, path.string());
    EXPECT_TRUE(store().connection.execute("INSERT INTO files_ext(file_id, body, path) VALUES (?1, ?2, ?3)", id,
                                           body, path.string()));
    DocMetaWorkItem item;
    item.file_id = id;
    item.path = path.string();
    item.root_path = root().string();
    // Records the file as it is at this moment. A test that edits the file afterwards is left with
    // an item that is out of date, which is how changes since the scan are staged.
    item.snapshot = disk_snapshot(path);
    // A new files row keeps no fingerprint and zero size and time.
    item.source_hash = document_source_hash(body, item.path, item.root_path, std::nullopt, 0, 0);
    return item;
  }
  // The file has to exist before its row is made, because add_row() reads the disk for both the
  // snapshot and the source hash.
  DocMetaWorkItem add_document(const std::string& name, std::string_view body = kBody) {
    write(root() / name, body);
    return add_row(root() / name, body);
  }

  // The real builder, counted.
  DocumentContextBuilder counted() {
    // The count tells apart results that look the same: a context served from the cache leaves it
    // unchanged, and a refusal with a count of zero came before any build.
    return [this](const fs::path& path, std::string_view body) {
      ++builds_;
      return build_document_context(path, body);
    };
  }

  struct CachedRow {
    std::string source_hash;
    std::string context_json;
    std::int64_t created_at = 0;
    friend bool operator==(const CachedRow&, const CachedRow&) = default;
  };
  // Checks for the row first, because the texts below are dereferenced and need one to be there.
  std::optional<CachedRow> cached_row(std::int64_t file_id) {
    if (scalar(fmt::format("SELECT count(*) FROM file_doc_contexts WHERE file_id = {}", file_id)) == 0) {
      return std::nullopt;
    }
    const auto where = fmt::format(" FROM file_doc_contexts WHERE file_id = {}", file_id);
    return CachedRow{*text("SELECT source_hash" + where), *text("SELECT context_json" + where),
                     scalar("SELECT created_at" + where)};
  }
  // Writes 1 as the creation time, far below any current time, so a later rewrite of the row can
  // be recognised by its time.
  void put_row(std::int64_t file_id, const std::string& hash, const std::string& json) {
    ASSERT_TRUE(store_document_context(store().connection, file_id, hash, json, 1));
  }

  // A success becomes "ok", so a test that expects an error fails with a readable difference
  // instead of reading an error that is not there.
  static std::string error_of(const tl::expected<DocumentContext, store::StoreError>& result) {
    return result ? std::string("ok") : result.error().message();
  }

  std::int64_t workspace_ = 0;
  std::unique_ptr<common::PoisonMutex<store::Store>> shared_;
  int builds_ = 0;
};

TEST_F(DocumentContextCacheTest, BuildsOnceAndServesTheUnchangedDocumentFromTheCache) {
  const DocMetaWorkItem item = add_document("minutes.log");
  const std::int64_t before = common::unix_seconds(std::chrono::system_clock::now());

  const auto first = prepare_document_context(lock(), item, counted());
  ASSERT_TRUE(first) << first.error().message();
  // The expected context is built directly from the same path and body, so the cache layer must
  // pass the builder's result on unchanged.
  EXPECT_EQ(*first, build_document_context(root() / "minutes.log", kBody));
  EXPECT_EQ(builds_, 1);
  const auto row = cached_row(item.file_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->source_hash, item.source_hash);
  EXPECT_EQ(row->context_json, document_context_json(*first));
  EXPECT_GE(row->created_at, before);

  // The item and the file are the same as before, so this call must return an equal context while
  // the build count stays at 1.
  const auto second = prepare_document_context(lock(), item, counted());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(builds_, 1);

  // The cached context goes with its file.
  exec(fmt::format("DELETE FROM files WHERE id = {}", item.file_id));
  EXPECT_EQ(count("file_doc_contexts"), 0);
}

TEST_F(DocumentContextCacheTest, RefusesWhatDoesNotResolveToARegularFileInsideTheRoot) {
  const fs::path outside = dir_.path() / "outside";
  // "rootbase" begins with "root", so comparing the paths as plain strings would count its files
  // as inside the root. The comparison has to respect whole path components.
  const fs::path sibling = fs::weakly_canonical(dir_.path()) / "rootbase";
  fs::create_directories(outside);
  fs::create_directories(sibling);
  write(outside / "secret.txt", kBody);
  write(sibling / "a.txt", kBody);
  fs::create_symlink(outside / "secret.txt", root() / "link.txt");
  // Opening a FIFO to read normally waits for a writer, so a build that got as far as opening this
  // one could hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((root() / "x.txt").c_str(), 0600), 0);
  fs::create_directory(root() / "folder.txt");

  struct Case {
    std::string name;
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a link inside the root to a file outside", root() / "link.txt", std::string(kDocumentLeftRoot)},
      {"a folder whose name starts with the root's", sibling / "a.txt", std::string(kDocumentLeftRoot)},
      {"a FIFO named like a document", root() / "x.txt", std::string(kDocumentLeftRoot)},
      {"a folder named like a document", root() / "folder.txt", std::string(kDocumentLeftRoot)},
      {"a file that is gone", root() / "gone.txt", "cannot resolve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DocMetaWorkItem item = add_row(c.path);
    const auto result = prepare_document_context(lock(), item, counted());
    // Compares just the start of the message, as long as the expected text. For the file that is
    // gone this leaves the rest of the message open.
    EXPECT_EQ(error_of(result).substr(0, c.error.size()), c.error);
    EXPECT_FALSE(cached_row(item.file_id));
  }
  EXPECT_EQ(builds_, 0);
}

TEST_F(DocumentContextCacheTest, RefusesADocumentThatChangedSinceTheScanBeforeReadingTheCache) {
  struct Case {
    std::string name;
    std::function<void(DocMetaWorkItem&)> change;
  };
  // Each change breaks one link between the item and the present state. The first three concern
  // the snapshot, missing or no longer matching the file. In the last two the file is untouched,
  // but the indexed body is different or gone, so the item's source hash can no longer be
  // confirmed.
  const std::vector<Case> cases = {
      {"no snapshot", [](DocMetaWorkItem& item) { item.snapshot.reset(); }},
      {"modified a nanosecond later, same size",
       [](DocMetaWorkItem& item) { fs::last_write_time(item.path, fs::last_write_time(item.path) + 1ns); }},
      {"another size", [](DocMetaWorkItem& item) { write(item.path, std::string(kBody) + "!"); }},
      {"another indexed body",
       [this](DocMetaWorkItem& item) {
         exec(fmt::format("UPDATE files_ext SET body = 'other' WHERE file_id = {}", item.file_id));
       }},
      {"its row is gone",
       [this](DocMetaWorkItem& item) { exec(fmt::format("DELETE FROM files_ext WHERE file_id = {}", item.file_id)); }},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DocMetaWorkItem item = add_document(fmt::format("doc{}.log", index++));
    // A row under the item's own hash: served if the cache were read first.
    put_row(item.file_id, item.source_hash, document_context_json(context_from_text(kBody)));
    // Taken before the change and compared after the refusal, so the hash, the JSON and the
    // creation time must all be left alone.
    const auto row = cached_row(item.file_id);
    c.change(item);
    EXPECT_EQ(error_of(prepare_document_context(lock(), item, counted())), kDocumentChangedBeforeContext);
    EXPECT_EQ(cached_row(item.file_id), row);
  }
  EXPECT_EQ(builds_, 0);
}

TEST_F(DocumentContextCacheTest, RebuildsAndOverwritesRowsThatCannotServe) {
  struct Case {
    std::string name;
    bool same_hash;
    std::string json;
  };
  // Made from a text other than kBody, so if such a row were served its context would not equal
  // the expected one.
  DocumentContext valid = context_from_text("An older text of the document.");
  std::string without_tokens = document_context_json(valid);
  // Erases from the comma before "tokens" to the end of the text, closing brace included, and the
  // next line puts the brace back. The result is well-formed JSON that lacks one field, which
  // works as long as "tokens" is written last.
  without_tokens.erase(without_tokens.find(",\"tokens\""));
  without_tokens += "}";
  const std::vector<Case> cases = {
      {"a row of another source hash", false, document_context_json(valid)},
      {"a row without tokens", true, without_tokens},
      {"a row that is no JSON", true, "{"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DocMetaWorkItem item = add_document(fmt::format("doc{}.log", index++));
    // The row of another source hash holds a readable context, so its hash alone must rule it out.
    // The other two rows have the right hash, so it is their JSON that must force the rebuild.
    put_row(item.file_id, c.same_hash ? item.source_hash : std::string(64, 'a'), c.json);
    builds_ = 0;
    const auto result = prepare_document_context(lock(), item, counted());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(builds_, 1);
    EXPECT_EQ(*result, build_document_context(item.path, kBody));
    const auto row = cached_row(item.file_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->source_hash, item.source_hash);
    EXPECT_EQ(row->context_json, document_context_json(*result));
    // The row was put in with a creation time of 1, so a larger value shows that the time was
    // replaced along with the hash and the JSON.
    EXPECT_GT(row->created_at, 1);
  }
}

TEST_F(DocumentContextCacheTest, DropsAContextWhoseDocumentChangedDuringTheBuild) {
  const DocMetaWorkItem item = add_document("minutes.log");
  // The hash is not the item's, so this row cannot be served and the builder has to run. It also
  // gives the test something to lose if the dropped context were stored after all.
  put_row(item.file_id, std::string(64, 'b'), "{\"old\":true}");
  const auto row = cached_row(item.file_id);

  // Edits the file from inside the build, after the first check has passed and before the result
  // is stored. The context is still built from the old body and returned without error, so the
  // refusal must come from a second look at the file.
  const DocumentContextBuilder changing = [&](const fs::path& path, std::string_view body) {
    ++builds_;
    write(path, "Edited while its context was being prepared.");
    return build_document_context(path, body);
  };
  EXPECT_EQ(error_of(prepare_document_context(lock(), item, changing)), kDocumentChangedDuringContext);
  EXPECT_EQ(builds_, 1);
  EXPECT_EQ(cached_row(item.file_id), row);
}

TEST_F(DocumentContextCacheTest, PassesLockAndStoreFailuresOnWithoutBuilding) {
  const DocMetaWorkItem item = add_document("minutes.log");

  // A missing row is the store's "no rows" error, which prepare treats as
  // a miss; any other store failure is no miss.
  const auto missing = cached_document_context(store().connection, item.file_id, item.source_hash);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sqlite_code(), store::StoreError::kNoRowCode);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");

  // Without its table the cache lookup fails with an error other than "no rows". Treating that as
  // a miss would lead to a build, which the count of zero rules out.
  exec("DROP TABLE file_doc_contexts");
  const auto dropped = prepare_document_context(lock(), item, counted());
  EXPECT_NE(error_of(dropped).find("no such table: file_doc_contexts"), std::string::npos) << error_of(dropped);
  EXPECT_EQ(builds_, 0);

  // The guard is destroyed while the exception unwinds, which marks the mutex as poisoned. The
  // exception is caught here because only the mark it leaves matters.
  try {
    auto guard = shared_->lock();
    throw std::runtime_error("a task failed while holding the store");
  } catch (const std::runtime_error&) {
  }
  // The cache table is still missing, so getting the lock's message here also shows that the lock
  // failure is reported before the store is queried.
  EXPECT_EQ(error_of(prepare_document_context(lock(), item, counted())), common::kPoisonedLockMessage);
  EXPECT_EQ(builds_, 0);
}

}  // namespace
}  // namespace tarvo::search
