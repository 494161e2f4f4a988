#pragma once
#include <juce_core/juce_core.h>

#include <vector>

namespace kv
{
/** The plug-ins a start does not load because a run ended while making one,
    crashed in one or found one not responding. The record lasts across starts
    (stored under the settings key "heldBack"): a start after a good one must
    not freeze on the same plug-in again. An entry goes only when the user asks
    for the plug-in again by choosing it for a slot, or removes the last slot
    that holds it back. The program's own plug-ins are never held back.
    Entries are plug-in identifier strings (juce::PluginDescription::
    createIdentifierString), compared exactly. Message thread. */
struct HeldBackPlugins
{
    static constexpr const char* settingsKey = "heldBack";

    enum class Why
    {
        loading, ///< the run ended while making it or giving it its settings
        crashed, ///< a crash was attributed to it
        stuck    ///< a call into it did not return
    };

    struct Entry
    {
        juce::String id;
        Why why = Why::loading;
        juce::String doing;   ///< what it was doing when it stopped responding (stuck only)
        bool lastRun = false; ///< it happened in the run just before this start (not stored)
    };

    std::vector<Entry> entries;

    /** Adds what the run before this start left behind: the plug-ins it was
        making, then the one it crashed in or that stopped responding (when
        doing is given). Each replaces an older entry of the same plug-in. */
    void addPreviousRun (const juce::StringArray& loadingIds, const juce::String& crashedInId,
                         const juce::String& stuckDoing);

    /** The entry of either identifier (the one the catalogue gives and the one a
        session stored may differ), or null. */
    const Entry* find (const juce::String& id, const juce::String& otherId = {}) const;

    /** Removes the plug-in's entry; false when it had none. */
    bool forget (const juce::String& id);

    /** Why a slot was not loaded, for the log: "last run crashed in it", "an
        earlier run ended while loading it", "last run: it stopped responding while …". */
    static juce::String reason (const Entry& entry);

    /** One line per entry: identifier, TAB, "loading", "crashed" or "stuck", TAB, doing. */
    juce::String toString() const;

    /** Reads a stored text; lines without an identifier are skipped, an unknown
        reason reads as "loading" (held back all the same). */
    static HeldBackPlugins fromString (const juce::String& text);
};
} // namespace kv
