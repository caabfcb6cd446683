#pragma once

// The statement groups that create `tarvo.db`'s schema. They are a file
// format: every name, type, default, constraint, index and trigger is fixed,
// and each group is safe to run again over a database it already shaped.
// `migrate_store` runs them in its fixed order.

#include <string_view>

namespace tarvo::store::schema {

// Tables, indexes, full-text tables and triggers that exist from the first
// version on, each created only when missing.
extern const std::string_view kSchemaSql;

// The final form of document_nodes_au: the node index is touched only when a
// searchable column really changed. Runs once, inside its own transaction.
extern const std::string_view kGraphTriggerMigrationSql;
inline constexpr std::string_view kGraphTriggerMigrationKey = "document_graph_fts_content_only_v1";

// Feature switches out of preference memory, episode back-fills, the episode
// indexes and full-text table, the audit trigger and its one-time back-fill.
extern const std::string_view kMemoryGroupSql;
inline constexpr std::string_view kAuditBackfillKey = "memory_audit_backfill_v1";

// Conversation revisions and the messages they show.
extern const std::string_view kRevisionsGroupSql;

// Learned facts, their full-text table, learning jobs and forgotten topics,
// with an interim memory_observations view that the supersession group
// replaces.
extern const std::string_view kFactsGroupSql;

// Supersessions and the three views recreated on every run.
extern const std::string_view kSupersessionGroupSql;

extern const std::string_view kWidgetsGroupSql;

// PDFs indexed while PDFs gave no text of their own hold only their name and
// no fingerprint; an mtime of -1 makes the next scan read them again. Runs
// once per database: the app_settings marker below records that it ran.
extern const std::string_view kPdfRescanSql;
inline constexpr std::string_view kPdfRescanKey = "files.pdf_text_rescan";

// Rows written before the store kept modification times to the nanosecond
// were told unchanged by their size and second alone, so a file changed in
// the second it was read kept the body read before the change. A row whose
// file changed within a day before it was written (longer than any scan
// takes from reading a file to writing its row) is read again by the next
// scan; its fingerprint, taken after the contents were read, goes with it.
// Runs once.
extern const std::string_view kReadAgainSql;
inline constexpr std::string_view kReadAgainKey = "files_read_again_v1";

// The two full-text indexes a scan writes merge sixteen segments of a level
// into one, FTS5's largest setting, rather than four. A scan adds a segment
// to each at every write batch, and FTS5 pays for each level of merging by
// writing the batch's pages once more: with four to a level a first index of
// 100,000 small files wrote 66,000 index pages for the 17,000 it kept, with
// sixteen about 39,000. The merges stay incremental: a level is merged whole
// at once only from 64 segments on, not at FTS5's default of 16, where every
// merge would have run in one go and the writer's savepoint journal (kept in
// memory) would have held the old pages of the whole level; at 16 the first
// index of a million files peaked at 209 MB, at 64 at 127 MB. A search reads
// up to fifteen segments a level instead of three; common terms, whose lists
// are long, cost about the same. Runs once.
extern const std::string_view kFullTextMergeSql;
inline constexpr std::string_view kFullTextMergeKey = "full_text_merge_sixteen_v1";

}  // namespace tarvo::store::schema
