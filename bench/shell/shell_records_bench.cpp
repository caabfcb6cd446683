// What the runner does before every sandboxed command to learn whether
// setup is current and which password to log on with: load_sandbox_credentials
// and is_sandbox_setup_complete on current files made here, beside the bare
// work they cannot avoid: one plain read of each of the two files and one
// AES-256-GCM open of a sealed password of the same size through OpenSSL.
// Each repetition times a batch of calls; 20 repetitions, min and median.

#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "common/text/base64.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/secret_box/secret_box.hpp"
#include "shell-runtime/setup_records/sandbox_credentials.hpp"
#include "shell-runtime/setup_records/setup_marker_record.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

// Writes current setup records and one sealed password into a scratch folder, then times two loops
// over them and judges the ratio of their times against a limit of 2. main owns the Files value
// and publishes it through a global pointer, because the registered benchmark functions receive
// nothing but their State. prepare has to succeed before that: it sets the credential store, seals
// the passwords, writes both records and seals the bare side's copy. Both loops take their own
// clock readings, so a reported time covers a batch of 200 calls, not one.
constexpr int kCallsPerRepetition = 200;

struct Files {
  fs::path home;
  // The bare side's own key and sealed bytes: nonce, cipher text, tag.
  unsigned char key[32];
  std::string sealed;
};

// Points at a local of main, set after prepare succeeds and before the benchmarks run; they
// dereference it without a check.
Files* files = nullptr;

std::string read_whole(const fs::path& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[4096];
  // read gives 0 at the end of the file and -1 on an error, and both end the loop. A file that
  // cannot be opened yields an empty string.
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return bytes;
}

std::string gcm_open(const unsigned char* key, const std::string& sealed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  // The 24-byte password seals to 12 + 24 + 16 = 52 bytes, so body is 52 - 12 - 16 = 24. Input
  // under 28 bytes would make it negative, so pass only what gcm_seal returned.
  const int body = static_cast<int>(sealed.size()) - 12 - 16;
  std::string plain(static_cast<std::size_t>(body), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int length = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, bytes);
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &length, bytes + 12, body);
  // The tag has to be set before the final call, which is where GCM compares it.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(bytes + 12 + body));
  // GCM's final call adds no plain text; its result is the verdict on the tag. Until it returns 1,
  // the bytes in plain are unverified.
  const bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + length, &length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? plain : std::string();
}

std::string gcm_seal(const unsigned char* key, const std::string& plain) {
  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  std::string out(reinterpret_cast<const char*>(nonce), sizeof nonce);
  std::string cipher(plain.size(), '\0');
  unsigned char tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int length = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &length,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  // The final call writes no bytes in GCM, so tag merely serves as a valid output pointer here;
  // the next line fills it with the real tag, which exists only after this call.
  EVP_EncryptFinal_ex(ctx, tag, &length);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  return out + cipher + std::string(reinterpret_cast<const char*>(tag), sizeof tag);
}

void BM_LoadCredentialsAndCompleteness(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerRepetition; ++i) {
      auto credentials = shell_runtime::load_sandbox_credentials(false, files->home);
      // Both layers of the result must hold a value. SkipWithError does not leave the function, so
      // the rest of the batch still runs.
      if (!credentials || !*credentials) state.SkipWithError("no credentials");
      benchmark::DoNotOptimize(shell_runtime::is_sandbox_setup_complete(files->home));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_BareReadsAndOneOpen(benchmark::State& state) {
  // Both paths are built before the clock starts, which keeps path building out of the bare
  // figure.
  const fs::path marker = shell_runtime::setup_marker_path(files->home);
  const fs::path users = shell_runtime::sandbox_users_file_path(files->home);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerRepetition; ++i) {
      benchmark::DoNotOptimize(read_whole(marker));
      benchmark::DoNotOptimize(read_whole(users));
      if (gcm_open(files->key, files->sealed).empty()) state.SkipWithError("the bare open failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// UseManualTime makes the library take the value given to SetIterationTime instead of its own
// clock.
BENCHMARK(BM_LoadCredentialsAndCompleteness)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 20)->UseManualTime();
});
BENCHMARK(BM_BareReadsAndOneOpen)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 20)->UseManualTime();
});

bool prepare(Files& made, const fs::path& scratch) {
  made.home = scratch / "parvi";
  fs::create_directories(made.home / ".sandbox");
  fs::create_directories(made.home / ".sandbox-secrets");
  platform::set_credential_store(platform::make_file_credential_store(scratch / "credentials"));
  const std::string password = "Ab3!xyzXYZ0123456789-_=+";
  auto offline = platform::seal_secret(password);
  auto online = platform::seal_secret(password);
  if (!offline || !online) return false;
  // The temporary stream is destroyed at the end of this statement, so the marker is flushed and
  // closed before anything reads it.
  std::ofstream(shell_runtime::setup_marker_path(made.home))
      << R"({"version":1002,"offline_username":"TarvoShellOffline","online_username":"TarvoShellOnline",)"
      << R"("created_at":"2026-01-01T00:00:00Z","proxy_ports":[8080,3128],"allow_local_binding":false})";
  std::ofstream(shell_runtime::sandbox_users_file_path(made.home)) << shell_runtime::sandbox_users_file_json(
      {1002, {"TarvoShellOffline", common::base64_encode(*offline)}, {"TarvoShellOnline", common::base64_encode(*online)}});
  RAND_bytes(made.key, sizeof made.key);
  made.sealed = gcm_seal(made.key, password);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::ScratchDir scratch(TARVO_BENCH_SCRATCH_DIR, "shell-records-");
  Files made;
  if (!prepare(made, scratch.path())) {
    std::fprintf(stderr, "shell_records_bench: the records could not be made\n");
    return 1;
  }
  files = &made;
  benchmark::Initialize(&argc, argv);
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  times.judge_ratio("credential load and check over bare reads and one open", "BM_LoadCredentialsAndCompleteness", "BM_BareReadsAndOneOpen", 2);
  benchmark::Shutdown();
  // Cleared while scratch still exists, since the store was built on a path inside it.
  platform::set_credential_store(nullptr);
  return tarvo::bench::verdict_exit_code();
}
