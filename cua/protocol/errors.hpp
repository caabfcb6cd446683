#pragma once

// The error values of computer use whose texts clients receive: the
// application resolution error and the computer-use error that wraps it. The
// desktop program's client renders the same kinds with the same texts.

#include <string>
#include <utility>
#include <variant>

namespace tarvo::cua {

enum class AppErrorKind { kInvalidApp, kAmbiguousIdentifier, kNotAllowed, kLaunchFailed, kDiscoveryFailed };

struct AppError {
  AppErrorKind kind;
  std::string text;

  std::string message() const;
  bool operator==(const AppError&) const = default;
};

enum class InputFailureKind { kInit, kFailed };

struct InputFailure {
  InputFailureKind kind;
  std::string text;

  std::string message() const;
};

class CuaError {
 public:
  enum class Kind { kApp, kSemanticUnavailable, kInput, kScreenCapture, kNoAppState, kInvalidAction, kPaused, kService };

  static CuaError app(AppError error) { return CuaError(Kind::kApp, std::move(error)); }
  static CuaError input(InputFailure failure) { return CuaError(Kind::kInput, std::move(failure)); }
  static CuaError paused() { return CuaError(Kind::kPaused, std::string()); }
  // Every other kind carries one text.
  static CuaError with_text(Kind kind, std::string text) { return CuaError(kind, std::move(text)); }

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  CuaError(Kind kind, std::variant<std::string, AppError, InputFailure> payload)
      : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::variant<std::string, AppError, InputFailure> payload_;
};

}  // namespace tarvo::cua
