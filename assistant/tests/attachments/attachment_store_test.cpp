// The attachment store on disk, under a local application-data folder of
// the test's own: imports (the same file twice, refusals that write
// nothing), the checks of a stored copy against its record, and the
// thumbnail cache.

#include "assistant/attachments/attachment_store.hpp"

#include "documents/images/image_decode.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "common/text/base64.hpp"
#include "common/crypto/sha256.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

// Reads the file byte for byte. A path that cannot be opened gives an empty string, not an error,
// so only a comparison with non-empty content notices a missing file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the file or cuts it to the given bytes. A symbolic link at `path` is followed, so the
// write lands in the link's target and the link itself stays.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A set, because directory iteration has no specified order. The iterator throws when the folder
// does not exist.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Redirects XDG_STATE_HOME into a temporary folder, so the imports of a test land under store()
// and tests share no stored attachments.
class AttachmentStoreTest : public ::testing::Test {
 protected:
  // The expected location, spelled out here instead of being asked of the store. Nothing here
  // creates it: the refusal test depends on it staying absent.
  fs::path store() const { return temp_ / "state" / "tarvo" / "chat-attachments"; }

  // For imports that have to succeed. ASSERT_* cannot be used in a function that returns a value,
  // so a failure is only recorded and the test carries on with an empty Attachment.
  Attachment imported(const std::string& name, const std::string& bytes) {
    auto attachment = import_attachment_bytes(name, bytes);
    EXPECT_TRUE(attachment) << attachment.error();
    return attachment.value_or(Attachment{});
  }

  tarvo::testing::TempDir temp_;
  // Has to follow temp_, whose path its initialiser uses. Members are built in declaration order
  // and destroyed in reverse, so the folder outlives this guard.
  tarvo::testing::ScopedEnv state_home_{"XDG_STATE_HOME", (temp_ / "state").string()};
};

TEST_F(AttachmentStoreTest, TheSameFileTwiceIsOneFolderAndOneRecord) {
  const std::string notes = "# Notes\nfirst line\n";
  write_file(temp_ / "notes.md", notes);
  auto first = import_attachment_file(temp_ / "notes.md");
  ASSERT_TRUE(first) << first.error();
  auto second = import_attachment_file(temp_ / "notes.md");
  ASSERT_TRUE(second) << second.error();

  // The id is the SHA-256 of the name, one NUL byte and the content. The NUL marks where the name
  // ends: without it, name "a" with content "bc" and name "ab" with content "c" would hash the
  // same bytes.
  const std::string id = common::sha256_hex(std::string("notes.md") + '\0' + notes);
  const Attachment expected{.id = id,
                            .name = "notes.md",
                            .path = (store() / id / "content.md").string(),
                            .mime = "text/plain",
                            .size = notes.size()};
  EXPECT_EQ(attachment_json(*first), attachment_json(expected));
  EXPECT_EQ(attachment_json(*second), attachment_json(expected));
  // Exact sets, not mere presence: the second import must leave neither a second folder nor a
  // stray working file behind.
  EXPECT_EQ(names_in(store()), (std::set<std::string>{id}));
  EXPECT_EQ(names_in(store() / id), (std::set<std::string>{"content.md", "metadata.json"}));
  EXPECT_EQ(read_file(store() / id / "content.md"), notes);
  // Compared as text, which pins the member order and the absence of white space and of a final
  // newline. The size is 8 bytes for the heading line plus 11 for the second, 19 in all.
  EXPECT_EQ(read_file(store() / id / "metadata.json"),
            R"({"id":")" + id + R"(","name":"notes.md","path":")" + expected.path +
                R"(","mime":"text/plain","size":19})");
  // The copies are private to the user.
  struct stat info {};
  ASSERT_EQ(::stat((store() / id / "content.md").c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((store() / id).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The same bytes under another name are another attachment.
  const Attachment renamed = imported("other.md", notes);
  // The name is part of the hashed text, so equal content does not merge the two. The first record
  // must still load unchanged after the second import.
  EXPECT_NE(renamed.id, id);
  EXPECT_EQ(names_in(store()).size(), 2u);
  auto loaded = load_attachment(id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(attachment_json(*loaded), attachment_json(expected));
}

// Each case gives an input with one thing wrong and expects the exact refusal text. All cases
// share one store location, which must not exist after any of them.
TEST_F(AttachmentStoreTest, RefusedImportsWriteNothing) {
  write_file(temp_ / "empty.txt", "");
  fs::create_directories(temp_ / "folder.txt");
  write_file(temp_ / "real.txt", "real");
  // The target is a regular, non-empty text file, so the link itself is the only ground for
  // refusal.
  fs::create_symlink(temp_ / "real.txt", temp_ / "link.txt");
  // A plain blocking open of a FIFO waits for a writer. An import that opened it before checking
  // its type would hang here instead of failing.
  ASSERT_EQ(::mkfifo((temp_ / "pipe.txt").c_str(), 0600), 0);
  // Sparse, so the test writes no 50 MB.
  write_file(temp_ / "huge.txt", "");
  // The first size that is refused; one byte less is accepted in AFileJustUnderTheCapIsStored.
  fs::resize_file(temp_ / "huge.txt", 50'000'000);
  write_file(temp_ / "photo.jpg", documents::testing::write_solid_png(2, 2, 0xFF0000FF));
  // A lone 0xE9 byte followed by a dot is not valid UTF-8. The file system has to accept arbitrary
  // bytes in names for this file to be created.
  const fs::path latin1_name = temp_ / "caf\xE9.txt";
  write_file(latin1_name, "text");

  struct Case {
    std::string label;
    std::function<tl::expected<Attachment, std::string>()> import;
    std::string error;
  };
  // The base64 lengths sit around the cap. 50,000,000 bytes encode to 66,666,668 characters; that
  // many without padding decode to 16,666,667 * 3 = 50,000,001 bytes, which the size check
  // refuses. 66,666,670 leaves two characters over after the groups of four. The 66,666,671
  // exclamation marks are not base64 at all, so getting the size error shows that length is tested
  // before decoding. In the long-name case the content is one valid byte, leaving 5 + 236 = 241
  // bytes of name as the only fault.
  const std::vector<Case> cases = {
      {"a folder", [&] { return import_attachment_file(temp_ / "folder.txt"); }, "Select a file, not a directory"},
      {"a link", [&] { return import_attachment_file(temp_ / "link.txt"); }, "Select a file, not a directory"},
      {"a FIFO", [&] { return import_attachment_file(temp_ / "pipe.txt"); }, "Select a file, not a directory"},
      {"a device", [&] { return import_attachment_file("/dev/null"); }, "Select a file, not a directory"},
      {"no file name", [&] { return import_attachment_file(temp_.path() / ""); }, "Invalid filename"},
      {"a parent component", [&] { return import_attachment_file(temp_ / ".."); }, "Invalid filename"},
      {"a name that is not UTF-8", [&] { return import_attachment_file(latin1_name); }, "Invalid filename"},
      {"a missing file", [&] { return import_attachment_file(temp_ / "gone.txt"); },
       "No such file or directory (os error 2)"},
      {"an empty file", [&] { return import_attachment_file(temp_ / "empty.txt"); },
       "Each attachment must be nonempty and smaller than 50 MB"},
      {"50,000,000 bytes", [&] { return import_attachment_file(temp_ / "huge.txt"); },
       "Each attachment must be nonempty and smaller than 50 MB"},
      {"a PNG named .jpg", [&] { return import_attachment_file(temp_ / "photo.jpg"); },
       "Image content does not match its file extension"},
      {"66,666,671 base64 characters",
       [] { return import_attachment_base64("a.txt", std::string(66'666'671, '!')); }, "Attachment exceeds 50 MB"},
      // Padded base64 comes in fours, so the longest text that is decoded
      // fails in the decoder.
      {"66,666,670 base64 characters are decoded",
       [] { return import_attachment_base64("a.txt", std::string(66'666'670, 'A')); }, "Invalid padding"},
      {"66,666,668 base64 characters decode to too many bytes",
       [] { return import_attachment_base64("a.txt", std::string(66'666'668, 'A')); },
       "Each attachment must be nonempty and smaller than 50 MB"},
      {"malformed base64", [] { return import_attachment_base64("a.txt", "abc"); }, "Invalid padding"},
      {"a 241-byte name", [] { return import_attachment_base64("a.txt" + std::string(236, 't'), "eA=="); },
       "Invalid attachment filename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto attachment = c.import();
    // Fatal, because error() may only be read when there is no value.
    ASSERT_FALSE(attachment);
    EXPECT_EQ(attachment.error(), c.error);
    // Checks the parent of the whole store, so even an empty folder counts as a write. Once one
    // case creates it the later ones fail too; the first label reported is the culprit.
    EXPECT_FALSE(fs::exists(temp_ / "state")) << "the refusal created the store";
  }
}

TEST_F(AttachmentStoreTest, AFileJustUnderTheCapIsStored) {
  write_file(temp_ / "big.txt", "");
  // Growing the file fills it with zero bytes, giving the largest accepted size without building
  // the content in memory here.
  fs::resize_file(temp_ / "big.txt", 49'999'999);  // zero bytes are valid UTF-8
  auto attachment = import_attachment_file(temp_ / "big.txt");
  ASSERT_TRUE(attachment) << attachment.error();
  EXPECT_EQ(attachment->size, 49'999'999u);
  EXPECT_TRUE(verify_attachment(*attachment));
}

// Each case damages the stored files of one attachment, expects load_attachment to refuse with an
// exact text, and puts the files back. Afterwards come changes that only a read of the content can
// notice.
TEST_F(AttachmentStoreTest, ACopyChangedBehindTheStoreIsRefused) {
  const Attachment notes = imported("notes.md", "# Notes\n");
  const Attachment other = imported("other.md", "# Other\n");
  const fs::path folder = store() / notes.id;
  const std::string record = read_file(folder / "metadata.json");
  const std::string content = read_file(folder / "content.md");
  // Rewrites both files from the texts read before any tampering. It does not remove a link
  // standing in place of the copy; the loop does that first.
  auto restore = [&] {
    write_file(folder / "metadata.json", record);
    write_file(folder / "content.md", content);
  };
  std::string upper = notes.id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string label;
    std::function<void()> tamper;
    std::string id;
    std::string error;
  };
  // Most cases keep everything else consistent, so that one check alone can refuse. The repeated
  // member has the value already recorded, 8. Its error column follows from the record's length n:
  // the closing brace is dropped, the comma takes column n, and the closing quote of "size" falls
  // on n + 6.
  const std::vector<Case> cases = {
      {"upper-case id of a stored attachment", [] {}, upper, "Invalid attachment ID"},
      {"63 digits", [] {}, notes.id.substr(1), "Invalid attachment ID"},
      {"an id with nothing stored", [] {}, std::string(64, '0'), "No such file or directory (os error 2)"},
      {"a byte appended",
       [&] { write_file(folder / "content.md", content + "!"); }, notes.id,
       "Attachment size has changed; select the file again"},
      {"the record of another id",
       [&] { write_file(folder / "metadata.json", read_file(store() / other.id / "metadata.json")); }, notes.id,
       "Invalid attachment storage path"},
      {"a path to another attachment's copy",
       [&] {
         Attachment moved = notes;
         // Both contents are 8 bytes long, so the recorded size still fits the file this path
         // leads to; the path has to be refused for itself.
         moved.path = other.path;
         write_file(folder / "metadata.json", attachment_json(moved).dump());
       },
       notes.id, "Invalid attachment storage path"},
      {"a copy that links outside the store",
       [&] {
         // The same bytes as the stored copy, so neither size nor digest could give the link away.
         write_file(temp_ / "outside.md", content);
         fs::remove(folder / "content.md");
         fs::create_symlink(temp_ / "outside.md", folder / "content.md");
       },
       notes.id, "Invalid attachment storage path"},
      {"a member given twice",
       [&] { write_file(folder / "metadata.json", record.substr(0, record.size() - 1) + R"(,"size":8})"); }, notes.id,
       "duplicate field `size` at line 1 column " + std::to_string(record.size() + 6)},
      {"the copy deleted", [&] { fs::remove(folder / "content.md"); }, notes.id,
       "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.tamper();
    auto loaded = load_attachment(c.id);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
    // Needed before restore(): after the link case, writing to content.md would go through the
    // link into outside.md and leave the link in place. Removing a file that is already gone is no
    // error, which covers the case that deletes the copy.
    fs::remove(folder / "content.md");
    restore();
  }
  // Shows that the restores worked; otherwise the checks below could fail because of leftovers
  // from a case.
  ASSERT_TRUE(load_attachment(notes.id));

  // One byte changed in place keeps the size: the record still loads, and
  // the content is refused on every read.
  std::string flipped = content;
  // Turns "# Notes" into "# notes": still 8 bytes, but another digest.
  flipped[2] = 'n';
  write_file(folder / "content.md", flipped);
  auto loaded = load_attachment(notes.id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(read_verified_attachment(*loaded).error(), "Attachment was modified: notes.md");
  EXPECT_EQ(verify_attachment(*loaded).error(), "Attachment was modified: notes.md");
  restore();
  // Passes only if the read succeeds and returns the original bytes, so the earlier refusal did
  // not stick.
  EXPECT_EQ(read_verified_attachment(notes), content);

  // A record whose size disagrees with content that matches its digest.
  Attachment resized = notes;
  // Says 9 for 8 bytes of content. The size is not part of the hashed text, so the id still
  // matches and only the size comparison can refuse.
  resized.size += 1;
  EXPECT_EQ(read_verified_attachment(resized).error(), "Attachment size mismatch");
}

TEST_F(AttachmentStoreTest, ThePreviewIsTheCachedThumbnailOrARebuiltOne) {
  const Attachment photo = imported("photo.png", documents::testing::write_solid_png(100, 50, 0x2080C0FF));
  const fs::path thumbnail = store() / photo.id / "thumbnail-v1.png";
  // Present before any preview is asked for, so the import itself writes the thumbnail.
  ASSERT_TRUE(fs::exists(thumbnail));
  const std::string cached = read_file(thumbnail);
  auto decoded = documents::decode_rgba_image(cached);
  ASSERT_TRUE(decoded) << decoded.error();
  // The longer side becomes 256 and the ratio is kept, enlarging small images too: 100 x 50 times
  // 2.56 is 256 x 128.
  EXPECT_EQ(std::vector<uint32_t>({decoded->width, decoded->height}), std::vector<uint32_t>({256, 128}));
  const std::string url = "data:image/png;base64," + common::base64_encode(cached);
  EXPECT_EQ(attachment_thumbnail_data_url(photo.id), url);

  // Missing, not a PNG, or too short: rebuilt from the content and cached.
  for (const std::string& damaged : {std::string(), documents::testing::write_grey_jpeg(2, 2, {1, 2, 3, 4}), std::string("\x89PNG")}) {
    // The empty string stands for a missing thumbnail: the file is removed, not emptied.
    if (damaged.empty()) {
      fs::remove(thumbnail);
    } else {
      write_file(thumbnail, damaged);
    }
    // The same URL as before the damage, so rebuilding has to produce identical bytes. The next
    // check makes sure they were also written back to disk.
    EXPECT_EQ(attachment_thumbnail_data_url(photo.id), url);
    EXPECT_EQ(read_file(thumbnail), cached);
  }

  // An accepted attachment of another kind: the refusal concerns the preview, not the import.
  const Attachment pdf = imported("a.pdf", "%PDF-1.7\n");
  EXPECT_EQ(attachment_thumbnail_data_url(pdf.id).error(), "This attachment is not an image");
}

TEST_F(AttachmentStoreTest, AStoredGifIsAPng) {
  // A one-frame GIF of 2 x 1 pixels, written by hand: header, a two-colour
  // table, one image with LZW codes for clear, 0, 1, end.
  static constexpr char kGif[] =
      "GIF89a\x02\x00\x01\x00\x80\x00\x00"
      "\xFF\x00\x00\x00\x00\xFF"
      ",\x00\x00\x00\x00\x02\x00\x01\x00\x00"
      "\x02\x02\x44\x0A\x00;";
  // The length is passed explicitly because the data contains NUL bytes, at which a plain C-string
  // constructor would stop. The subtraction leaves out the literal's own terminator.
  const std::string gif(kGif, sizeof kGif - 1);
  const Attachment clip = imported("Clip.gif", gif);
  // The extension follows the converted content, while the rest of the name keeps its capital
  // letter.
  EXPECT_EQ(clip.name, "Clip.png");
  EXPECT_EQ(clip.mime, "image/png");
  EXPECT_EQ(clip.path, (store() / clip.id / "content.png").string());
  EXPECT_EQ(names_in(store() / clip.id),
            (std::set<std::string>{"content.png", "metadata.json", "thumbnail-v1.png"}));
  auto stored = documents::decode_rgba_image(read_file(clip.path));
  ASSERT_TRUE(stored) << stored.error();
  // Four bytes per pixel, RGBA: opaque red, then opaque blue. The conversion must keep both the
  // colours and their order.
  EXPECT_EQ(stored->pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
}

}  // namespace
}  // namespace tarvo::assistant
