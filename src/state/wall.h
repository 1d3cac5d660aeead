#pragma once
// A wall cell: ground so far above the still water (more than 500 m) that no
// flood can reach it. The sweeps copy the level of the wet cell beside it into
// it, so that the slope across the line sees no step; the map tool draws it.

namespace surgecast {

// Still depth below which a cell is a wall, m.
constexpr float kWallStillDepth = -500.0f;

inline bool is_wall(float still_depth) { return still_depth < kWallStillDepth; }

}  // namespace surgecast
