// Reads a JSON array of structured answers (each the model's JSON text) on
// standard input and writes, for each, what the answer check made of it: the
// text the window is given, or the refusal. The front end's tests hand the
// window's rendering of the same answers to it.

#include "assistant/answer/answer_renderer.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <iterator>
#include <string>

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const auto answers = nlohmann::json::parse(input, nullptr, false);
  if (!answers.is_array()) {
    std::cerr << "expected a JSON array of answer texts\n";
    return 2;
  }
  nlohmann::json verdicts = nlohmann::json::array();
  for (const auto& answer : answers) {
    if (!answer.is_string()) {
      std::cerr << "every answer is a JSON text in a string\n";
      return 2;
    }
    const auto rendered = tarvo::assistant::render_structured_answer(answer.get<std::string>());
    verdicts.push_back(rendered ? nlohmann::json{{"text", rendered->text}} : nlohmann::json{{"refused", rendered.error()}});
  }
  std::cout << verdicts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  return 0;
}
