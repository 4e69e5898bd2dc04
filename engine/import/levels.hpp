#pragma once
// Levels. A level is a World package: its Level export owns the placed actors, and
// foliage components anywhere in it hold instances. Records keep world transforms: the
// level's transform is applied as they are made, never later.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/package.hpp"
#include "import/asset_cache.hpp"

namespace tavorin::import {

struct StreamingLevel {
  std::string level_path;  // package path, case as written
  Transform transform;
};

// The LevelStreaming entries of a World package, in export order; entries without a
// usable level are left out.
std::vector<StreamingLevel> import_level_streaming(const archive::Package& package);

// What the import met in a level, so that the caller can tell a damaged map from an
// empty one: whether it has a Level export, and of its actors whose class may place
// something, how many there were and how many had properties that read.
struct LevelReading {
  bool has_level = false;
  size_t actors = 0;
  size_t actors_read = 0;
};

// Imports a map level: notes the places its streaming entries give other levels (the
// first entry for a level wins), then imports its actors at the place an earlier
// level gave it, or at the origin.
LevelReading import_world(AssetCache& cache, std::string_view level_path, const archive::Package& package);

// Appends a record per placed actor that shows a mesh or belongs to a /Game/ class, and
// one per foliage instance, all carried by `level_transform`; notes where foundations
// place their sub-levels and asks for those not seen yet.
LevelReading import_actor_components(AssetCache& cache, const archive::Package& package,
                                     const Transform& level_transform);

// Adds `path` to `pending` unless `known` holds it (compared ASCII-lower-cased); the
// pending path keeps its case.
void note_unseen_path(const std::unordered_set<std::string>& known, std::unordered_set<std::string>& pending,
                      std::string path);

}  // namespace tavorin::import
