#include "assistant/records/attachment_record.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace tarvo::assistant;

TEST(AttachmentMetadata, IsOneCompactLineInDeclaredOrder) {
  const Attachment attachment{.id = "att-1",
                              .name = "Q3 \"final\".pdf",
                              .path = "/home/ana/.local/share/tarvo/attachments/att-1/Q3.pdf",
                              .mime = "application/pdf",
                              .size = 18446744073709551615u};
  std::ostringstream out;
  ASSERT_TRUE(write_attachment_metadata(attachment, out));
  EXPECT_EQ(out.str(),
            R"({"id":"att-1","name":"Q3 \"final\".pdf","path":"/home/ana/.local/share/tarvo/attachments/att-1/Q3.pdf",)"
            R"("mime":"application/pdf","size":18446744073709551615})");

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(write_attachment_metadata(attachment, broken));
}

}  // namespace
