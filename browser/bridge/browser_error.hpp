#pragma once

// The failures of the browser bridge and of the browser host, with the
// texts both programs show and put into responses.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace tarvo::browser {

class BrowserError {
 public:
  enum class Kind {
    extension_unavailable,  // fixed text
    timeout,                // "browser operation timed out: " + detail
    protocol,               // "browser protocol error: " + detail
    cancelled,              // fixed text
    remote_data,            // "browser operation failed: " + the value as compact JSON
    remote,                 // "browser provider error: " + detail
    io,                     // the system's text
    json,                   // the JSON reader's or writer's text
  };

  BrowserError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static BrowserError extension_unavailable() { return {Kind::extension_unavailable, {}}; }
  static BrowserError timeout(std::string detail) { return {Kind::timeout, std::move(detail)}; }
  static BrowserError protocol(std::string detail) { return {Kind::protocol, std::move(detail)}; }
  static BrowserError cancelled() { return {Kind::cancelled, {}}; }
  static BrowserError remote_data(nlohmann::json value);
  static BrowserError remote(std::string detail) { return {Kind::remote, std::move(detail)}; }
  static BrowserError io(std::string detail) { return {Kind::io, std::move(detail)}; }
  static BrowserError json(std::string detail) { return {Kind::json, std::move(detail)}; }

  Kind kind() const { return kind_; }
  // The value a remote_data error carries; null for the other kinds.
  const nlohmann::json& data() const { return data_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;
  nlohmann::json data_;
};

}  // namespace tarvo::browser
