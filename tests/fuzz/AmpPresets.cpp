// The amplifier's user presets are files users swap, and its state comes back
// from projects and sessions that others send.
#include "amp/KalmstakProcessor.h"
#include "fuzz/FuzzTarget.h"
#include "fuzz/support/BuiltinChecks.h"

KV_FUZZ_TARGET (AmpPresets)
{
    {
        KalmstakProcessor amp;
        amp.loadUserPreset (kv::fuzz::writeInput ("Fuzzed.kspreset", data, size));
        kv::fuzz::requireSoundProcessor (amp);
    }
    {
        KalmstakProcessor amp;
        amp.setStateInformation (data, (int)size);
        kv::fuzz::requireSoundProcessor (amp);
    }
    {
        KalmstakProcessor amp;
        const auto state = kv::fuzz::wrappedAsState (data, size);
        amp.setStateInformation (state.getData(), (int)state.getSize());
        kv::fuzz::requireSoundProcessor (amp);
    }
}
