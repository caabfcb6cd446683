#pragma once

// A leaf or link of a cause chain that is only a text: the TLS library's
// refusal of a certificate, the failure of a background task, a PEM reader's
// complaint, the transport's "client error (Connect)" link.

#include "http-client/errors/error_object.hpp"

#include <memory>
#include <string>

namespace tarvo::http_client {

class TextError final : public ErrorObject {
 public:
  // `debug_name` names the payload in diagnostic forms: Name("text").
  TextError(std::string debug_name, std::string text, std::shared_ptr<const ErrorObject> cause = nullptr)
      : debug_name_(std::move(debug_name)), text_(std::move(text)), cause_(std::move(cause)) {}

  std::string message() const override { return text_; }
  std::string debug() const override;
  const ErrorObject* cause() const override { return cause_.get(); }

 private:
  std::string debug_name_;
  std::string text_;
  std::shared_ptr<const ErrorObject> cause_;
};

}  // namespace tarvo::http_client
