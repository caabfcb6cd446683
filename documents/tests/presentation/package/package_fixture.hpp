/*
 * Turns a map from part name to bytes into a package on disk and back, and builds slide XML as
 * plain strings. The output of the object builders can be joined and handed to slide_xml, whose
 * result goes into the map under a slide part name beside the other parts. Reading a file back
 * gives the same map type, so parts can be compared by name. The builders insert their arguments
 * unescaped, so ids and text must already be valid XML.
 */
#pragma once

// Small PPTX packages written by the tests themselves: a few parts beside
// the slide parts they name, stored through the tree's ZIP writer, and the
// slide XML of the objects the package tests edit and inspect.

#include "common/files/zip.hpp"
#include "common/files/zip_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace tarvo::documents::testing {

using PackageParts = std::map<std::string, std::string>;

inline void write_package(const std::filesystem::path& path, const PackageParts& parts) {
  common::ZipWriter writer;
  // ASSERT_TRUE returns from this function alone, which has to be void for it: after a refused
  // part nothing is written to the path, yet the calling test runs on.
  for (const auto& [name, bytes] : parts) ASSERT_TRUE(writer.add(name, bytes));
  std::ofstream(path, std::ios::binary) << std::move(writer).finish();
}

// Every part of a package, inflated.
inline PackageParts read_package(const std::filesystem::path& path) {
  PackageParts parts;
  auto archive = common::ZipArchive::open_file(path);
  EXPECT_TRUE(archive) << archive.error().message;
  // ASSERT cannot be used in a function that returns a value, so an archive that fails to open is
  // recorded as a failure and gives an empty map.
  if (!archive) return parts;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto bytes = archive->read_entry(i, std::size_t{1} << 28);
    EXPECT_TRUE(bytes);
    if (bytes) parts[archive->entries()[i].name] = std::move(*bytes);
  }
  return parts;
}

inline std::string slide_xml(std::string_view tree) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<p:sld "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>" +
         std::string(tree) + "</p:spTree></p:cSld></p:sld>";
}

inline std::string text_shape(std::string_view id, std::string_view text, std::string_view geometry =
                                  "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"12700\" cy=\"12700\"/></a:xfrm>") {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::string(id) + "\" name=\"Text " + std::string(id) +
         "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr>" + std::string(geometry) +
         "</p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:t>" + std::string(text) + "</a:t></a:r></a:p></p:txBody></p:sp>";
}

// The blip embeds rId2, so a package with this picture needs a slide relationship of that id. The
// crop lands between blip and stretch, where the schema puts srcRect.
inline std::string picture(std::string_view id, std::string_view crop = "") {
  return "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::string(id) + "\" name=\"Picture " + std::string(id) +
         "\" descr=\"old\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=\"rId2\"></a:blip>" +
         std::string(crop) + "<a:stretch/></p:blipFill><p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
         "<a:ext cx=\"12700\" cy=\"12700\"/></a:xfrm></p:spPr></p:pic>";
}

inline std::string connector(std::string_view id) {
  return "<p:cxnSp><p:nvCxnSpPr><p:cNvPr id=\"" + std::string(id) + "\" name=\"Line\"/><p:cNvCxnSpPr/><p:nvPr/>"
         "</p:nvCxnSpPr><p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"12700\" cy=\"0\"/></a:xfrm></p:spPr>"
         "</p:cxnSp>";
}

}  // namespace tarvo::documents::testing
