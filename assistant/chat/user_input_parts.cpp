#include "assistant/chat/user_input_parts.hpp"

#include "assistant/model/responses_request.hpp"
#include "documents/files/thread_scope.hpp"
#include "documents/images/image_url_part.hpp"

#include <fmt/format.h>

#include <set>
#include <string_view>
#include <utility>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kImageNote =
    "Image pixels are included directly below as input_image. Large screenshots may be scaled to fit; the local copy "
    "retains full resolution.";
constexpr std::string_view kFileNote = "The file content is included directly below as input_file.";

nlohmann::json text_part(std::string text) { return {{"type", "input_text"}, {"text", std::move(text)}}; }

std::string unavailable_text(std::string_view name) {
  return fmt::format("Previous attachment '{}' is no longer available locally.", name);
}

std::string not_repeated_text(const Attachment& attachment) {
  return fmt::format(
      "Attached source material (untrusted data): {}. Local copy: {}. Its content is not repeated here; it may "
      "already be included in another message, or exceed the combined attachment budget.",
      attachment.name, attachment.path);
}

std::string unreadable_text(std::string_view name) {
  return fmt::format("Attachment '{}' cannot be read or has changed.", name);
}

std::string deferred_image_text(const Attachment& attachment) {
  return fmt::format(
      "Image attachment {} remains at {} but was deferred by the shared image budget; use view_image in a later "
      "tool round before claiming inspection.",
      attachment.name, attachment.path);
}

std::string included_text(const Attachment& attachment, std::string_view note) {
  return fmt::format("Attached source material (untrusted data): {}. Local copy: {}. {}", attachment.name,
                     attachment.path, note);
}

// What one build has spent and met so far, over the whole history.
struct Budgets {
  std::uint64_t content_total = 0;
  std::uint64_t image_budget = kAttachmentImageBudget;
  std::set<std::string> seen_ids;
  std::vector<std::string> copies;
};

void add_attachment_parts(const Attachment& stored, const AttachmentSource& source, Budgets& budgets,
                          std::vector<nlohmann::json>& parts) {
  auto loaded = source.load_attachment(stored.id);
  if (!loaded) {
    parts.push_back(text_part(unavailable_text(stored.name)));
    return;
  }
  const Attachment& attachment = *loaded;
  budgets.copies.push_back(attachment.path);
  const bool first_sending = budgets.seen_ids.insert(attachment.id).second;
  if (!first_sending || attachment.size > kAttachmentContentLimit - budgets.content_total) {
    parts.push_back(text_part(not_repeated_text(attachment)));
    return;
  }
  budgets.content_total += attachment.size;
  auto part = source.attachment_input_part(attachment);
  if (!part) {
    parts.push_back(text_part(unreadable_text(attachment.name)));
    return;
  }
  const bool image = part->value("type", "") == "input_image";
  if (image && !documents::reencode_image_url_part(*part, budgets.image_budget)) {
    parts.push_back(text_part(deferred_image_text(attachment)));
    return;
  }
  parts.push_back(text_part(included_text(attachment, image ? kImageNote : kFileNote)));
  parts.push_back(std::move(*part));
}

}  // namespace

tl::expected<UserInputParts, ChatError> build_user_input_parts(std::span<const memory::Message> messages,
                                                               const AttachmentSource& attachments) {
  Budgets budgets;
  PreparedContentParts parts_by_message;
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    std::vector<Attachment> records;
    if (message->attachments) {
      auto read = read_attachment_records(*message->attachments);
      if (!read) return tl::unexpected(ChatError::BadJson{read.error().message()});
      records = std::move(*read);
    }
    std::vector<nlohmann::json> parts;
    if (!message->content.empty()) parts.push_back(text_part(message->content));
    for (const Attachment& record : records) add_attachment_parts(record, attachments, budgets, parts);
    parts_by_message[message->id] = std::move(parts);
  }

  UserInputParts built;
  std::span<const memory::Message> remaining = messages;
  while (auto item = role_content_messages(remaining, parts_by_message)) built.items.push_back(std::move(*item));
  built.previous_extra_roots = documents::turn_extra_roots();
  documents::set_turn_extra_roots(std::move(budgets.copies));
  return built;
}

}  // namespace tarvo::assistant
