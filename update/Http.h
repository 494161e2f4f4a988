#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// The update check and the download talk to the maker's site over HTTPS.
// JUCE's own Linux streams speak plain HTTP only (this build has no curl
// inside JUCE), so both go through libcurl directly. Redirects are followed
// here rather than inside libcurl, so that every address on the way is held
// to the same rule as the first one.
namespace kv::update
{
/** True for an https:// address with a host. A plain http:// one passes
    only while a test's local server has allowed loopback (see below) and its
    host is 127.0.0.1, ::1 or localhost. Everything else is refused. */
bool isAllowedAddress (const juce::String& url);

/** While one of these exists, plain http:// to a loopback host is allowed,
    for the tests' local servers; the program never makes one, so the program
    a user runs talks HTTPS only. */
class LoopbackHttpForTests
{
public:
    LoopbackHttpForTests();
    ~LoopbackHttpForTests();
    LoopbackHttpForTests (const LoopbackHttpForTests&) = delete;
    LoopbackHttpForTests& operator= (const LoopbackHttpForTests&) = delete;
};

struct HttpOptions
{
    juce::String userAgent;
    int connectTimeoutMs = 8000; ///< gives up when no connection stands after this long
    int stallTimeoutMs = 8000;   ///< gives up when no byte of an answer arrives for this long
    /** Gives up when the whole request, redirects included, has taken this
        long, however steadily bytes arrive; 0 for no such limit. */
    int totalTimeoutMs = 30000;
    int maxRedirects = 5;
    const std::atomic<bool>* stop = nullptr; ///< ends the transfer soon after it turns true
    std::atomic<juce::int64>* announcedSize =
        nullptr; ///< receives the final answer's Content-Length (-1 none)
};

struct HttpResult
{
    int status = 0;                 ///< the final answer's status, 0 when none arrived
    bool complete = false;          ///< the final answer's body arrived whole
    juce::int64 announcedSize = -1; ///< the final answer's Content-Length, -1 when none
    juce::String error;             ///< why not complete, for the log
};

/** Receives the body of a successful (2xx) final answer, in pieces; false ends the transfer. */
using BodySink = std::function<bool (const char* data, size_t size)>;

/** A blocking GET. Redirects (at most options.maxRedirects) are followed only
    to allowed addresses; the bodies of redirects and error answers are not
    handed to the sink. Any thread but the message and audio threads. */
HttpResult httpGet (const juce::String& url, const HttpOptions& options, const BodySink& sink);
} // namespace kv::update
