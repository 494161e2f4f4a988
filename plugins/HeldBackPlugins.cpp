#include "plugins/HeldBackPlugins.h"

#include <algorithm>

namespace kv
{
namespace
{
const char* const whyWords[] = {"loading", "crashed", "stuck"};

// Built-in plug-ins are this program's own code: a run that ended in one is
// not a reason to keep the user's amp or pedals away.
bool ownPlugin (const juce::String& id)
{
    return id.startsWith ("Built-in-");
}

// The stored form is lines of TAB-separated fields.
juce::String oneField (const juce::String& text)
{
    return text.replaceCharacters ("\t\r\n", "   ").trim();
}
} // namespace

void HeldBackPlugins::addPreviousRun (const juce::StringArray& loadingIds, const juce::String& crashedInId,
                                      const juce::String& stuckDoing)
{
    const auto add = [this] (const juce::String& id, Why why, const juce::String& doing)
    {
        if (id.isEmpty() || ownPlugin (id))
            return;
        forget (id);
        entries.push_back ({id, why, oneField (doing), true});
    };
    for (const auto& id : loadingIds)
        add (id, Why::loading, {});
    if (crashedInId.isNotEmpty())
        add (crashedInId, stuckDoing.isNotEmpty() ? Why::stuck : Why::crashed, stuckDoing);
}

const HeldBackPlugins::Entry* HeldBackPlugins::find (const juce::String& id,
                                                     const juce::String& otherId) const
{
    for (const auto& entry : entries)
        if (entry.id == id || (otherId.isNotEmpty() && entry.id == otherId))
            return &entry;
    return nullptr;
}

bool HeldBackPlugins::forget (const juce::String& id)
{
    const auto before = entries.size();
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [&id] (const Entry& entry) { return entry.id == id; }),
                   entries.end());
    return entries.size() != before;
}

juce::String HeldBackPlugins::reason (const Entry& entry)
{
    const juce::String run = entry.lastRun ? "last run" : "an earlier run";
    switch (entry.why)
    {
    case Why::stuck:
        return run + ": it stopped responding while " + entry.doing;
    case Why::crashed:
        return run + " crashed in it";
    case Why::loading:
        break;
    }
    return run + " ended while loading it";
}

juce::String HeldBackPlugins::toString() const
{
    juce::StringArray lines;
    for (const auto& entry : entries)
        lines.add (entry.id + "\t" + whyWords[(int)entry.why] + "\t" + entry.doing);
    return lines.joinIntoString ("\n");
}

HeldBackPlugins HeldBackPlugins::fromString (const juce::String& text)
{
    HeldBackPlugins record;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", {});
        const auto id = fields[0].trim();
        if (id.isEmpty() || ownPlugin (id) || record.find (id) != nullptr)
            continue;
        Entry entry{id, Why::loading, fields[2].trim(), false};
        for (int i = 0; i < (int)std::size (whyWords); ++i)
            if (fields[1].trim() == whyWords[i])
                entry.why = (Why)i;
        if (entry.why != Why::stuck)
            entry.doing = {};
        else if (entry.doing.isEmpty())
            entry.why = Why::crashed; // nothing to say what it was doing

        record.entries.push_back (entry);
    }
    return record;
}
} // namespace kv
