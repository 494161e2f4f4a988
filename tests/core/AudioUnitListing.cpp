#include "plugins/AudioUnitListing.h"
#include "plugins/PluginCatalog.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
constexpr juce::uint32 code (const char (&c)[5])
{
    return ((juce::uint32) (juce::uint8)c[0] << 24) | ((juce::uint32) (juce::uint8)c[1] << 16) |
           ((juce::uint32) (juce::uint8)c[2] << 8) | (juce::uint32) (juce::uint8)c[3];
}
} // namespace

TEST (AudioUnitListing, NothingToListOnThisSystem)
{
    EXPECT_TRUE (PluginCatalog::listAudioUnitEffects().empty());
}

TEST (AudioUnitListing, CodesAsText)
{
    struct Case
    {
        juce::uint32 value;
        const char* raw;
        const char* printable;
    };
    const Case cases[] = {
        {code ("aufx"), "aufx", "aufx"},
        {0x41000000u, "A", "A"}, // stops at the first zero byte
        {0x00414243u, "", ""},   // a leading zero gives nothing
        {0x41014243u,
         "A\x01"
         "BC",
         "A?BC"}, // control bytes are raw in one, "?" in the other
        {0x417f4220u,
         "A\x7f"
         "B ",
         "A?B "},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (audiounit::codeText (c.value, false), juce::String (c.raw)) << std::hex << c.value;
        EXPECT_EQ (audiounit::codeText (c.value, true), juce::String (c.printable)) << std::hex << c.value;
    }
    EXPECT_EQ (audiounit::codeText (0x41e94243u, false), "A" + juce::String::charToString (0xe9) + "BC")
        << "Latin-1 bytes stay as their characters";
}

TEST (AudioUnitListing, VersionText)
{
    EXPECT_EQ (audiounit::versionText (0x00010203u), "1.2.3");
    EXPECT_EQ (audiounit::versionText (0u), "0.0.0");
    EXPECT_EQ (audiounit::versionText (0xffffffffu), "65535.255.255");
}

TEST (AudioUnitListing, DescriptionsFromRegistryNames)
{
    struct Case
    {
        const char* registryName;
        juce::uint32 manufacturer;
        const char* name; // nullptr: left out
        const char* maker;
    };
    const Case cases[] = {
        {"Acme: Space Echo", code ("Acme"), "Space Echo", "Acme"},
        {"Space Echo", code ("AcMe"), "Space Echo", "AcMe"},
        {"Acme:", code ("Acme"), nullptr, nullptr},
        {": Space Echo", code ("Xy  "), "Space Echo", "Xy"},
        {"A: B: C", code ("Acme"), "B: C", "A"},
        {"Echo", 0x01020304u, "Echo", "????"},
        {"Echo", 0u, "Echo", "Unknown"},
        {"Echo", code ("    "), "Echo", "Unknown"},
        {"", code ("Acme"), nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        const auto d =
            audiounit::describe (code ("aufx"), code ("SpEc"), c.manufacturer, c.registryName, 0x00010203u);
        if (c.name == nullptr)
        {
            EXPECT_FALSE (d.has_value()) << c.registryName;
            continue;
        }
        ASSERT_TRUE (d.has_value()) << c.registryName;
        EXPECT_EQ (d->name, c.name) << c.registryName;
        EXPECT_EQ (d->descriptiveName, c.name) << c.registryName;
        EXPECT_EQ (d->manufacturerName, c.maker) << c.registryName;
    }

    const auto musicEffect =
        audiounit::describe (code ("aumf"), code ("SpEc"), 0x41014243u, "Echo", 0x00010203u);
    ASSERT_TRUE (musicEffect.has_value());
    EXPECT_EQ (musicEffect->pluginFormatName, "AudioUnit");
    EXPECT_EQ (musicEffect->category, "Effect");
    EXPECT_EQ (musicEffect->version, "1.2.3");
    EXPECT_EQ (musicEffect->fileOrIdentifier, juce::String ("AudioUnit:Effects/aumf,SpEc,A\x01"
                                                            "BC"));
    EXPECT_EQ (musicEffect->manufacturerName, "A?BC");
    EXPECT_EQ ((juce::uint32)musicEffect->uniqueId, code ("SpEc"));
    EXPECT_EQ (musicEffect->deprecatedUid, musicEffect->uniqueId);
    EXPECT_FALSE (musicEffect->isInstrument);
    EXPECT_EQ (musicEffect->numInputChannels, 2);
    EXPECT_EQ (musicEffect->numOutputChannels, 2);
}
} // namespace kv
