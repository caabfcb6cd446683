/*
 * Words the failures met while loading extra CA certificates or building a client with them. The
 * variant's alternative selects the sentence in message(), the field dump in debug() and the link
 * in cause(). The underlying error is a shared pointer that may be null, and the small helpers
 * turn that case into fixed text, so the formatting code needs no checks of its own.
 */
#include "http-client/errors/custom_ca_error.hpp"

#include "common/text/quoted_text.hpp"

#include <fmt/format.h>

namespace tarvo::http_client {
namespace {

// Joins the lambdas of a visit into one callable; overload resolution on the alternative's type
// selects the one that runs.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::string path_text(const std::filesystem::path& path) { return path.string(); }
std::string quoted_path(const std::filesystem::path& path) { return common::quoted_text(path.string()); }
// A null source becomes an empty string here and "None" in debug_of, so neither form dereferences
// it.
std::string text_of(const CustomCaError::Source& source) { return source ? source->message() : std::string(); }
std::string debug_of(const CustomCaError::Source& source) { return source ? source->debug() : "None"; }

}  // namespace

// The source's message is written into the sentence although cause() returns the same source, so a
// caller that prints the message and then the chain shows that text twice. Paths and variable
// names appear raw here and quoted in debug().
std::string CustomCaError::message() const {
  return std::visit(
      Overload{
          [](const ReadCaFile& e) {
            return fmt::format("Failed to read CA certificate file {} selected by {}: {}. {}", path_text(e.path),
                               e.source_env, text_of(e.source), kCaOverrideHint);
          },
          [](const InvalidCaFile& e) {
            return fmt::format("Failed to load CA certificates from {} selected by {}: {}. {}", path_text(e.path),
                               e.source_env, e.detail, kCaOverrideHint);
          },
          [](const RegisterCertificate& e) {
            // The index is printed exactly as stored, so whoever fills certificate_index decides
            // whether counting starts at 0 or 1.
            return fmt::format("Failed to parse certificate #{} from {} selected by {}: {}. {}", e.certificate_index,
                               path_text(e.path), e.source_env, text_of(e.source), kCaOverrideHint);
          },
          [](const BuildClientWithCustomCa& e) {
            // The two client build failures end with the source's text and carry no
            // kCaOverrideHint.
            return fmt::format("Failed to build HTTP client while using CA bundle from {} ({}): {}", e.source_env,
                               path_text(e.path), text_of(e.source));
          },
          [](const BuildClientWithSystemRoots& e) {
            return fmt::format("Failed to build HTTP client while using system root certificates: {}",
                               text_of(e.source));
          },
          [](const RegisterVeloraCertificate& e) {
            return fmt::format("Failed to register certificate #{} from {} selected by {} in velora root store: {}. {}",
                               e.certificate_index, path_text(e.path), e.source_env, text_of(e.source),
                               kCaOverrideHint);
          },
      },
      variant_);
}

std::string CustomCaError::debug() const {
  // The doubled braces are fmt's escape for literal ones. Free text goes through quoted_text,
  // which keeps it distinct from the surrounding field names.
  return std::visit(
      Overload{
          [](const ReadCaFile& e) {
            return fmt::format("ReadCaFile {{ source_env: {}, path: {}, source: {} }}",
                               common::quoted_text(e.source_env), quoted_path(e.path), debug_of(e.source));
          },
          [](const InvalidCaFile& e) {
            return fmt::format("InvalidCaFile {{ source_env: {}, path: {}, detail: {} }}",
                               common::quoted_text(e.source_env), quoted_path(e.path), common::quoted_text(e.detail));
          },
          [](const RegisterCertificate& e) {
            return fmt::format("RegisterCertificate {{ source_env: {}, path: {}, certificate_index: {}, source: {} }}",
                               common::quoted_text(e.source_env), quoted_path(e.path), e.certificate_index,
                               debug_of(e.source));
          },
          [](const BuildClientWithCustomCa& e) {
            return fmt::format("BuildClientWithCustomCa {{ source_env: {}, path: {}, source: {} }}",
                               common::quoted_text(e.source_env), quoted_path(e.path), debug_of(e.source));
          },
          [](const BuildClientWithSystemRoots& e) {
            return fmt::format("BuildClientWithSystemRoots({})", debug_of(e.source));
          },
          [](const RegisterVeloraCertificate& e) {
            return fmt::format(
                "RegisterVeloraCertificate {{ source_env: {}, path: {}, certificate_index: {}, source: {} }}",
                common::quoted_text(e.source_env), quoted_path(e.path), e.certificate_index, debug_of(e.source));
          },
      },
      variant_);
}

const ErrorObject* CustomCaError::cause() const {
  // InvalidCaFile has no source member, so it needs its own lambda: the generic one would not
  // compile for it. For the other alternatives the generic lambda is the only match, and a new
  // alternative with a source is covered without a change. A null source ends the chain.
  return std::visit(Overload{
                        [](const InvalidCaFile&) -> const ErrorObject* { return nullptr; },
                        [](const auto& e) -> const ErrorObject* { return e.source.get(); },
                    },
                    variant_);
}

}  // namespace tarvo::http_client
