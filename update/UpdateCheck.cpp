#include "update/UpdateCheck.h"
#include "project/XmlValues.h"

#include <cstdlib>

#ifndef KV_UPDATE_SITE
#define KV_UPDATE_SITE "https://updates.korvalint.invalid/"
#endif

namespace kv::update
{
const char* const siteAddress = KV_UPDATE_SITE;
const char* const versionEndpoint = KV_UPDATE_SITE "shop/api/version.php";
const char* const shopPage = KV_UPDATE_SITE "shop/";
const char* const productId = "korvalint";
const char* const platformId = "linux";

namespace
{
juce::String environment (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

juce::StringArray versionParts (const juce::String& version)
{
    auto text = version.trim();
    while (text.startsWithIgnoreCase ("v"))
        text = text.substring (1);

    juce::StringArray parts;
    if (text.isEmpty())
        return parts;
    int start = 0;
    for (;;)
    {
        const int dot = text.indexOfChar (start, '.');
        if (dot < 0)
        {
            parts.add (text.substring (start));
            return parts;
        }
        parts.add (text.substring (start, dot));
        start = dot + 1;
    }
}

long long partNumber (const juce::StringArray& parts, int index)
{
    if (index >= parts.size())
        return 0;
    // strtoll reads as atoi does, but saturates instead of overflowing.
    return std::strtoll (parts[index].toRawUTF8(), nullptr, 10);
}

juce::int64 sizeOf (const juce::var& v)
{
    if (v.isDouble())
    {
        const double d = (double)v;
        // Cut a fraction; anything outside the 64-bit range is no size.
        return d >= 1.0 && d < 9.0e18 ? (juce::int64)d : 0;
    }
    if (v.isInt() || v.isInt64() || v.isBool())
        return (juce::int64)v;
    if (v.isString())
        return v.toString().trim().getLargeIntValue();
    return 0;
}

// The framework's JSON parser descends one call level per nested array or
// object, and an answer of some ten thousand '[' (well inside the body limit)
// exhausts the stack. Every nesting level opens with one of these characters,
// so their count bounds the depth; the real answer holds a handful.
constexpr int maxAnswerBrackets = 1000;

bool fewBrackets (const juce::String& body)
{
    int brackets = 0;
    for (auto p = body.getCharPointer(); !p.isEmpty(); ++p)
        if ((*p == '[' || *p == '{') && ++brackets > maxAnswerBrackets)
            return false;
    return true;
}

juce::String textOf (const juce::var& v)
{
    if (v.isVoid() || v.isUndefined() || v.isObject() || v.isArray())
        return {};
    return v.toString();
}
} // namespace

juce::String currentVersion()
{
    const auto env = environment ("KORVALINT_VERSION_OVERRIDE");
    return env.isNotEmpty() ? env : juce::String ("1.1.1");
}

juce::String userAgent()
{
    return "Korvalint/" + currentVersion() + " (" + platformId + ")";
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    const auto pa = versionParts (a), pb = versionParts (b);
    for (int i = 0; i < juce::jmax (pa.size(), pb.size()); ++i)
    {
        const auto na = partNumber (pa, i), nb = partNumber (pb, i);
        if (na != nb)
            return na > nb ? 1 : -1;
    }
    return 0;
}

juce::String endpointAddress()
{
    const auto env = environment ("KORVALINT_UPDATE_URL");
    return env.isNotEmpty() ? env : juce::String (versionEndpoint);
}

juce::String requestAddress (const juce::String& endpoint)
{
    return juce::URL (endpoint)
        .withParameter ("p", productId)
        .withParameter ("os", platformId)
        .toString (true);
}

std::optional<Info> parseOffer (const juce::String& answer, const juce::String& site)
{
    // The body arrives as raw bytes, which need not be UTF-8 at all.
    const auto body = xmlvalues::strictUtf8 (answer);
    juce::var parsed;
    if (!fewBrackets (body) || juce::JSON::parse (body, parsed).failed() || !parsed.isObject() ||
        parsed.getDynamicObject() == nullptr)
        return std::nullopt;

    const auto& object = *parsed.getDynamicObject();
    Info info;
    info.version = textOf (object.getProperty ("version")).trim();
    info.url = textOf (object.getProperty ("url")).trim();
    info.sha256 = textOf (object.getProperty ("sha256")).trim().toLowerCase();
    info.size = sizeOf (object.getProperty ("size"));
    info.notes = textOf (object.getProperty ("notes_en")).trim();

    if (!info.version.containsAnyOf ("0123456789"))
        return std::nullopt;
    if (site.isEmpty() || !info.url.startsWith (site))
        return std::nullopt;
    if (info.sha256.length() != 64 || !info.sha256.containsOnly ("0123456789abcdef"))
        return std::nullopt;
    if (info.size <= 0)
        return std::nullopt;
    return info;
}

std::optional<Info> fetchOffer (const juce::String& endpoint, const juce::String& site, HttpOptions options)
{
    if (options.userAgent.isEmpty())
        options.userAgent = userAgent();

    // The answer is one small JSON object; a body far beyond that is no answer.
    constexpr size_t maxBody = 1 << 20;
    juce::MemoryOutputStream body;
    const auto result = httpGet (requestAddress (endpoint), options,
                                 [&body] (const char* data, size_t size)
                                 {
                                     if (body.getDataSize() + size > maxBody)
                                         return false;
                                     return body.write (data, size);
                                 });
    if (!result.complete || result.status != 200)
        return std::nullopt;
    return parseOffer (body.toUTF8(), site);
}

//==============================================================================
Check::Check (juce::String endpoint, juce::String site, HttpOptions options, Done done)
{
    options.stop = &shared->stopFlag;
    thread = std::thread (
        [state = shared, endpoint, site, options, done = std::move (done)]
        {
            auto offer = fetchOffer (endpoint, site, options);
            std::lock_guard<std::mutex> hold (state->lock);
            if (!state->stopped && done)
                done (std::move (offer));
            state->finished = true;
            state->ended.notify_all();
        });
}

Check::~Check()
{
    stop (3000);
}

bool Check::stop (int boundMs)
{
    if (!thread.joinable())
        return true;

    shared->stopFlag = true;
    bool ended;
    {
        std::unique_lock<std::mutex> hold (shared->lock);
        shared->stopped = true;
        ended = shared->ended.wait_for (hold, std::chrono::milliseconds (boundMs),
                                        [this] { return shared->finished; });
    }
    if (ended)
        thread.join();
    else
        thread.detach();
    return ended;
}

bool Check::hasFinished() const
{
    std::lock_guard<std::mutex> hold (shared->lock);
    return shared->finished;
}
} // namespace kv::update
