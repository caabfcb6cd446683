#pragma once

// The chat attachment store as the commands reach it: the assistant's store,
// and the screenshot import, which hands over the captured bytes as the
// capture gives them.

#include "assistant/attachments/attachment_normalise.hpp"
#include "assistant/attachments/attachment_store.hpp"
#include "desktop/commands/records.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::desktop {

using assistant::kAcceptedAttachmentExtensions;

// Stores `bytes` made by the program itself (a screenshot) as `name`.
tl::expected<Attachment, std::string> import_attachment_bytes(std::string_view name,
                                                              std::span<const std::uint8_t> bytes);

}  // namespace tarvo::desktop
