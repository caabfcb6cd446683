/*
 * Writes one attachment as JSON text, compares it byte for byte, and reads that same text back.
 */
#include "assistant/records/attachment_record.hpp"

#include "common/json/json_writer.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarvo::assistant;

// What the attachment store writes as `metadata.json`, and reads back.
TEST(AttachmentMetadata, IsOneCompactLineInDeclaredOrder) {
  // The values are picked to be awkward: the name holds quotes that need escaping, and the size is
  // 2^64 - 1, which neither a signed 64-bit integer nor a double holds exactly.
  const Attachment attachment{.id = "att-1",
                              .name = "Q3 \"final\".pdf",
                              .path = "/home/ana/.local/share/tarvo/attachments/att-1/Q3.pdf",
                              .mime = "application/pdf",
                              .size = 18446744073709551615u};
  const std::string text = tarvo::common::write_json(attachment_json(attachment));
  EXPECT_EQ(text,
            R"({"id":"att-1","name":"Q3 \"final\".pdf","path":"/home/ana/.local/share/tarvo/attachments/att-1/Q3.pdf",)"
            R"("mime":"application/pdf","size":18446744073709551615})");
  const auto read = read_attachment_metadata(text);
  ASSERT_TRUE(read) << read.error().message();
  // Both sides are compared through their JSON form, which covers the five written fields.
  EXPECT_EQ(attachment_json(*read), attachment_json(attachment));
}

}  // namespace
