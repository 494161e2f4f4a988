// The plug-in picker's lists, kept as one value of the settings file.
#include "fuzz/FuzzTarget.h"
#include "plugins/PickerPrefs.h"

KV_FUZZ_TARGET (PickerPrefs)
{
    auto prefs = kv::PickerPrefs::fromString (kv::fuzz::inputAsText (data, size));

    // The picker changes the lists it read and writes them back.
    prefs.addRecent ("VST3-ZamComp-1a2b3c4d-5e6f7a8b");
    prefs.recordCrash ("VST3-ZamVerb-1a2b3c4d-5e6f7a8b", juce::Time (2026, 11, 16, 12, 0));
    kv::PickerPrefs::fromString (prefs.toString());
}
