#pragma once
// What the streamer's request paths name, as the archive readers need to know it: the
// package a texture key or a built-in item's virtual equipment path loads, and a
// texture key's companion textures.

#include "archive/load.hpp"

namespace tavorin::stream {

// The readers' services for the request paths the streamer sends. Safe on any thread.
archive::ReaderServices reader_services();

}  // namespace tavorin::stream
