#include "audio/Player.h"
#include "audio/PlayHeadPosition.h"

#include <algorithm>
#include <cmath>

namespace kv
{

namespace
{
constexpr double fadeSeconds = 0.004;
// Loops this short or shorter are ignored rather than stuttered.
constexpr double shortestLoopSeconds = 0.05;
// A start this close to the loop start is treated as the loop start (bar aligned).
constexpr double loopSnapSeconds = 0.02;
// A time this close before a bar line counts as that bar line.
constexpr double barLineTolerance = 0.08;
constexpr double indexTolerance = 1e-9;
constexpr int maxCountInBars = 4;

constexpr float accentLevel = 0.9f;
constexpr float plainLevel = 0.55f;
constexpr double accentHz = 1760.0;
constexpr double plainHz = 1320.0;
constexpr double clickDecaySeconds = 0.012;
constexpr double clickSeconds = 0.06;

// Steps of the next-beat search past the beat under the position; a grid with
// strictly ascending beats never needs more than one or two.
constexpr int maxBeatSearchSteps = 16;

juce::int64 nearest (double x) noexcept
{
    return std::isfinite (x) ? (juce::int64)std::llround (x) : 0;
}

juce::int64 floorMod (juce::int64 value, juce::int64 divisor) noexcept
{
    auto r = value % divisor;
    return r < 0 ? r + divisor : r;
}

template<typename T> T relaxed (const std::atomic<T>& value) noexcept
{
    return value.load (std::memory_order_relaxed);
}
} // namespace

struct Player::Options
{
    bool loop;
    double loopStart, loopEnd, songStart;
    bool countInOn;
    int countInBars, midSong, loopRestart;
    float loopPause, preRoll, clickVolume;
    bool clickOn, clickFromSongStart, clickOnlyOne, clickAccent, returnOnStop;
};

Player::Player()
{
    headPosition = playHeadPosition (nullptr, 0.0, sampleRate, false);
}

Player::~Player() = default;

//==============================================================================
juce::uint32 Player::PlayRequest::set (bool requested) noexcept
{
    auto current = word.load();
    juce::uint32 next;
    do
        next = ((current >> 1) + 1) << 1 | (requested ? 1u : 0u);
    while (!word.compare_exchange_weak (current, next));
    return next >> 1;
}

void Player::PlayRequest::clearIf (juce::uint32 serial) noexcept
{
    auto expected = serial << 1 | 1u;
    word.compare_exchange_strong (expected, serial << 1);
}

void Player::queue (CommandType type, double value, juce::uint32 request)
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 > 0)
        commands[(size_t)start1] = Command{(int)type, value, request};
    else if (size2 > 0)
        commands[(size_t)start2] = Command{(int)type, value, request};
    else
        return; // full: the command is dropped

    fifo.finishedWrite (1);
}

void Player::play()
{
    queue (CommandType::play, 0.0, playRequested.set (true));
}

void Player::pause()
{
    playRequested.set (false);
    queue (CommandType::pause);
}

void Player::togglePlay()
{
    if (playRequested.load())
        pause();
    else
        play();
}

void Player::stop()
{
    playRequested.set (false);
    queue (CommandType::stop);
}

void Player::toStart()
{
    queue (CommandType::toStart);
}

void Player::jumpBy (double seconds)
{
    queue (CommandType::jumpBy, seconds);
}

void Player::seek (double seconds)
{
    queue (CommandType::seek, seconds);
}

void Player::placeStopped (double seconds)
{
    const juce::ScopedLock sl (lock);
    if (audioSong == nullptr || playing)
        return;
    const auto target = clampToSong (seconds * sampleRate, *audioSong);
    moveTo (target);
    playStart = target;
    shownPosition = target;
}

void Player::setSong (std::shared_ptr<Song> newSong)
{
    {
        const juce::ScopedLock sl (lock);
        audioSong = newSong.get();
        playing = false;
        clickSamplesLeft = 0;
        countInShown = 0;
        position = playFrom = playStart = barStart = 0;
        fadeGain = 0.0f;
        fadeDirection = 0;
        deferred = false;
        nextCountInClick = none;
        nextBeatFrom = -1;
        // The audio thread reads the ring only under the lock, so the producer may empty it here.
        fifo.reset();
    }

    playRequested.set (false);
    isPlaying = false;
    countingIn = false;
    countInOverSong = false;
    shownPosition = 0;
    countInBeatShown = 0;

    // A detected grid only ever serves the song it was found for; dropping it with its
    // song keeps a replaced song's audio from staying in memory.
    if (detectedFor != newSong)
    {
        detectedFor.reset();
        detectedGrid.reset();
    }

    song = std::move (newSong);
}

void Player::setGrid (std::shared_ptr<const BeatGrid> newGrid)
{
    if (newGrid != nullptr && newGrid->beats.size() < 2)
        newGrid.reset();

    {
        const juce::ScopedLock sl (lock);
        audioGrid = newGrid.get();
        clickSamplesLeft = 0;
        nextCountInClick = none;
        barStart = playFrom;
        nextBeatFrom = -1;
    }

    if (newGrid != nullptr && newGrid->detected)
    {
        detectedGrid = newGrid;
        detectedFor = song;
    }

    grid = std::move (newGrid);
}

void Player::setSampleRate (double rate)
{
    if (!(rate > 0.0))
        return;

    {
        const juce::ScopedLock sl (lock);
        sampleRate = rate;
        nextBeatFrom = -1;
    }

    sharedRate = rate;
}

//==============================================================================
Player::Options Player::readOptions() const noexcept
{
    Options o;
    o.loop = relaxed (loop);
    o.loopStart = relaxed (loopStart);
    o.loopEnd = relaxed (loopEnd);
    o.songStart = relaxed (songStart);
    o.countInOn = relaxed (countInOn);
    o.countInBars = relaxed (countInBars);
    o.midSong = relaxed (midSong);
    o.loopRestart = relaxed (loopRestart);
    o.loopPause = relaxed (loopPause);
    o.preRoll = relaxed (preRoll);
    o.clickVolume = relaxed (clickVolume);
    o.clickOn = relaxed (clickOn);
    o.clickFromSongStart = relaxed (clickFromSongStart);
    o.clickOnlyOne = relaxed (clickOnlyOne);
    o.clickAccent = relaxed (clickAccent);
    o.returnOnStop = relaxed (returnOnStop);
    return o;
}

juce::int64 Player::clampToSong (double samples, const Song& audio) const noexcept
{
    const auto length = (juce::int64)audio.audio.getNumSamples();

    if (length < 2 || !std::isfinite (samples))
        return 0;

    // The nearest sample, not the one before: a loop start or a seek on a beat
    // whose time falls a hair short of a whole sample would otherwise sit just
    // before the beat and read as the beat before it.
    return nearest (juce::jlimit (0.0, (double)(length - 1), samples));
}

juce::int64 Player::returnPoint (const Song& audio, const Options& o) const noexcept
{
    const double seconds = (o.loop && o.loopStart < o.loopEnd) ? o.loopStart : o.songStart;
    return clampToSong (seconds * sampleRate, audio);
}

juce::int64 Player::beatSample (juce::int64 beat) const noexcept
{
    return nearest (audioGrid->beatTime (beat) * sampleRate);
}

void Player::moveTo (juce::int64 target) noexcept
{
    playFrom = position = barStart = target;
    nextCountInClick = none;
    countInDownbeat = countInBeat;
    countInShown = 0;
}

void Player::beginCountIn (juce::int64 start, bool snap, const Options& o) noexcept
{
    const auto plan = planStart (audioGrid, (double)start / sampleRate, o.songStart, snap, o.countInOn,
                                 o.countInBars, o.midSong, (double)o.preRoll);

    playFrom = playStart = nearest (plan.playFrom * sampleRate);
    countInShown = 0;
    position = std::min (playFrom, nearest (plan.countInFrom * sampleRate));
    barStart = std::max (playFrom, nearest (plan.barTime * sampleRate));
    plannedDownbeat.store (plan.downbeat, std::memory_order_relaxed);

    if (plan.countIn && audioGrid != nullptr)
    {
        const juce::int64 beatsPerBar = std::max (audioGrid->beatsPerBar, 1);
        countInDownbeat = plan.downbeat;
        countInBeat = countInDownbeat - juce::jlimit (1, maxCountInBars, o.countInBars) * beatsPerBar;
        nextCountInClick = countInBeat < countInDownbeat ? beatSample (countInBeat) : none;
    }
    else
    {
        countInBeat = countInDownbeat = 0;
        nextCountInClick = none;
    }
}

void Player::startPlaying (juce::int64 start, const Options& o) noexcept
{
    const bool snap = o.loop && std::abs ((double)start / sampleRate - o.loopStart) < loopSnapSeconds;
    beginCountIn (start, snap, o);
    playing = true;
    fadeGain = 0.0f;
    fadeDirection = 1;
}

void Player::execute (const Command& command, const Song& audio, const Options& o) noexcept
{
    switch ((CommandType)command.type)
    {
    case CommandType::play:
        // Also while already playing: the song's end clears the request
        // only when no newer play is waiting.
        playingRequest = command.request;
        if (!playing)
        {
            // What was left of a click cut off by the last stop must not sound
            // at the new start.
            clickSamplesLeft = 0;
            startPlaying (clampToSong ((double)position, audio), o);
        }
        break;

    case CommandType::pause:
        if (playing)
        {
            playing = false;
            const auto target = o.returnOnStop ? playStart : std::max (position, playFrom);
            moveTo (target);
        }
        break;

    case CommandType::stop:
    {
        playing = false;
        const auto target = returnPoint (audio, o);
        playStart = target;
        moveTo (target);
        break;
    }

    case CommandType::toStart:
    {
        const auto target = returnPoint (audio, o);
        if (playing)
        {
            startPlaying (target, o);
        }
        else
        {
            playStart = target;
            moveTo (target);
        }
        break;
    }

    case CommandType::jumpBy:
    {
        const auto target =
            clampToSong (command.value * sampleRate + (double)std::max (position, playFrom), audio);
        moveTo (target);
        if (!playing)
            playStart = target;
        break;
    }

    case CommandType::seek:
    {
        const auto target = clampToSong (command.value * sampleRate, audio);
        moveTo (target);
        playStart = target;
        break;
    }

    default:
        break;
    }
}

void Player::startClick (bool accented, const Options& o) noexcept
{
    clickLevel = (accented ? accentLevel : plainLevel) * o.clickVolume;
    clickPhase = 0.0;
    clickStep = juce::MathConstants<double>::twoPi * (accented ? accentHz : plainHz) / sampleRate;
    clickEnvelope = 1.0f;
    clickDecay = (float)std::exp (-1.0 / (clickDecaySeconds * sampleRate));
    clickSamplesLeft = (int)(clickSeconds * sampleRate);
}

void Player::findNextBeat() noexcept
{
    nextBeatFrom = position;
    nextBeatGrid = audioGrid;

    if (audioGrid == nullptr || audioGrid->beats.size() < 2)
    {
        nextBeat = 0;
        nextBeatSample = none;
        return;
    }

    auto beat =
        (juce::int64)std::floor (audioGrid->position ((double)position / sampleRate) + indexTolerance);
    auto sample = beatSample (beat);

    for (int step = 0; sample < position && step < maxBeatSearchSteps; ++step)
        sample = beatSample (++beat);

    nextBeat = beat;
    nextBeatSample = sample < position ? none : sample;
}

//==============================================================================
void Player::render (juce::AudioBuffer<float>& output, juce::int64* positions, float* gains,
                     int numSamples) noexcept
{
    jassert (output.getNumChannels() >= 3 && output.getNumSamples() >= numSamples);
    render (output.getWritePointer (0), output.getWritePointer (1), output.getWritePointer (2), positions,
            gains, numSamples);
}

void Player::render (float* songLeft, float* songRight, float* click, juce::int64* positions, float* gains,
                     int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    std::fill (songLeft, songLeft + numSamples, 0.0f);
    std::fill (songRight, songRight + numSamples, 0.0f);
    std::fill (click, click + numSamples, 0.0f);
    std::fill (positions, positions + numSamples, (juce::int64)-1);
    std::fill (gains, gains + numSamples, 0.0f);

    const juce::ScopedTryLock sl (lock);

    // A busy lock leaves the transport where it was, and the play head keeps
    // reporting that place.
    if (!sl.isLocked())
        return;

    const auto start = position;
    blockPosition.store (start, std::memory_order_relaxed);
    renderLocked (songLeft, songRight, click, positions, gains, numSamples);
    headPosition = playHeadPosition (audioGrid, (double)start / sampleRate, sampleRate, playing);
}

void Player::renderLocked (float* songLeft, float* songRight, float* click, juce::int64* positions,
                           float* gains, int numSamples) noexcept
{
    if (audioSong == nullptr)
        return;

    const Song& audio = *audioSong;
    const auto length = (juce::int64)audio.audio.getNumSamples();
    const int channels = audio.audio.getNumChannels();
    const float* left = channels > 0 ? audio.audio.getReadPointer (0) : nullptr;
    const float* right = channels > 1 ? audio.audio.getReadPointer (1) : left;

    const Options o = readOptions();
    const float fadeStep = (float)(1.0 / (fadeSeconds * sampleRate));

    const auto loopFrom = nearest (o.loopStart * sampleRate);
    const auto loopTo = nearest (o.loopEnd * sampleRate);
    const bool looping = o.loop && loopFrom + (juce::int64) (shortestLoopSeconds * sampleRate) < loopTo;

    const BeatGrid* const beatGrid = audioGrid;
    const juce::int64 beatsPerBar = beatGrid != nullptr ? std::max (beatGrid->beatsPerBar, 1) : 1;
    const juce::int64 firstSongDownbeat =
        beatGrid != nullptr ? beatGrid->firstDownbeatAtOrAfter (o.songStart - barLineTolerance) : 0;

    for (int i = 0; i < numSamples; ++i)
    {
        if (!deferred)
        {
            while (fifo.getNumReady() > 0)
            {
                int start1, size1, start2, size2;
                fifo.prepareToRead (1, start1, size1, start2, size2);
                const Command command = commands[(size_t)(size1 > 0 ? start1 : start2)];
                fifo.finishedRead (1);

                if (playing && fadeGain > 0.0f && command.type != (int)CommandType::play)
                {
                    deferredCommand = command;
                    deferred = true;
                    fadeDirection = -1;
                    break;
                }

                execute (command, audio, o);
            }
        }

        if (!playing)
            continue;

        if (fadeDirection > 0)
        {
            fadeGain += fadeStep;
            if (fadeGain >= 1.0f)
            {
                fadeGain = 1.0f;
                fadeDirection = 0;
            }
        }
        else if (fadeDirection < 0)
        {
            fadeGain -= fadeStep;
            if (fadeGain <= 0.0f)
            {
                fadeGain = 0.0f;
                fadeDirection = 0;

                if (deferred)
                {
                    deferred = false;
                    execute (deferredCommand, audio, o);
                }

                if (!playing)
                    continue;

                fadeDirection = 1;
            }
        }

        if (position >= nextCountInClick && beatGrid != nullptr)
        {
            const auto beatInBar = floorMod (countInBeat - countInDownbeat, beatsPerBar);
            countInShown = (int)beatInBar + 1;
            startClick (beatInBar == 0, o);
            ++countInBeat;
            nextCountInClick = countInBeat < countInDownbeat ? beatSample (countInBeat) : none;
        }

        if (nextBeatFrom != position || nextBeatGrid != beatGrid)
            findNextBeat();

        if (position >= nextBeatSample)
        {
            const bool barOne = beatGrid->isBarStart (nextBeat);

            if (o.clickOn && position >= barStart && position >= 0 && position >= playFrom &&
                (!o.clickOnlyOne || barOne) && (o.clickFromSongStart || nextBeat >= firstSongDownbeat))
                startClick (o.clickAccent && barOne, o);

            ++nextBeat;
            nextBeatSample = beatSample (nextBeat);
        }

        if (clickSamplesLeft > 0)
        {
            click[i] = (float)std::sin (clickPhase) * clickLevel * clickEnvelope;
            clickPhase += clickStep;
            clickEnvelope *= clickDecay;
            --clickSamplesLeft;
        }

        if (position >= 0 && position < length && position >= playFrom && left != nullptr)
        {
            songLeft[i] = left[position] * fadeGain;
            songRight[i] = right[position] * fadeGain;
            positions[i] = position;
            gains[i] = fadeGain;
        }

        ++position;
        nextBeatFrom = position;

        if (position >= barStart && position >= playFrom && countInShown != 0)
            countInShown = 0;

        if (looping && position == loopTo)
        {
            if (o.loopRestart == 2)
            {
                position = loopFrom - nearest (std::max (o.loopPause, 0.0f) * sampleRate);
                playFrom = barStart = loopFrom;
                nextCountInClick = none;
                countInDownbeat = countInBeat;
                countInShown = 0;
            }
            else if (o.loopRestart == 1 && o.countInOn && beatGrid != nullptr)
            {
                const auto keptReturnPoint = playStart;
                beginCountIn (loopFrom, true, o);
                playStart = keptReturnPoint;
            }
            else
            {
                moveTo (loopFrom);
            }
        }

        if (position >= length && position >= playFrom)
        {
            songEnded.fetch_add (1);
            playing = false;
            playRequested.clearIf (playingRequest);
            moveTo (o.returnOnStop ? playStart : returnPoint (audio, o));

            // A command that was waiting for the fade-out would otherwise block the
            // queue for good: the fade only runs while playing. It runs now, at silence.
            fadeGain = 0.0f;
            fadeDirection = 0;
            if (deferred)
            {
                deferred = false;
                execute (deferredCommand, audio, o);
            }
        }
    }

    if (playing)
    {
        isPlaying = true;
        const bool inCountIn = position < std::max (playFrom, barStart);
        countingIn = inCountIn;
        if (inCountIn)
        {
            countInOverSong = position >= playFrom;
            shownPosition = std::max (position, playFrom);
            countInBeatShown = countInShown;
        }
        else
        {
            countInOverSong = false;
            shownPosition = position;
            countInBeatShown = 0;
        }
    }
    else
    {
        isPlaying = false;
        countingIn = false;
        countInOverSong = false;
        shownPosition = position;
        countInBeatShown = 0;
    }
}

} // namespace kv
