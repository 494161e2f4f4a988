#pragma once
// The ids of the set menu's items. The "Open set" items get a range of their
// own above every fixed id, so no number of set files can make an open item
// collide with a pause item.
#include <optional>

namespace kv::setmenu
{
inline constexpr int newSet = 1;
inline constexpr int rename = 2;
inline constexpr int deleteSet = 3;
inline constexpr int addSongs = 4;
inline constexpr int showFolder = 5;
inline constexpr int firstPause = 200; ///< firstPause + seconds, for 0, 2, 5 and 10 s
inline constexpr int lastPause = 260;
inline constexpr int firstOpen = 1000; ///< firstOpen + position in the listed set files

inline constexpr int pauseId (int seconds)
{
    return firstPause + seconds;
}
inline constexpr std::optional<int> pauseOf (int id)
{
    return id >= firstPause && id <= lastPause ? std::optional<int> (id - firstPause) : std::nullopt;
}
inline constexpr int openId (int position)
{
    return firstOpen + position;
}
/** The position in a list of `count` files that an id opens, or none. */
inline constexpr std::optional<int> openPosition (int id, int count)
{
    return id >= firstOpen && id - firstOpen < count ? std::optional<int> (id - firstOpen) : std::nullopt;
}
} // namespace kv::setmenu
