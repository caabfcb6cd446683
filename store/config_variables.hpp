#pragma once

// Names of the TARVO_ configuration variables. Each value is read from the
// configuration environment by the code that uses it; defaults and validation
// belong to that reader.

#include <string_view>

namespace tarvo::store {

// Mirrored by a field of settings.json; only the index extensions and the two
// shortcuts are exported from the file at start-up.
inline constexpr std::string_view kTarvoLlmModel = "TARVO_LLM_MODEL";
inline constexpr std::string_view kTarvoReasoningEffort = "TARVO_REASONING_EFFORT";
inline constexpr std::string_view kTarvoImageModel = "TARVO_IMAGE_MODEL";
inline constexpr std::string_view kTarvoEmbeddingModel = "TARVO_EMBEDDING_MODEL";
inline constexpr std::string_view kTarvoEmbeddingDim = "TARVO_EMBEDDING_DIM";
inline constexpr std::string_view kTarvoIndexExtra = "TARVO_INDEX_EXTRA";
inline constexpr std::string_view kTarvoSpotlightHotkey = "TARVO_SPOTLIGHT_HOTKEY";
inline constexpr std::string_view kTarvoScreenshotHotkey = "TARVO_SCREENSHOT_HOTKEY";

// Environment only.
inline constexpr std::string_view kTarvoDocMetaModel = "TARVO_DOC_META_MODEL";
inline constexpr std::string_view kTarvoDevBackendUrl = "TARVO_DEV_BACKEND_URL";
inline constexpr std::string_view kTarvoEmbeddingConcurrency = "TARVO_EMBEDDING_CONCURRENCY";

}  // namespace tarvo::store
