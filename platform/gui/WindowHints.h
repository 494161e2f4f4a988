#pragma once
// X11 stands in here for the window server's own size rules: on macOS a
// window keeps its aspect ratio and size limits through the window server
// while the user drags its frame. On X11 the window manager does the
// dragging and follows only the WM_NORMAL_HINTS property, which the
// framework rewrites (without limits) whenever it moves the window. This
// layer writes the limits and the aspect ratio into that property again.
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace kv::platform
{
/** Size rules for a top-level window, in window pixels (content plus frame). */
struct SizeHints
{
    int minWidth = 0, minHeight = 0;
    int maxWidth = 0, maxHeight = 0;
    int aspectWidth = 0, aspectHeight = 0; ///< width : height the window must keep; 0 for none
};

/** Writes the hints into the window's WM_NORMAL_HINTS, keeping its current
    size and place as the user-given ones. False when there is no X display or
    the component has no native window. Message thread. */
bool setSizeHints (juce::Component& topLevel, const SizeHints& hints);

/** Keeps the hints on the window: whenever anyone else rewrites WM_NORMAL_HINTS
    without them (the framework does so on many of its own updates), they are
    written again. Watches the property on a connection of its own, woken by the
    message loop when an event arrives. Until stopKeeping or the next call.
    False without a display or native window. Message thread. */
bool keepSizeHints (juce::Component& topLevel, const SizeHints& hints);

/** Stops keeping the hints of the window (call before it goes). Message thread. */
void stopKeepingSizeHints();

/** The window's WM_NORMAL_HINTS as they stand (for tests); empty without a display. */
std::optional<SizeHints> readSizeHints (juce::Component& topLevel);
} // namespace kv::platform
