#pragma once
// Answers of the query export for every key but "error".

#include <string>

namespace tavorin::core {

// The answer for `key` from the calling thread's engine; the empty text without one.
std::string engine_query(const std::string& key);

}  // namespace tavorin::core
