#pragma once

// Key chord texts such as "ctrl+shift+t" as both programs read them: the
// service to press the keys, the desktop program to judge a chord's risk
// before it is sent.

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::cua {

// One piece of a chord: trimmed of Unicode white space, ASCII letters
// lowered, common aliases mapped to one name ("ctrl" to "control", "cmd" to
// "meta", "enter" to "return", "plus" to "+" ...). Empty for an empty piece.
std::string next_key_token(std::string_view piece);

// The key names of a chord in order; "+" alone and a trailing "++" name the
// plus key itself. Empty for a text without keys.
std::vector<std::string> split_key_chord(std::string_view chord);

// Whether a plus of the chord has no key beside it ("ctrl+", "ctrl+ +a"):
// such a chord names fewer keys than it was meant to and is not pressed.
bool key_chord_has_empty_key(std::string_view chord);

}  // namespace tarvo::cua
