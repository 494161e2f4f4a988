#include "update/Http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace kv::update
{
namespace
{
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

juce::String urlPart (CURLU* handle, CURLUPart which)
{
    char* text = nullptr;
    if (curl_url_get (handle, which, &text, 0) != CURLUE_OK || text == nullptr)
        return {};
    juce::String result = juce::String::fromUTF8 (text);
    curl_free (text);
    return result;
}

using Clock = std::chrono::steady_clock;

std::atomic<int> loopbackAllowances{0};

struct Transfer
{
    const HttpOptions* options = nullptr;
    const BodySink* sink = nullptr;
    CURL* curl = nullptr;
    Clock::time_point lastActivity;
    Clock::time_point deadline = Clock::time_point::max();
    curl_off_t lastBytes = -1;
    bool stalled = false;
    bool overDeadline = false;
    bool stopped = false;
    bool sinkRefused = false;
    bool lengthKnown = false;
    juce::int64 announced = -1;

    long status() const
    {
        long code = 0;
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

size_t writeBody (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const size_t bytes = size * count;
    const long code = t.status();
    // Bodies of redirects and of error answers are read and dropped.
    if (code < 200 || code > 299)
        return bytes;

    if (!t.lengthKnown)
    {
        curl_off_t length = -1;
        curl_easy_getinfo (t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t.announced = (juce::int64)length;
        t.lengthKnown = true;
        if (t.options->announcedSize != nullptr)
            t.options->announcedSize->store (t.announced);
    }
    if (*t.sink && !(*t.sink) (data, bytes))
    {
        t.sinkRefused = true;
        return 0;
    }
    return bytes;
}

int progress (void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<Transfer*> (user);
    if (t.options->stop != nullptr && t.options->stop->load())
    {
        t.stopped = true;
        return 1;
    }
    const auto now = Clock::now();
    if (now >= t.deadline)
    {
        t.overDeadline = true;
        return 1;
    }
    if (downloaded != t.lastBytes)
    {
        t.lastBytes = downloaded;
        t.lastActivity = now;
        return 0;
    }
    if (now - t.lastActivity > std::chrono::milliseconds (t.options->stallTimeoutMs))
    {
        t.stalled = true;
        return 1;
    }
    return 0;
}

struct CurlDeleter
{
    void operator() (CURL* c) const { curl_easy_cleanup (c); }
};
} // namespace

bool isAllowedAddress (const juce::String& url)
{
    initialiseCurl();
    std::unique_ptr<CURLU, decltype (&curl_url_cleanup)> handle (curl_url(), &curl_url_cleanup);
    if (handle == nullptr || curl_url_set (handle.get(), CURLUPART_URL, url.toRawUTF8(), 0) != CURLUE_OK)
        return false;

    const auto scheme = urlPart (handle.get(), CURLUPART_SCHEME).toLowerCase();
    const auto host = urlPart (handle.get(), CURLUPART_HOST).toLowerCase();
    if (host.isEmpty())
        return false;
    if (scheme == "https")
        return true;
    return scheme == "http" && loopbackAllowances.load() > 0 &&
           (host == "127.0.0.1" || host == "[::1]" || host == "localhost");
}

LoopbackHttpForTests::LoopbackHttpForTests()
{
    ++loopbackAllowances;
}

LoopbackHttpForTests::~LoopbackHttpForTests()
{
    --loopbackAllowances;
}

HttpResult httpGet (const juce::String& startUrl, const HttpOptions& options, const BodySink& sink)
{
    initialiseCurl();
    HttpResult result;

    std::unique_ptr<CURL, CurlDeleter> curl (curl_easy_init());
    if (curl == nullptr)
    {
        result.error = "no HTTP client";
        return result;
    }

    const auto agent = options.userAgent.toStdString();
    // The stall limit restarts with every byte, so a server that trickles
    // would hold the request open for as long as it liked without this.
    const auto deadline = options.totalTimeoutMs > 0
                              ? Clock::now() + std::chrono::milliseconds (options.totalTimeoutMs)
                              : Clock::time_point::max();
    auto url = startUrl;
    for (int hop = 0;; ++hop)
    {
        if (!isAllowedAddress (url))
        {
            result = {};
            result.error = "refused address " + url;
            return result;
        }

        Transfer t;
        t.options = &options;
        t.sink = &sink;
        t.curl = curl.get();
        t.lastActivity = Clock::now();
        t.deadline = deadline;

        auto* c = curl.get();
        curl_easy_reset (c);
        const auto target = url.toStdString();
        curl_easy_setopt (c, CURLOPT_URL, target.c_str());
        curl_easy_setopt (c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt (c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt (c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (c, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt (c, CURLOPT_CONNECTTIMEOUT_MS, (long)options.connectTimeoutMs);
        curl_easy_setopt (c, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt (c, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt (c, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt (c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt (c, CURLOPT_NOPROGRESS, 0L);
        if (deadline != Clock::time_point::max())
        {
            // Also bounds the name look-up and the connection, which report no progress.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now());
            curl_easy_setopt (c, CURLOPT_TIMEOUT_MS, (long)juce::jmax<juce::int64> (1, left.count()));
        }

        const auto code = curl_easy_perform (c);
        const long status = t.status();

        if (code == CURLE_OK && status >= 300 && status < 400)
        {
            char* location = nullptr;
            curl_easy_getinfo (c, CURLINFO_REDIRECT_URL, &location);
            if (location != nullptr)
            {
                if (hop >= options.maxRedirects)
                {
                    result.status = (int)status;
                    result.error = "too many redirects";
                    return result;
                }
                url = juce::String::fromUTF8 (location);
                continue;
            }
        }

        result.status = (int)status;
        result.announcedSize = t.announced;
        if (code == CURLE_OK)
        {
            result.complete = true;
            if (!t.lengthKnown)
            {
                curl_off_t length = -1;
                curl_easy_getinfo (c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                result.announcedSize = (juce::int64)length;
            }
        }
        else if (t.stopped)
            result.error = "stopped";
        else if (t.stalled)
            result.error = "timed out";
        else if (t.overDeadline || code == CURLE_OPERATION_TIMEDOUT)
            result.error = "took too long";
        else if (t.sinkRefused)
            result.error = "not written";
        else
            result.error = curl_easy_strerror (code);
        return result;
    }
}
} // namespace kv::update
