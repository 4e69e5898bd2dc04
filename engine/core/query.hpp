#pragma once
// Answers of the query export for every key but "error".

#include <string>

#include "render/renderer.hpp"

namespace tavorin::core {

// The "stats" document of the renderer: rendering figures, and the streamer's in its
// "world" object (null without a streamer).
std::string stats_answer(const render::Renderer& r);

// The answer for `key` from the calling thread's engine; the empty text without one.
std::string engine_query(const std::string& key);

}  // namespace tavorin::core
