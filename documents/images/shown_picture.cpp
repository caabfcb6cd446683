// One decode of a picture shared by the roads that show it; see
// shown_picture.hpp.

#include "documents/images/shown_picture.hpp"

#include "common/crypto/sha256.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/image_box_fit.hpp"
#include "documents/images/image_scale.hpp"
#include "documents/images/picture_memory.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <utility>

namespace tarvo::documents {
namespace {

using Shown = tl::expected<std::shared_ptr<const ShownPicture>, std::string>;

// Refusals are kept as well as pictures; they hold no pixels, so their
// number has a bound of its own.
constexpr std::size_t kMostKept = 64;
// How often a call waiting on another thread's decode looks at its own stop.
constexpr std::chrono::milliseconds kStopLook{20};

struct Kept {
  std::shared_future<Shown> shown;
  uint64_t bytes = 0;
  uint64_t used = 0;
  bool done = false;
};

struct KeptPictures {
  std::mutex mutex;
  std::map<common::Sha256Digest, Kept> entries;
  uint64_t bytes = 0;
  uint64_t uses = 0;
};

KeptPictures& kept_pictures() {
  static KeptPictures kept;
  return kept;
}

// A failure of the moment rather than of the file.
bool passing(const Shown& shown) {
  if (shown) return false;
  const std::string& text = shown.error();
  return text == kPictureMemorySpent || text == kDecodeStopped || text.starts_with(kDecodeTookTooLong);
}

ImageSize shown_size(uint32_t width, uint32_t height) {
  if (width <= kShownPictureSide && height <= kShownPictureSide) return {width, height};
  return fit_into_box(width, height, kShownPictureSide, kShownPictureSide);
}

Shown decode_shown(std::string_view bytes) {
  auto picture = std::make_shared<ShownPicture>();
  const TargetSize fit = [&](uint32_t width, uint32_t height) {
    picture->full_width = width;
    picture->full_height = height;
    const ImageSize size = shown_size(width, height);
    return std::pair{size.width, size.height};
  };
  auto decoded = decode_rgba_image_holding(bytes, fit);
  if (!decoded) return tl::unexpected(std::move(decoded).error());
  if (picture->full_width == 0) {
    picture->full_width = decoded->width;
    picture->full_height = decoded->height;
  }
  if (decoded->width == 0 || decoded->height == 0 || picture->full_width == 0 || picture->full_height == 0) {
    picture->image = std::move(*decoded);
  } else {
    const ImageSize size = shown_size(picture->full_width, picture->full_height);
    picture->image = decoded->width == size.width && decoded->height == size.height
                         ? std::move(*decoded)
                         : scale_rgba_image(*decoded, size.width, size.height);
  }
  // What is kept has a bound of its own; the pictures being decoded keep
  // the whole of the shared budget.
  picture->image.held_memory.reset();
  return std::shared_ptr<const ShownPicture>(std::move(picture));
}

// With the lock held: the least lately used finished entries go until what
// is kept is within its bounds.
void keep_within_bounds(KeptPictures& kept) {
  while (kept.bytes > kShownPicturesKept || kept.entries.size() > kMostKept) {
    auto oldest = kept.entries.end();
    for (auto at = kept.entries.begin(); at != kept.entries.end(); ++at) {
      if (at->second.done && (oldest == kept.entries.end() || at->second.used < oldest->second.used)) oldest = at;
    }
    if (oldest == kept.entries.end()) return;
    kept.bytes -= oldest->second.bytes;
    kept.entries.erase(oldest);
  }
}

// Decodes for every caller of the same bytes; the entry is settled before
// the waiting callers wake, so none of them finds it still open.
Shown decode_for_all(KeptPictures& kept, const common::Sha256Digest& key, std::string_view bytes,
                     std::promise<Shown>& promise) {
  Shown shown;
  try {
    shown = decode_shown(bytes);
  } catch (...) {
    {
      const std::lock_guard lock(kept.mutex);
      kept.entries.erase(key);
    }
    promise.set_exception(std::current_exception());
    throw;
  }
  {
    const std::lock_guard lock(kept.mutex);
    const auto entry = kept.entries.find(key);
    if (passing(shown)) {
      kept.entries.erase(entry);
    } else {
      entry->second.done = true;
      entry->second.bytes = shown ? (*shown)->image.pixels.size() : 0;
      kept.bytes += entry->second.bytes;
      keep_within_bounds(kept);
    }
  }
  promise.set_value(shown);
  return shown;
}

}  // namespace

tl::expected<std::shared_ptr<const ShownPicture>, std::string> shown_picture(std::string_view bytes) {
  KeptPictures& kept = kept_pictures();
  const common::Sha256Digest key = common::sha256(bytes);
  while (true) {
    std::promise<Shown> promise;
    std::shared_future<Shown> shown;
    bool ours = false;
    {
      const std::lock_guard lock(kept.mutex);
      auto [entry, added] = kept.entries.try_emplace(key);
      entry->second.used = ++kept.uses;
      if (added) {
        entry->second.shown = promise.get_future().share();
        ours = true;
      }
      shown = entry->second.shown;
    }
    if (ours) return decode_for_all(kept, key, bytes, promise);
    while (shown.wait_for(kStopLook) != std::future_status::ready) {
      if (decode_stop_requested()) return tl::unexpected(std::string(kDecodeStopped));
    }
    Shown result = shown.get();
    // Another caller's decode met a failure of its own moment (its Stop,
    // its deadline): this caller decodes for itself.
    if (!passing(result)) return result;
  }
}

tl::expected<RgbaImage, std::string> shown_picture_at(std::string_view bytes, const TargetSize& target) {
  auto shown = shown_picture(bytes);
  if (!shown) return tl::unexpected(std::move(shown).error());
  const ShownPicture& picture = **shown;
  if (picture.image.width == 0 || picture.image.height == 0) return picture.image;
  const auto [width, height] = target(picture.full_width, picture.full_height);
  return scale_rgba_image(picture.image, width, height);
}

}  // namespace tarvo::documents
