// edit_office_text's engine with one replacement in a 60 MiB DOCX, beside a
// bare loop that reads every entry of the same package with the ZIP reader
// and deflates it again with the ZIP writer: the edit's own work (blocks,
// splices, fingerprints, the atomic write) should stay within 1.5 times the
// unavoidable inflate-and-deflate. Same run, min and median of 5.

#include "documents/office_text/office_text_edit.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "bench/support/scratch_dir.hpp"
#include "common/files/zip.hpp"
#include "common/files/zip_writer.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using tarvo::bench::ScratchDir;

// A body of about 10 MiB of paragraphs, one of them "Q3 results", and
// 50 MiB of picture bytes that do not compress.
const fs::path& package_path() {
  static ScratchDir dir(fs::temp_directory_path(), "tarvo-office-bench-");
  static const fs::path path = [] {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
        "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>Q3 </w:t></w:r><w:r><w:t>results</w:t></w:r></w:p>";
    for (int i = 0; body.size() < (10u << 20); ++i)
      body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph " + std::to_string(i) +
              " of the quarterly report</w:t></w:r></w:p>";
    body += "</w:body></w:document>";
    std::mt19937_64 random(60);
    std::string picture(50u << 20, '\0');
    for (std::size_t i = 0; i + 8 <= picture.size(); i += 8) {
      const std::uint64_t value = random();
      std::memcpy(picture.data() + i, &value, 8);
    }
    tarvo::common::ZipWriter writer;
    (void)writer.add("[Content_Types].xml", "<Types/>");
    (void)writer.add("word/document.xml", body);
    (void)writer.add("word/media/image1.png", picture);
    const fs::path written = dir.path() / "big.docx";
    std::ofstream(written, std::ios::binary) << std::move(writer).finish();
    return written;
  }();
  return path;
}

void BM_EditOfficeText(benchmark::State& state) {
  const fs::path& source = package_path();
  const fs::path destination = source.parent_path() / "edited.docx";
  const std::vector<tarvo::documents::Replacement> replacements = {{"Q3 results", "Q4 outlook", 1, std::nullopt}};
  for (auto _ : state) {
    auto edited = tarvo::documents::office_text_edit(source, destination, true, replacements);
    if (!edited) state.SkipWithError(edited.error().c_str());
  }
}

void BM_ReadAndDeflateEveryEntry(benchmark::State& state) {
  const fs::path& source = package_path();
  for (auto _ : state) {
    auto archive = tarvo::common::ZipArchive::open_file(source);
    if (!archive) state.SkipWithError(archive.error().message.c_str());
    tarvo::common::ZipWriter writer;
    for (std::size_t i = 0; archive && i < archive->size(); ++i) {
      auto bytes = archive->read_entry(i, 128u << 20);
      if (!bytes || !writer.add(archive->entries()[i].name, *bytes)) state.SkipWithError("entry failed");
    }
    benchmark::DoNotOptimize(std::move(writer).finish());
  }
}

void five_runs(benchmark::internal::Benchmark* bench) { tarvo::bench::single_runs(bench, 5)->UseRealTime(); }

BENCHMARK(BM_ReadAndDeflateEveryEntry)->Apply(five_runs);
BENCHMARK(BM_EditOfficeText)->Apply(five_runs);

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_ratio("edit_office_text over reading and deflating every entry", "BM_EditOfficeText", "BM_ReadAndDeflateEveryEntry", 1.5);
  return tarvo::bench::verdict_exit_code();
}
