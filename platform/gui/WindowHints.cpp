#include "platform/gui/WindowHints.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kv::platform
{
namespace
{
// A connection of our own: the framework's is private to it. Property writes
// on another client's window are ordinary X requests.
Display* display()
{
    static Display* connection = []
    {
        const auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        return name.isEmpty() ? nullptr : XOpenDisplay (name.toRawUTF8());
    }();
    return connection;
}

::Window windowOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr ? (::Window) (juce::pointer_sized_uint)peer->getNativeHandle() : 0;
}
} // namespace

bool setSizeHints (juce::Component& topLevel, const SizeHints& hints)
{
    auto* d = display();
    const auto w = windowOf (topLevel);
    if (d == nullptr || w == 0)
        return false;

    XSizeHints* h = XAllocSizeHints();
    if (h == nullptr)
        return false;
    const auto bounds = topLevel.getScreenBounds();
    h->flags = USPosition | USSize | PMinSize | PMaxSize;
    h->x = bounds.getX();
    h->y = bounds.getY();
    h->width = bounds.getWidth();
    h->height = bounds.getHeight();
    h->min_width = hints.minWidth;
    h->min_height = hints.minHeight;
    h->max_width = hints.maxWidth;
    h->max_height = hints.maxHeight;
    if (hints.aspectWidth > 0 && hints.aspectHeight > 0)
    {
        h->flags |= PAspect;
        h->min_aspect.x = h->max_aspect.x = hints.aspectWidth;
        h->min_aspect.y = h->max_aspect.y = hints.aspectHeight;
    }
    XSetWMNormalHints (d, w, h);
    XFree (h);
    XFlush (d);
    return true;
}

namespace
{
struct Kept
{
    juce::Component::SafePointer<juce::Component> window;
    ::Window id = 0;
    SizeHints hints;
    bool fdRegistered = false;
};

Kept& kept()
{
    static Kept k;
    return k;
}

void onDisplayEvents (int)
{
    auto* d = display();
    if (d == nullptr)
        return;
    static const Atom normalHints = XInternAtom (d, "WM_NORMAL_HINTS", False);
    bool rewritten = false;
    while (XPending (d) > 0)
    {
        XEvent e;
        XNextEvent (d, &e);
        auto& k = kept();
        if (e.type != PropertyNotify || e.xproperty.atom != normalHints || e.xproperty.window != k.id ||
            k.window == nullptr || rewritten)
            continue;
        XSizeHints h{};
        long supplied = 0;
        const bool hasOurs = XGetWMNormalHints (d, k.id, &h, &supplied) != 0 && (h.flags & PAspect) != 0 &&
                             h.min_aspect.x == k.hints.aspectWidth && h.min_aspect.y == k.hints.aspectHeight;
        if (!hasOurs)
        {
            setSizeHints (*k.window, k.hints);
            rewritten = true;
        }
    }
}
} // namespace

bool keepSizeHints (juce::Component& topLevel, const SizeHints& hints)
{
    auto* d = display();
    const auto w = windowOf (topLevel);
    if (d == nullptr || w == 0)
        return false;
    auto& k = kept();
    k.window = &topLevel;
    k.id = w;
    k.hints = hints;
    XSelectInput (d, w, PropertyChangeMask);
    if (!k.fdRegistered)
    {
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (d), onDisplayEvents);
        k.fdRegistered = true;
    }
    return setSizeHints (topLevel, hints);
}

void stopKeepingSizeHints()
{
    auto& k = kept();
    if (auto* d = display(); d != nullptr && k.fdRegistered)
    {
        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (d));
        k.fdRegistered = false;
    }
    k.window = nullptr;
    k.id = 0;
}

std::optional<SizeHints> readSizeHints (juce::Component& topLevel)
{
    auto* d = display();
    const auto w = windowOf (topLevel);
    if (d == nullptr || w == 0)
        return std::nullopt;
    XSizeHints h{};
    long supplied = 0;
    const bool got = XGetWMNormalHints (d, w, &h, &supplied) != 0;
    // The round trip reads whatever events wait on the connection into its queue, where the
    // descriptor's callback would never see them: the hints' watcher takes them now.
    if (XPending (d) > 0)
        onDisplayEvents (0);
    if (!got)
        return std::nullopt;
    SizeHints out;
    if (h.flags & PMinSize)
    {
        out.minWidth = h.min_width;
        out.minHeight = h.min_height;
    }
    if (h.flags & PMaxSize)
    {
        out.maxWidth = h.max_width;
        out.maxHeight = h.max_height;
    }
    if (h.flags & PAspect)
    {
        out.aspectWidth = h.min_aspect.x;
        out.aspectHeight = h.min_aspect.y;
    }
    return out;
}
} // namespace kv::platform
