// The pedal board's user presets are files users swap, and its state comes
// back from projects and sessions that others send.
#include "fuzz/FuzzTarget.h"
#include "fuzz/support/BuiltinChecks.h"
#include "pedals/QuillstompProcessor.h"

namespace
{
void requireSoundBoard (QuillstompProcessor& board)
{
    kv::fuzz::requireSoundProcessor (board);
    kv::fuzz::requireSound (QuillstompProcessor::isValidOrder (board.requestedOrder.load()), "pedal order",
                            juce::String::toHexString (board.requestedOrder.load()));
}
} // namespace

KV_FUZZ_TARGET (PedalPresets)
{
    {
        QuillstompProcessor board;
        board.loadUserPreset (kv::fuzz::writeInput ("Fuzzed.qspreset", data, size));
        requireSoundBoard (board);
    }
    {
        QuillstompProcessor board;
        board.setStateInformation (data, (int)size);
        requireSoundBoard (board);
    }
    {
        QuillstompProcessor board;
        const auto state = kv::fuzz::wrappedAsState (data, size);
        board.setStateInformation (state.getData(), (int)state.getSize());
        requireSoundBoard (board);
    }
}
