#pragma once

// A second launch for the same data folder does not start a second program
// on the store: it hands over to the running one, which shows its spotlight,
// and ends. When another launch holds the folder's claim and no program
// answers, it says so and ends without opening the store.

#include "platform/session/single_instance.hpp"
#include "platform/shell/shell.hpp"

#include <chrono>
#include <memory>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kHandedOver = "Tarvo is already running for this data folder; showing it";
inline constexpr std::string_view kAlreadyStarting = "Tarvo is already starting or running for this data folder";
inline constexpr std::string_view kAlreadyStartingChinese = "Tarvo 已在为此数据文件夹启动或运行";
inline constexpr int kAlreadyStartingExitCode = 1;
// How long a launch waits for the running program to take it over.
inline constexpr std::chrono::seconds kHandOverWait{10};

struct InstanceStart {
  // The running program has taken the launch over: end with code 0.
  bool handed_over = false;
  // Another launch holds the data folder and no program answered: the user
  // has been told, end with kAlreadyStartingExitCode.
  bool held_elsewhere = false;
  // This launch is the program for its data folder. Missing when the socket
  // could not be made: the program then runs without it, as before.
  std::unique_ptr<platform::InstanceListener> listener;
};

// Claims the data folder's instance socket, before the store is opened and
// once the display is open. A program that listens there but does not take
// the launch over is a fatal stop: two programs must not share the store.
InstanceStart claim_program_instance();

// From now on a later launch shows the spotlight of this program.
void show_spotlight_on_later_launches(platform::InstanceListener& listener, platform::Shell& shell);

}  // namespace tarvo::desktop
