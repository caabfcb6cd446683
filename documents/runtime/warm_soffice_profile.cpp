// One kept profile behind one mutex; the lease holds the lock for as long
// as its conversion runs.

#include "documents/runtime/warm_soffice_profile.hpp"

namespace tarvo::documents {
namespace {

struct KeptProfile {
  std::mutex lent;
  std::optional<SofficeProfile> profile;
};

KeptProfile& kept_profile() {
  // removed with its folder when the program ends
  static KeptProfile kept;
  return kept;
}

}  // namespace

SofficeProfileLease::~SofficeProfileLease() {
  if (kept_ != nullptr && spoiled_ && lock_.owns_lock()) kept_profile().profile.reset();
}

tl::expected<SofficeProfileLease, std::string> lease_soffice_profile() {
  KeptProfile& kept = kept_profile();
  SofficeProfileLease lease;
  std::unique_lock lock(kept.lent, std::try_to_lock);
  if (!lock.owns_lock()) {
    auto own = make_soffice_profile();
    if (!own) return tl::unexpected(own.error());
    lease.own_.emplace(std::move(*own));
    return lease;
  }
  if (!kept.profile) {
    auto made = make_soffice_profile();
    if (!made) return tl::unexpected(made.error());
    kept.profile.emplace(std::move(*made));
  }
  lease.kept_ = &*kept.profile;
  lease.lock_ = std::move(lock);
  return lease;
}

}  // namespace tarvo::documents
