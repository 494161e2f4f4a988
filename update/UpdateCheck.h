#pragma once
#include "update/Http.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kv::update
{
/** One offer of the update endpoint; a plain value. */
struct Info
{
    juce::String version; ///< trimmed
    juce::String url;     ///< download address, trimmed; starts with the site address
    juce::String sha256;  ///< 64 lower-case hexadecimal digits
    juce::String notes;   ///< release notes, one per line; may be empty
    juce::int64 size = 0; ///< bytes; greater than 0
};

/** The maker's site, an https:// address ending in "/" (a build option). */
extern const char* const siteAddress;
/** The update endpoint: the site address + "shop/api/version.php". */
extern const char* const versionEndpoint;
/** The shop page: the site address + "shop/". */
extern const char* const shopPage;
/** What the request names as product and platform. */
extern const char* const productId;
extern const char* const platformId;

/** KORVALINT_VERSION_OVERRIDE when set and not empty, else the built version. */
juce::String currentVersion();

/** "Korvalint/" + currentVersion() + " (linux)", sent with the check and the download. */
juce::String userAgent();

/** Greater than 0 when a is newer than b, 0 when equal, less than 0 when older.
    Leading "v"s go, parts are split at "." and read as atoi reads them, a
    missing part counts 0: v1.2 == 1.2.0, 1.10 > 1.9, 1.2.3-beta == 1.2.3. */
int compareVersions (const juce::String& a, const juce::String& b);

/** KORVALINT_UPDATE_URL when set and not empty, else versionEndpoint. */
juce::String endpointAddress();

/** The endpoint address with the product and platform query added. */
juce::String requestAddress (const juce::String& endpoint);

/** The offer in an endpoint's answer, or nothing when the answer is no JSON
    object, holds more than 1000 '[' and '{' together, or a member fails its
    test (version without a digit, url not under site, sha256 not 64
    hexadecimal digits, size not above 0). */
std::optional<Info> parseOffer (const juce::String& body, const juce::String& site);

/** Asks the endpoint and validates its answer (status 200 only). Blocks; a
    worker thread's job. options.userAgent is filled in when empty. */
std::optional<Info> fetchOffer (const juce::String& endpoint, const juce::String& site,
                                HttpOptions options = {});

/** One check on a thread of its own. The owner keeps it and ends it with
    stop(), which waits a bounded time: a check that is stopped never
    delivers, so nothing it calls can outlive its owner's tear-down. */
class Check
{
public:
    /** Receives the result on the worker thread, unless the check was stopped first. */
    using Done = std::function<void (std::optional<Info>)>;

    /** Starts the thread; throws std::system_error when it cannot be started. */
    Check (juce::String endpoint, juce::String site, HttpOptions options, Done done);
    /** stop (3000). */
    ~Check();

    /** Tells the worker to end, waits up to boundMs for it and joins it. When
        it has not ended by then (a resolver that does not listen) the thread
        is let go; it then holds nothing of the owner's. True when joined. */
    bool stop (int boundMs);

    /** The worker has ended (delivered or not). */
    bool hasFinished() const;

private:
    struct Shared
    {
        std::atomic<bool> stopFlag{false};
        mutable std::mutex lock;
        std::condition_variable ended;
        bool stopped = false;
        bool finished = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (Check)
};
} // namespace kv::update
