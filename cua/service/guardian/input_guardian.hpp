#pragma once

// The input guardian: a child of the service, one per connection, that
// counts the user's own keyboard and pointer input, and gives the desktop
// back when the service ends, however it ends: the keys and buttons the
// service left pressed are released and the auto-repeat it turned off is
// turned on again. Its standard input carries one line first, the secret of
// the service's markers; after that notes of two bytes, kRepeatOff or
// kRepeatBack and a key code, and its end is the stop signal. Its standard output carries
// reports of 16 bytes, the count and the number of the latest marker seen
// (each 8 bytes little-endian): one at once when recording starts, one
// whenever the count changes and one for every numbered marker.
//
// An X client is the service's once it sent a marker, a QueryExtension
// request named kGuardianMarkerPrefix, the secret and optionally ":<n>"; the
// XTest input of every other client is the user's.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::cua::service {

inline constexpr std::string_view kGuardianMarkerPrefix = "tarvo-input-guardian:";
inline constexpr char kRepeatOff = 'r';
inline constexpr char kRepeatBack = 'R';

// The guardian mode of the program; returns when its input ends.
tl::expected<void, std::string> run_input_guardian();

}  // namespace tarvo::cua::service
