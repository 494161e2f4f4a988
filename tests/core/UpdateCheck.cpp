#include "support/LoopbackServer.h"
#include "update/UpdateCheck.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace kv;
using kv::test::LoopbackServer;

namespace
{
const juce::String hash64 = juce::String::repeatedString ("0123456789abcdef", 4);

juce::String offerJson (const juce::String& version, const juce::String& url,
                        const juce::String& sha = hash64, const juce::String& size = "1234",
                        const juce::String& notes = "\"a\\nb\"")
{
    return "{\"version\":\"" + version + "\",\"url\":\"" + url + "\",\"sha256\":\"" + sha +
           "\",\"size\":" + size + ",\"notes_en\":" + notes + "}";
}

struct ScopedEnv
{
    ScopedEnv (const char* n, const juce::String& value) : name (n)
    {
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnv() { ::unsetenv (name); }
    const char* name;
};
} // namespace

TEST (UpdateVersions, CompareAsTheOfferAndTheRunningVersionAreCompared)
{
    struct Case
    {
        const char *a, *b;
        int sign;
    };
    const Case cases[] = {
        {"1.1.1", "1.1.1", 0}, {"1.1.1.0", "1.1.1", 0},    {"v1.1.1", "1.1.1", 0},
        {"V1.2", "1.2.0", 0},  {"vv1.2", "1.2", 0},        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},   {"1.2.3-beta", "1.2.3", 0}, {"2.0rc1", "2.0", 0},
        {"2", "1.99.99", 1},   {" 1.2 ", "1.2", 0},        {"", "0", 0},
        {"", "0.0.1", -1},     {"1..2", "1.0.2", 0},       {"1.-1", "1.0", -1},
        {"1. 3", "1.3", 0},    {"0.9", "1.1.1", -1},       {"99999999999999999999", "1", 1},
        {"x", "0", 0},         {"1.2.1", "1.2.0", 1},
    };
    for (const auto& c : cases)
    {
        const int got = update::compareVersions (c.a, c.b);
        EXPECT_EQ ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
        const int back = update::compareVersions (c.b, c.a);
        EXPECT_EQ ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST (UpdateVersions, RunningVersionAndUserAgentFollowTheOverride)
{
    {
        ScopedEnv env ("KORVALINT_VERSION_OVERRIDE", {});
        EXPECT_EQ (update::currentVersion(), "1.1.1");
        EXPECT_EQ (update::userAgent(), "Korvalint/1.1.1 (linux)");
    }
    ScopedEnv env ("KORVALINT_VERSION_OVERRIDE", "0.9");
    EXPECT_EQ (update::currentVersion(), "0.9");
    EXPECT_EQ (update::userAgent(), "Korvalint/0.9 (linux)");
}

TEST (UpdateOffer, AnswersAreValidatedMemberByMember)
{
    const juce::String site = "https://site.test/";
    const juce::String url = "https://site.test/dl/Korvalint.deb";
    struct Case
    {
        const char* what;
        juce::String body;
        bool valid;
    };
    const Case cases[] = {
        {"valid", offerJson ("1.2.0", url), true},
        {"upper-case hash", offerJson ("1.2.0", url, hash64.toUpperCase()), true},
        {"empty notes", offerJson ("1.2.0", url, hash64, "5", "\"\""), true},
        {"missing notes",
         "{\"version\":\"2\",\"url\":\"" + url + "\",\"sha256\":\"" + hash64 + "\",\"size\":9}", true},
        {"size as text", offerJson ("1.2.0", url, hash64, "\"77\""), true},
        {"fractional size", offerJson ("1.2.0", url, hash64, "1.9"), true},
        {"number version", "{\"version\":2,\"url\":\"" + url + "\",\"sha256\":\"" + hash64 + "\",\"size\":9}",
         true},
        {"63 digits", offerJson ("1.2.0", url, hash64.substring (1)), false},
        {"65 digits", offerJson ("1.2.0", url, hash64 + "0"), false},
        {"non-hex digit", offerJson ("1.2.0", url, hash64.substring (1) + "g"), false},
        {"other site", offerJson ("1.2.0", "https://elsewhere.test/x.deb"), false},
        {"site in another case", offerJson ("1.2.0", "HTTPS://SITE.TEST/x.deb"), false},
        {"site as a prefix of a host", offerJson ("1.2.0", "https://site.test.evil/x"), false},
        {"size 0", offerJson ("1.2.0", url, hash64, "0"), false},
        {"negative size", offerJson ("1.2.0", url, hash64, "-5"), false},
        {"fraction below 1", offerJson ("1.2.0", url, hash64, "0.5"), false},
        {"missing size", "{\"version\":\"2\",\"url\":\"" + url + "\",\"sha256\":\"" + hash64 + "\"}", false},
        {"version without digit", offerJson ("beta", url), false},
        {"missing version", "{\"url\":\"" + url + "\",\"sha256\":\"" + hash64 + "\",\"size\":9}", false},
        {"brackets in the notes", offerJson ("1.2.0", url, hash64, "5", "\"[fixed] {crash} on start\""),
         true},
        {"nested members",
         offerJson ("1.2.0", url, hash64, "5",
                    juce::String::repeatedString ("[", 200) + juce::String::repeatedString ("]", 200)),
         true},
        {"nested past any answer",
         offerJson ("1.2.0", url, hash64, "5",
                    juce::String::repeatedString ("[", 1001) + juce::String::repeatedString ("]", 1001)),
         false},
        {"not JSON", "<html>offline</html>", false},
        {"array", "[1,2]", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (update::parseOffer (c.body, site).has_value(), c.valid) << c.what;

    const auto offer = update::parseOffer (
        offerJson (" 1.2.0 ", " " + url + " ", hash64.toUpperCase(), "1234.7", "\" one\\ntwo \""), site);
    ASSERT_TRUE (offer.has_value());
    EXPECT_EQ (offer->version, "1.2.0");
    EXPECT_EQ (offer->url, url);
    EXPECT_EQ (offer->sha256, hash64);
    EXPECT_EQ (offer->size, 1234);
    EXPECT_EQ (offer->notes, "one\ntwo");
}

TEST (UpdateOffer, OnlyHttpsAddressesAreAllowedAndLoopbackHttpOnlyForTests)
{
    struct Case
    {
        const char* url;
        bool allowed;        ///< in the program
        bool allowedInTests; ///< while a test's local server allows loopback
    };
    const Case cases[] = {
        {"https://site.test/a", true, true},
        {"HTTPS://site.test/a", true, true},
        {"https://127.0.0.1/a", true, true},
        {"http://127.0.0.1:8080/a", false, true},
        {"http://localhost/a", false, true},
        {"http://[::1]:80/a", false, true},
        {"http://site.test/a", false, false},
        {"http://127.0.0.1.site.test/a", false, false},
        {"http://localhost@site.test/a", false, false},
        {"http://10.0.0.1/a", false, false},
        {"ftp://site.test/a", false, false},
        {"file:///etc/passwd", false, false},
        {"no address", false, false},
        {"", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (update::isAllowedAddress (c.url), c.allowed) << c.url;
    {
        const update::LoopbackHttpForTests allowed;
        for (const auto& c : cases)
            EXPECT_EQ (update::isAllowedAddress (c.url), c.allowedInTests) << c.url << " (tests)";
    }
    for (const auto& c : cases)
        EXPECT_EQ (update::isAllowedAddress (c.url), c.allowed) << c.url << " (after the tests' allowance)";
}

TEST (UpdateOffer, EndpointComesFromTheEnvironmentWhenSet)
{
    {
        ScopedEnv env ("KORVALINT_UPDATE_URL", {});
        EXPECT_EQ (update::endpointAddress(), juce::String (update::versionEndpoint));
    }
    ScopedEnv env ("KORVALINT_UPDATE_URL", "http://127.0.0.1:9/v");
    EXPECT_EQ (update::endpointAddress(), "http://127.0.0.1:9/v");
    EXPECT_TRUE (juce::String (update::versionEndpoint).startsWith (update::siteAddress));
    EXPECT_TRUE (juce::String (update::siteAddress).startsWith ("https://"));
    EXPECT_TRUE (juce::String (update::siteAddress).endsWith ("/"));
    EXPECT_EQ (juce::String (update::shopPage), juce::String (update::siteAddress) + "shop/");
}

//==============================================================================
// The check against a server on loopback.
TEST (UpdateCheckServer, ValidOfferIsFetchedWithQueryAndUserAgent)
{
    LoopbackServer server (
        [] (const LoopbackServer::Request&) {
            return LoopbackServer::Answer{200, offerJson ("1.2.0", "http://127.0.0.1/x.deb").toStdString()};
        });
    const auto offer = update::fetchOffer (server.url ("/shop/api/version.php"), "http://127.0.0.1/");
    ASSERT_TRUE (offer.has_value());
    EXPECT_EQ (offer->version, "1.2.0");
    EXPECT_GT (update::compareVersions (offer->version, "1.1.1"), 0);

    const auto request = server.lastRequest();
    EXPECT_EQ (request.path, "/shop/api/version.php?p=korvalint&os=linux");
    EXPECT_NE (request.headers.find ("User-Agent: " + update::userAgent().toStdString() + "\r\n"),
               std::string::npos);
}

TEST (UpdateCheckServer, FailedAnswersGiveNoOffer)
{
    struct Case
    {
        const char* what;
        LoopbackServer::Answer answer;
    };
    const Case cases[] = {
        {"bad JSON", {200, "{\"version\": \"1.2"}},
        {"missing fields", {200, "{\"version\":\"1.2.0\"}"}},
        {"url outside the site", {200, offerJson ("1.2.0", "http://127.0.0.2/x.deb").toStdString()}},
        {"status 404", {404, offerJson ("1.2.0", "http://127.0.0.1/x.deb").toStdString()}},
        {"status 204", {204, ""}},
        {"body cut short",
         {200, offerJson ("1.2.0", "http://127.0.0.1/x.deb").toStdString(), {}, true, 0, 20, 0}},
    };
    for (const auto& c : cases)
    {
        LoopbackServer server ([&] (const LoopbackServer::Request&) { return c.answer; });
        EXPECT_FALSE (update::fetchOffer (server.url ("/v"), "http://127.0.0.1/").has_value()) << c.what;
    }
}

TEST (UpdateCheckServer, RedirectsAreFollowedOnlyToAllowedAddresses)
{
    const auto offer = offerJson ("1.2.0", "http://127.0.0.1/x.deb").toStdString();
    LoopbackServer server (
        [&] (const LoopbackServer::Request& r)
        {
            if (r.path.rfind ("/moved", 0) == 0)
                return LoopbackServer::Answer{302, "", "Location: /final\r\n"};
            if (r.path.rfind ("/away", 0) == 0)
                return LoopbackServer::Answer{301, "", "Location: http://example.invalid/v\r\n"};
            if (r.path.rfind ("/loop", 0) == 0)
                return LoopbackServer::Answer{302, "", "Location: /loop?again\r\n"};
            return LoopbackServer::Answer{200, offer};
        });

    EXPECT_TRUE (update::fetchOffer (server.url ("/moved"), "http://127.0.0.1/").has_value());
    EXPECT_EQ (server.lastRequest().path, "/final");

    const int before = server.requestCount();
    EXPECT_FALSE (update::fetchOffer (server.url ("/away"), "http://127.0.0.1/").has_value());
    EXPECT_EQ (server.requestCount(), before + 1); // the plain-HTTP address was never asked

    EXPECT_FALSE (update::fetchOffer (server.url ("/loop"), "http://127.0.0.1/").has_value());

    // A plain-HTTP endpoint off loopback is refused without a request.
    EXPECT_FALSE (update::fetchOffer ("http://example.invalid/v", "http://example.invalid/").has_value());
}

TEST (UpdateCheckServer, SlowServerEndsAtTheTimeOut)
{
    LoopbackServer server (
        [] (const LoopbackServer::Request&)
        {
            LoopbackServer::Answer a{200, offerJson ("1.2.0", "http://127.0.0.1/x.deb").toStdString()};
            a.delayMs = 20000;
            return a;
        });
    update::HttpOptions options;
    options.stallTimeoutMs = 1200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (update::fetchOffer (server.url ("/v"), "http://127.0.0.1/", options).has_value());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT (took, std::chrono::seconds (10));
}

TEST (UpdateCheckServer, TricklingServerEndsAtTheWholeRequestDeadline)
{
    // One byte every 200 ms never trips the stall limit; the whole answer
    // would take some 40 s.
    const auto body = offerJson ("1.2.0", "http://127.0.0.1/x.deb").toStdString();
    LoopbackServer server (
        [&] (const LoopbackServer::Request&)
        {
            LoopbackServer::Answer a{200, body};
            a.trickleMs = 200;
            a.pieceBytes = 1;
            return a;
        });
    EXPECT_GT (update::HttpOptions{}.totalTimeoutMs, 0); // the check has a deadline unless told otherwise
    update::HttpOptions options;
    options.stallTimeoutMs = 5000;
    options.totalTimeoutMs = 1500;
    size_t received = 0;
    const auto result = update::httpGet (server.url ("/v"), options,
                                         [&] (const char*, size_t size)
                                         {
                                             received += size;
                                             return true;
                                         });
    EXPECT_FALSE (result.complete);
    EXPECT_EQ (result.error, "took too long");
    EXPECT_GT (received, 0u); // bytes were arriving all along
    EXPECT_LT (received, body.size());
}

TEST (UpdateCheckServer, StoppedCheckEndsWithinItsBoundAndNeverDelivers)
{
    LoopbackServer server (
        [] (const LoopbackServer::Request&)
        {
            LoopbackServer::Answer a{200, "{}"};
            a.delayMs = 30000;
            return a;
        });
    std::atomic<int> delivered{0};
    update::Check check (server.url ("/v"), "http://127.0.0.1/", {}, [&] (auto) { ++delivered; });
    while (server.requestCount() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_TRUE (check.stop (20000)) << "the stop waited for the answer";
    EXPECT_TRUE (check.hasFinished());
    EXPECT_EQ (delivered.load(), 0);
}

TEST (UpdateCheckServer, FinishedCheckDeliversOnce)
{
    LoopbackServer server (
        [] (const LoopbackServer::Request&) {
            return LoopbackServer::Answer{200, offerJson ("3.0", "http://127.0.0.1/x.deb").toStdString()};
        });
    std::atomic<int> delivered{0};
    std::optional<update::Info> got;
    std::mutex gotLock;
    update::Check check (server.url ("/v"), "http://127.0.0.1/", {},
                         [&] (std::optional<update::Info> offer)
                         {
                             std::lock_guard<std::mutex> hold (gotLock);
                             got = std::move (offer);
                             ++delivered;
                         });
    while (!check.hasFinished())
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_TRUE (check.stop (1000));
    EXPECT_EQ (delivered.load(), 1);
    std::lock_guard<std::mutex> hold (gotLock);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->version, "3.0");
}
