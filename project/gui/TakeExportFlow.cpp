// Take export from the main screen: the file chooser, fresh instances of the
// active plug-ins for a private chain, the render on the export pool and the
// message that tells how it went.
#include "amp/Builtin.h"
#include "app/AppLog.h"
#include "main/MainComponent.h"
#include "platform/AtomicReplace.h"
#include "ui/TimeText.h"

#include <cmath>

namespace kv
{
namespace
{
constexpr int exportBlockSize = 512;

void setBanner (Waveform& waveform, const juce::String& text)
{
    if (waveform.banner != text)
    {
        waveform.banner = text;
        waveform.repaint();
    }
}
} // namespace

void MainComponent::startTakeExport (int kindNumber, bool whole)
{
    const auto kind = (TakeExport)juce::jlimit (0, 2, kindNumber);
    settings->setValue ("takeExport", (int)kind);
    settings->setValue ("takeExportWhole", whole);
    auto song = engine.player.song;
    if (song == nullptr)
        return;

    const juce::File stored (settings->getValue ("takeExportDir"));
    const auto folder = settings->getValue ("takeExportDir").isNotEmpty() &&
                                juce::File::isAbsolutePath (stored.getFullPathName()) && stored.isDirectory()
                            ? stored
                            : juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    const auto proposed = childFileNamed (folder, takeExportFileName (song->file, kind));

    fileChooser = std::make_unique<juce::FileChooser> ("Export take", proposed, "*.wav");
    fileChooser->launchAsync (
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
        [this, weak = std::weak_ptr<bool> (alive), kind, whole] (const juce::FileChooser& chooser)
        {
            if (weak.lock() == nullptr)
                return;
            auto file = chooser.getResult();
            if (file.getFullPathName().isEmpty())
                return;
            // The extension is settled before anything is asked, so the
            // question below is about the file that will really be written.
            file = withWavExtension (file);
            settings->setValue ("takeExportDir", file.getParentDirectory().getFullPathName());
            const auto go = [this, kind, file, whole]
            {
                closeOverlay();
                exportTake (kind, file, whole);
            };
            if (!file.exists())
            {
                go();
                return;
            }
            juce::AlertWindow::showAsync (
                juce::MessageBoxOptions()
                    .withIconType (juce::MessageBoxIconType::QuestionIcon)
                    .withTitle ("Export take")
                    .withMessage (file.getFileName() + " already exists. Replace it?")
                    .withButton ("Replace")
                    .withButton ("Cancel"),
                [weak, go] (int answer)
                {
                    if (weak.lock() != nullptr && answer == 1)
                        go();
                });
        });
}

void MainComponent::exportTake (TakeExport kind, const juce::File& file, bool whole)
{
    auto song = engine.player.song;
    if (song == nullptr)
        return;
    const double rate = song->sampleRate;
    const auto ranges = engine.take.ranges (rate);
    if (ranges.empty() || exportBusy)
        return;

    exportBusy = true;
    exportError = {};
    setBanner (waveform, "EXPORTING TAKE" + ellipsis);
    applog::write ("Exporting take (" + juce::String ((int)kind) + "): " + file.getFullPathName());

    auto job = std::make_shared<TakeRenderJob>();
    job->kind = kind;
    job->sampleRate = rate;

    const auto songLength = (juce::int64)song->audio.getNumSamples();
    juce::int64 start = 0, end = songLength;
    if (!(kind == TakeExport::takePlusPlayback && whole))
    {
        start = std::llround (ranges.front().first * rate);
        end = std::min (songLength, (juce::int64)std::llround (ranges.back().second * rate));
    }
    job->take = engine.take.copy (start, end);
    job->startSeconds = (double)start / rate;
    job->grid = engine.player.grid;

    if (kind == TakeExport::takePlusPlayback)
    {
        const double b = juce::jlimit (-1.0, 1.0, (double)engine.blend.load());
        const double a = (b + 1.0) * juce::MathConstants<double>::pi / 4.0;
        const auto gain = [] (double g) { return g < 0.0001 ? 0.0f : (float)g; };
        job->takeGain = gain (std::cos (a));
        job->songGain = gain (std::sin (a));
        const auto playEnd = std::min (songLength, end + (juce::int64)rate);
        const int count = (int)std::max ((juce::int64)0, playEnd - start);
        job->playback.setSize (song->audio.getNumChannels(), count);
        for (int c = 0; c < song->audio.getNumChannels(); ++c)
            job->playback.copyFrom (c, 0, song->audio, c, (int)start, count);
    }

    if (kind == TakeExport::takeDI)
    {
        finishTakeExport (job, file);
        return;
    }

    struct Pending
    {
        int slot;
        juce::PluginDescription description;
        juce::MemoryBlock state;
    };
    std::vector<Pending> pending;
    for (int i = 0; i < Chain::numSlots; ++i)
    {
        const auto& s = engine.chain.slots[(size_t)i];
        if (s.processor != nullptr && !s.bypass)
            pending.push_back ({i, s.description, engine.chain.getState (i)});
    }

    job->chain = std::make_unique<Chain>();
    job->chain->playHead = &job->playHead;
    job->chain->stereoInput = engine.chain.stereoInput;
    if (pending.empty())
    {
        job->chain.reset();
        finishTakeExport (job, file);
        return;
    }

    struct Collect
    {
        int remaining = 0;
        juce::StringArray failed;
    };
    auto collect = std::make_shared<Collect>();
    collect->remaining = (int)pending.size();

    auto handOver = [this, weak = std::weak_ptr<bool> (alive), job, collect,
                     file] (const Pending& p, std::unique_ptr<juce::AudioProcessor> instance)
    {
        if (weak.lock() == nullptr)
            return;
        if (instance == nullptr)
            collect->failed.add (p.description.name);
        else
            job->chain->setPlugin (p.slot, std::move (instance), p.description, p.state);
        applog::endLoading (p.description);
        if (--collect->remaining > 0)
            return;
        if (collect->failed.isEmpty())
        {
            job->chain->sampleRate = job->sampleRate;
            job->chain->blockSize = exportBlockSize;
            job->chain->rebuild();
            finishTakeExport (job, file);
            return;
        }
        job->chain.reset();
        exportBusy = false;
        setBanner (waveform, {});
        exportError = "Couldn't load " + collect->failed.joinIntoString (", ") + " for the export.";
        applog::write (exportError);
        showMessage ("CAN'T EXPORT THE TAKE", exportError);
    };

    for (const auto& p : pending)
    {
        if (auto builtin = builtin::create (p.description))
        {
            handOver (p, std::move (builtin));
            continue;
        }
        juce::String error;
        auto instance = makePluginInstance (p.description, p.description, p.slot, job->sampleRate,
                                            exportBlockSize, error);
        if (instance == nullptr)
            applog::write ("Export: couldn't load " + p.description.name + " (" + error + ")");
        handOver (p, std::move (instance));
    }
}

void MainComponent::finishTakeExport (std::shared_ptr<TakeRenderJob> job, const juce::File& file)
{
    exportPool.addJob (
        [this, weak = std::weak_ptr<bool> (alive), job, file]
        {
            const auto audio = renderTake (*job);
            const bool ok = writeWavFile (file, audio, job->sampleRate);
            const double seconds = audio.getNumSamples() / job->sampleRate;
            juce::MessageManager::callAsync (
                [this, weak, job, file, ok, seconds]
                {
                    job->chain
                        .reset(); // plug-ins go on the message thread, also when the main screen is gone
                    if (weak.lock() == nullptr)
                        return;
                    exportBusy = false;
                    setBanner (waveform, {});
                    exportError = ok ? juce::String()
                                     : "Korvalint couldn't write " + platform::failedWriteText (file) + ".";
                    applog::write (ok ? "Take exported (" + juce::String (seconds, 1) + " s)" : exportError);
                    if (ok)
                        showMessage ("TAKE EXPORTED", file.getFileName() + dot + formatTime (seconds) + "\n" +
                                                          file.getParentDirectory().getFullPathName());
                    else
                        showMessage ("CAN'T EXPORT THE TAKE", exportError);
                });
        });
}
} // namespace kv
