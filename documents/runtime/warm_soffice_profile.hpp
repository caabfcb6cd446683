#pragma once

// The LibreOffice profile the session keeps warm: made on first use in a
// private folder and lent to one conversion at a time, so every conversion
// after the first skips building a profile. A conversion that finds it lent
// out gets a fresh profile of its own instead of waiting, and a run that
// ended badly spoils it (the next lease makes a new one).

#include "documents/runtime/soffice_command.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace tarvo::documents {

class SofficeProfileLease {
 public:
  const SofficeProfile& profile() const { return kept_ != nullptr ? *kept_ : *own_; }
  // The profile may be left broken (a killed or failed run): it is dropped
  // when the lease ends.
  void spoil() { spoiled_ = true; }

  SofficeProfileLease(SofficeProfileLease&&) noexcept = default;
  SofficeProfileLease& operator=(SofficeProfileLease&&) noexcept = default;
  ~SofficeProfileLease();

 private:
  friend tl::expected<SofficeProfileLease, std::string> lease_soffice_profile();
  SofficeProfileLease() = default;

  std::unique_lock<std::mutex> lock_;
  SofficeProfile* kept_ = nullptr;
  std::optional<SofficeProfile> own_;
  bool spoiled_ = false;
};

tl::expected<SofficeProfileLease, std::string> lease_soffice_profile();

}  // namespace tarvo::documents
