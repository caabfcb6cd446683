/*
 * Drives a small state machine with the parser's events: from the top into the manifest, into its
 * folder or file list, into an entry, and back out until done. RecordFields turns either a key or
 * an array position into the same field number, so the value handlers serve both written forms. A
 * handler that returns false stops the parse, and read_manifest_document then returns nothing. The
 * values are only fitted to their fields here; paths, digests and totals are not judged.
 */
#include "runtime-stager/manifest_document.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace tarvo::runtime_stager {

namespace {

// The order counts twice: it is the order of the values in the array form, and its indexes are the
// field numbers that the handlers below compare with. Moving a name means changing those numbers
// too.
constexpr std::array<std::string_view, 6> kManifestFields = {"schema",       "component",   "platform",
                                                             "architecture", "directories", "files"};
constexpr std::array<std::string_view, 3> kEntryFields = {"path", "size", "sha256"};

// Where the reader stands in one record (the manifest or an entry): named
// fields of an object, or positions of an array.
template <size_t N>
class RecordFields {
 public:
  explicit RecordFields(const std::array<std::string_view, N>& names) : names_(names) {}
  // Clears everything, because one object serves all file entries in turn and the form may change
  // from entry to entry.
  void start(bool object) {
    object_ = object;
    pending_ = -1;
    seen_ = 0;
    position_ = 0;
  }
  bool key(const std::string& name) {
    for (size_t i = 0; i < N; ++i) {
      if (names_[i] == name) {
        // One bit per field: a bit already set means the key is repeated. In an entry, "size" has
        // index 1 and sets the value 2.
        if (seen_ & (1u << i)) return false;
        seen_ |= 1u << i;
        pending_ = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  // The field the next value fills, -1 when there is none.
  int next_value() {
    // Taking the field also clears it, so a key is good for one value.
    if (object_) return std::exchange(pending_, -1);
    // A value past the last position gets -1, which matches no field, so an array that is too long
    // fails at that value.
    return position_ < N ? static_cast<int>(position_++) : -1;
  }
  // With three fields the mask is 7, with six it is 63; a missing field leaves its bit clear.
  bool complete_object() const { return object_ && seen_ == (1u << N) - 1; }
  bool complete_array() const { return !object_ && position_ == N; }

 private:
  const std::array<std::string_view, N>& names_;
  bool object_ = true;
  int pending_ = -1;
  unsigned seen_ = 0;
  size_t position_ = 0;
};

class ManifestEvents : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Filled as events arrive, so it is whole only once done() is true.
  ManifestRecord record;
  bool done() const { return where_ == Where::done; }

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  // The library also reports integers too big for 64 bits as floats, so such a size is refused
  // rather than rounded.
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool number_integer(number_integer_t value) override {
    return value >= 0 && number_unsigned(static_cast<number_unsigned_t>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (where_ == Where::manifest) {
      // The range is checked before the cast: 4294967297 would otherwise become 1, a schema that
      // index_manifest accepts.
      if (manifest_.next_value() != 0 || value > std::numeric_limits<uint32_t>::max()) return false;
      record.schema = static_cast<uint32_t>(value);
      return true;
    }
    if (where_ == Where::entry) {
      if (entry_fields_.next_value() != 1) return false;
      entry_.size = value;
      return true;
    }
    return false;
  }
  bool string(string_t& value) override {
    switch (where_) {
      case Where::manifest: {
        int field = manifest_.next_value();
        if (field == 1) record.component = std::move(value);
        else if (field == 2) record.platform = std::move(value);
        else if (field == 3) record.architecture = std::move(value);
        else return false;
        return true;
      }
      case Where::directories:
        record.directories.push_back(std::move(value));
        return true;
      case Where::entry: {
        int field = entry_fields_.next_value();
        if (field == 0) entry_.path = std::move(value);
        else if (field == 2) entry_.sha256 = std::move(value);
        else return false;
        return true;
      }
      default:
        // Strings directly in the file list, or in place of the whole manifest, end here.
        return false;
    }
  }
  bool key(string_t& name) override {
    if (where_ == Where::manifest) return manifest_.key(name);
    if (where_ == Where::entry) return entry_fields_.key(name);
    return false;
  }
  bool start_object(std::size_t) override { return start(true); }
  bool start_array(std::size_t) override { return start(false); }
  bool end_object() override { return end(true); }
  bool end_array() override { return end(false); }

 private:
  enum class Where { top, manifest, directories, files, entry, done };

  // The manifest and each entry may be an object or an array independently of each other; the two
  // lists must be arrays.
  bool start(bool object) {
    switch (where_) {
      case Where::top:
        manifest_.start(object);
        where_ = Where::manifest;
        return true;
      case Where::manifest: {
        // A list uses up a field of the manifest just as a plain value does, which keeps the array
        // positions in step.
        int field = manifest_.next_value();
        if (object) return false;
        if (field == 4) where_ = Where::directories;
        else if (field == 5) where_ = Where::files;
        else return false;
        return true;
      }
      case Where::files:
        entry_fields_.start(object);
        // The last entry's strings were moved into the record, so the next one starts from fresh
        // values.
        entry_ = {};
        where_ = Where::entry;
        return true;
      default:
        return false;
    }
  }
  bool end(bool object) {
    switch (where_) {
      case Where::manifest:
        if (!(object ? manifest_.complete_object() : manifest_.complete_array())) return false;
        where_ = Where::done;
        return true;
      case Where::directories:
      case Where::files:
        if (object) return false;
        where_ = Where::manifest;
        return true;
      case Where::entry:
        // Checked before the entry is stored, so record.files holds only entries with all three
        // fields.
        if (!(object ? entry_fields_.complete_object() : entry_fields_.complete_array())) return false;
        record.files.push_back(std::move(entry_));
        where_ = Where::files;
        return true;
      default:
        return false;
    }
  }

  Where where_ = Where::top;
  // Two separate trackers, because the manifest's own place must survive while the entries inside
  // it are read.
  RecordFields<6> manifest_{kManifestFields};
  RecordFields<3> entry_fields_{kEntryFields};
  ManifestEntryRecord entry_;
};

}  // namespace

std::optional<ManifestRecord> read_manifest_document(std::string_view bytes) {
  ManifestEvents events;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &events, nlohmann::json::input_format_t::json,
                                       /*strict=*/true);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  // done() holds only after the manifest's own closing bracket passed its completeness check.
  if (!parsed || !events.done()) return std::nullopt;
  return std::move(events.record);
}

}  // namespace tarvo::runtime_stager
