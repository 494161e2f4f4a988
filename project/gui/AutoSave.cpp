// The timer's saving in a normal run: the session a while after it changed, and
// what could not be written (the set, the session take) tried again at the same
// pace, so that a disk that was full loses nothing once it has room.
#include "main/MainComponent.h"

namespace kv
{
namespace
{
constexpr double autoSaveAfterMs = 15000.0;
} // namespace

void MainComponent::retryTakeKeep()
{
    if (!takeKeepFailing || takeKeepPending || takeRestoresPending >= 1 || quitting->load())
        return;
    const auto& take = engine.take;
    auto song = engine.player.song;
    if (song == nullptr || take.state.load() == 1 || !take.hasRecording || take.sampleRanges().empty())
        return;
    keepSessionTake (song->sampleRate);
}

void MainComponent::autoSave (double nowMs)
{
    if (setSaveFailing && nowMs - lastSetSaveMs > autoSaveAfterMs)
        saveSet();
    // A take whose keep failed keeps the session due, so the take is tried again with it.
    if ((sessionDirty || takeKeepFailing) && nowMs - lastSessionSaveMs > autoSaveAfterMs)
    {
        retryTakeKeep();
        saveSession();
    }
}
} // namespace kv
