#pragma once

// The logger of the file index.

#include "common/logging/logging.hpp"

#include <memory>
#include <string_view>

namespace tarvo::file_watch {

inline constexpr std::string_view kFileWatchLogTarget = "tarvo::file_watch";

inline std::shared_ptr<spdlog::logger> file_watch_log() { return common::logger(kFileWatchLogTarget); }

}  // namespace tarvo::file_watch
