// Every road by which a secret field's value could reach the model, in
// Chromium with the shipped extension, over fields that are secret by what
// they are and were: a password field the page turned into a text field
// ("show password"), an editable element labelled PIN, a code split over
// three one-character boxes, and a field named "userpin". Observations,
// expect (on the value, the value attribute and an editable's text), waits
// for text, locators by text and by selectors that test values, and
// screenshots: none carries a value, and none answers a guess at one.

#include "browser/host/tests/extension_fixture.hpp"

#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::browser::host {
namespace {

using nlohmann::json;

class SecretRoads : public ExtensionInChromium {};

constexpr const char* kSecretPage =
    "<html><head><title>Sign in</title></head><body><h1>Sign in</h1>"
    "<label>Password <input type=\"password\" name=\"pw\" id=\"pw\" value=\"s-shown-password\"></label>"
    "<button onclick=\"document.getElementById('pw').type = 'text'\">Show password</button>"
    "<div contenteditable=\"true\" aria-label=\"PIN\">s-editable-pin</div>"
    "<div>Code <input maxlength=\"1\" value=\"\xc2\xa7\"><input maxlength=\"1\" value=\"\xc2\xb6\">"
    "<input maxlength=\"1\" value=\"\xc2\xa4\"></div>"
    "<input name=\"userpin\" value=\"s-userpin\">"
    "<input name=\"city\" aria-label=\"City\" value=\"plain-city\"></body></html>";

const std::vector<std::string>& secrets() {
  static const std::vector<std::string> values = {"s-shown-password", "s-editable-pin", "\xc2\xa7", "\xc2\xb6",
                                                  "\xc2\xa4", "s-userpin"};
  return values;
}

// The secret values an answer shows.
std::vector<std::string> shown_secrets(const json& answer) {
  const std::string dump = answer.dump(-1, ' ', false);
  std::vector<std::string> found;
  for (const std::string& secret : secrets()) {
    if (dump.find(secret) != std::string::npos) found.push_back(secret);
  }
  return found;
}

TEST_F(SecretRoads, NoRoadCarriesASecretFieldsValueOrAnswersAGuessAtIt) {
  site_->server().set_answer("/sign-in", html_answer(kSecretPage));
  const std::string tab = act("open_tab", {{"url", page("/sign-in")}})["tab"]["id"];
  const json first = act("observe", {{"tab_id", tab}});
  EXPECT_EQ(shown_secrets(first), std::vector<std::string>{}) << first.dump();
  EXPECT_EQ(act("click", {{"tab_id", tab}, {"element_id", element(first, "button", "Show password")["element_id"]}})["clicked"], true);

  const json read = act("observe", {{"tab_id", tab}});
  EXPECT_EQ(shown_secrets(read), std::vector<std::string>{}) << read.dump();
  EXPECT_NE(read.dump().find("plain-city"), std::string::npos) << "a field that is no secret is shown";
  std::vector<json> fields;
  for (const auto& each : read["elements"]) {
    if (each.value("tag", "") != "button") fields.push_back(each);
  }
  ASSERT_EQ(fields.size(), 7u) << read.dump();
  for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
    EXPECT_EQ(fields[i].value("sensitive", false), true) << fields[i].dump();
    EXPECT_EQ(fields[i]["value"], nullptr) << fields[i].dump();
  }
  const json& password = fields[0];
  const json& pin = fields[1];
  const json& userpin = fields[5];

  // expect on the value, the value attribute and an editable's own text,
  // each with the right guess: neither the value nor whether it was met.
  struct Guess {
    const json& field;
    json expect;
  };
  const std::vector<Guess> guesses = {
      {password, {{"field", "value"}, {"value", "s-shown-password"}}},
      {password, {{"field", "value"}, {"value", "s-shown"}}},
      {password, {{"field", "attribute"}, {"attribute", "value"}, {"value", "s-shown-password"}}},
      {userpin, {{"field", "attribute"}, {"attribute", " VALUE "}, {"value", "s-userpin"}}},
      {pin, {{"field", "text"}, {"value", "s-editable-pin"}}},
      {pin, {{"field", "value"}, {"value", "s-editable"}}},
  };
  for (const Guess& guess : guesses) {
    const json answer = act("hover", {{"tab_id", tab}, {"element_id", guess.field["element_id"]}, {"expect", {guess.expect}}});
    SCOPED_TRACE(guess.expect.dump());
    ASSERT_TRUE(answer.contains("expectations")) << answer.dump();
    EXPECT_EQ(answer["expectations"][0]["actual"], nullptr) << answer.dump();
    EXPECT_EQ(answer["expectations"][0]["met"], nullptr) << answer.dump();
    json told = answer;
    told["expectations"][0].erase("expected");
    EXPECT_EQ(shown_secrets(told), std::vector<std::string>{}) << "beyond the guess itself: " << answer.dump();
  }

  // Waits and locators: the editable's text is no text of the page, and a
  // selector that tests values is refused on a page with secret fields.
  const json by_text = act("wait", {{"tab_id", tab}, {"text", "s-editable-pin"}, {"timeout_ms", 300}});
  EXPECT_EQ(by_text["code"], "timeout") << by_text.dump();
  const json by_locator_text = act("wait", {{"tab_id", tab}, {"locator", {{"text", "s-editable"}}}, {"timeout_ms", 300}});
  EXPECT_EQ(by_locator_text["code"], "timeout") << by_locator_text.dump();
  for (const char* selector : {"input[name=userpin][value^=\"s-\"]", "input[value*=\"\xc2\xa7\"]", "#pw:placeholder-shown",
                               "div:has(input[value=\"\xc2\xb6\"])"}) {
    const json by_selector = act("wait", {{"tab_id", tab}, {"locator", {{"selector", selector}}}, {"timeout_ms", 300}});
    EXPECT_EQ(by_selector["code"], "secret_selector") << selector << ": " << by_selector.dump();
  }
  const json clicked = act("click", {{"tab_id", tab}, {"locator", {{"selector", "input[value=\"s-userpin\"]"}}}});
  EXPECT_EQ(clicked["code"], "secret_selector") << clicked.dump();
  EXPECT_EQ(act("wait", {{"tab_id", tab}, {"text", "Sign in"}, {"timeout_ms", 3000}})["found"], true);

  // A picture of the page would show them: it is not taken.
  const json shot = act("screenshot", {{"tab_id", tab}});
  EXPECT_EQ(shot["code"], "secret_on_screen") << shot.dump().substr(0, 500);
  EXPECT_FALSE(shot.contains("data_url")) << shot.dump().substr(0, 200);
  EXPECT_EQ(shown_secrets(shot), std::vector<std::string>{}) << shot.dump().substr(0, 500);
}

}  // namespace
}  // namespace tarvo::browser::host
