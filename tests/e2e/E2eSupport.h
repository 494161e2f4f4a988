#pragma once
// What the end-to-end cases share: a fresh home for the program with its
// settings and session written by the program's own writers, a JACK client
// of the test's own that plays into the program's input (and one that listens
// to its output and answers like a player in time), jack_capture recording
// what the program plays, and the measurements made on those recordings.
#include "app/Settings.h"
#include "audio/AudioEngine.h"
#include "audio/BeatGrid.h"
#include "audio/Loudness.h"
#include "project/Project.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"

#include <jack/jack.h>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <functional>
#include <atomic>
#include <cmath>
#include <vector>

// Last: they bring in X11, whose macros clash with names in the headers above.
#include "JackServer.h"
#include "ProgramSupport.h"

namespace kv::e2e
{
using namespace kv::programtest;

constexpr double rate = 48000.0;
constexpr int period = 256;

//==============================================================================
// Measurements.

/** A recording read back from a WAV file; empty when it could not be read. */
inline juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

struct Match
{
    int lag = -1;       ///< where the part starts in the whole, samples
    double score = 0.0; ///< normalised correlation there, -1 .. 1
};

/** Where `part` lies in `whole`: the lag of the largest normalised cross-correlation
    (computed through the FFT), searched over lags from `from` on. With `enough`, the
    first peak above it instead: a part heard again and again is found where it first sounds. */
inline Match findInside (const float* whole, int wholeLength, const float* part, int partLength, int from = 0,
                         double enough = 2.0)
{
    Match best;
    if (partLength <= 0 || wholeLength < partLength)
        return best;
    int order = 1;
    while ((1 << order) < wholeLength + partLength)
        ++order;
    const int size = 1 << order;
    std::vector<float> a ((size_t)size * 2, 0.0f), b ((size_t)size * 2, 0.0f);
    std::copy (whole, whole + wholeLength, a.begin());
    std::copy (part, part + partLength, b.begin());
    juce::dsp::FFT fft (order);
    fft.performRealOnlyForwardTransform (a.data());
    fft.performRealOnlyForwardTransform (b.data());
    for (int k = 0; k < size; ++k)
    {
        const std::complex<float> x (a[(size_t)(2 * k)], a[(size_t)(2 * k + 1)]);
        const std::complex<float> y (b[(size_t)(2 * k)], b[(size_t)(2 * k + 1)]);
        const auto z = x * std::conj (y);
        a[(size_t)(2 * k)] = z.real();
        a[(size_t)(2 * k + 1)] = z.imag();
    }
    fft.performRealOnlyInverseTransform (a.data());

    double partEnergy = 0.0;
    for (int i = 0; i < partLength; ++i)
        partEnergy += (double)part[i] * part[i];
    std::vector<double> energy ((size_t)wholeLength + 1, 0.0);
    for (int i = 0; i < wholeLength; ++i)
        energy[(size_t)i + 1] = energy[(size_t)i] + (double)whole[i] * whole[i];

    for (int lag = std::max (0, from); lag + partLength <= wholeLength; ++lag)
    {
        const double e = energy[(size_t)(lag + partLength)] - energy[(size_t)lag];
        if (e <= 1e-9 || partEnergy <= 1e-12)
            continue;
        const double score = a[(size_t)lag] / std::sqrt (e * partEnergy);
        if (score > best.score)
            best = {lag, score};
        else if (best.score > enough)
            break;
    }
    return best;
}

/** First samples above the threshold, each at least `refractory` samples after the last. */
inline std::vector<int> onsets (const float* x, int length, float threshold, int refractory)
{
    std::vector<int> found;
    for (int i = 0; i < length; ++i)
        if (std::abs (x[i]) > threshold && (found.empty() || i - found.back() >= refractory))
            found.push_back (i);
    return found;
}

/** Amplitude of the component at `frequency` over [from, from + length) (Goertzel, Hann window). */
inline double toneAmplitude (const float* x, int from, int length, double frequency)
{
    const double w = juce::MathConstants<double>::twoPi * frequency / rate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (length - 1));
        re += x[from + i] * hann * std::cos (w * i);
        im -= x[from + i] * hann * std::sin (w * i);
        windowSum += hann;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

inline double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** A click as the songs of these tests carry it: a 1 kHz burst that starts at its
    peak (so its onset is exact to the sample) and dies away in about 20 ms. */
inline void addClick (juce::AudioBuffer<float>& audio, int channel, int at, float level)
{
    for (int i = 0; i < 2400 && at + i < audio.getNumSamples(); ++i)
        audio.addSample (channel, at + i,
                         level * (float)(std::cos (juce::MathConstants<double>::twoPi * 1000.0 * i / rate) *
                                         std::exp (-i / 480.0)));
}

//==============================================================================
/** A client of the test's own on the private JACK server: its "out" port plays a
    signal into the program's input. In `answer` mode a second client listens to
    the program's two outputs, takes the onsets of their difference (the song's
    clicks, which the tests put in the left channel only; a mono guitar sounds the
    same on both sides and cancels) and the first client plays a burst for each
    one as a player in time would: heard through the output's latency, played,
    and arriving through the input's latency. Two clients, so the graph has no loop. */
class Player
{
public:
    Player()
    {
        feed = jack_client_open ("kvfeed", JackNoStartServer, nullptr);
        ear = jack_client_open ("kvear", JackNoStartServer, nullptr);
        if (feed == nullptr || ear == nullptr)
            return;
        out = jack_port_register (feed, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        hearLeft = jack_port_register (ear, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        hearRight = jack_port_register (ear, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        // The round trip through the room: what the program writes is heard after the
        // playback ports' latency, and what is played reaches it after the capture ports'.
        jack_latency_range_t range{};
        if (auto* p = jack_port_by_name (feed, "system:playback_1"))
        {
            jack_port_get_latency_range (p, JackPlaybackLatency, &range);
            roundTrip = (int)range.max;
        }
        if (auto* p = jack_port_by_name (feed, "system:capture_1"))
        {
            jack_port_get_latency_range (p, JackCaptureLatency, &range);
            roundTrip += (int)range.max;
        }

        jack_set_process_callback (feed, &Player::feedCallback, this);
        jack_set_process_callback (ear, &Player::earCallback, this);
        ready = out != nullptr && hearLeft != nullptr && hearRight != nullptr && jack_activate (feed) == 0 &&
                jack_activate (ear) == 0;
    }

    ~Player()
    {
        if (feed != nullptr)
            jack_client_close (feed);
        if (ear != nullptr)
            jack_client_close (ear);
    }

    bool isReady() const { return ready; }

    /** Plays `signal` over and over from now on (set before connecting). */
    void loop (juce::AudioBuffer<float> signal)
    {
        looped = std::move (signal);
        looping = looped.getNumSamples() > 0;
    }

    /** Answers every click heard with this burst (set before connecting). */
    void answer (juce::AudioBuffer<float> burstToPlay)
    {
        burst = std::move (burstToPlay);
        answering = burst.getNumSamples() > 0;
    }

    bool connect()
    {
        bool ok = jack_connect (feed, jack_port_name (out), "Korvalint:in_1") == 0;
        ok = jack_connect (ear, "Korvalint:out_1", jack_port_name (hearLeft)) == 0 && ok;
        ok = jack_connect (ear, "Korvalint:out_2", jack_port_name (hearRight)) == 0 && ok;
        return ok;
    }

    /** Output plus input latency of the system ports, samples. */
    int roundTrip = 0;
    /** Clicks heard so far. */
    int heard() const { return numHeard.load(); }

private:
    static int feedCallback (jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<Player*> (arg);
        auto* buffer = static_cast<float*> (jack_port_get_buffer (self.out, frames));
        std::fill_n (buffer, frames, 0.0f);
        if (self.looping)
        {
            const int n = self.looped.getNumSamples();
            const float* x = self.looped.getReadPointer (0);
            for (jack_nframes_t i = 0; i < frames; ++i)
            {
                buffer[i] = x[self.loopAt];
                self.loopAt = (self.loopAt + 1) % n;
            }
        }
        if (self.answering)
        {
            const auto start = (juce::int64)jack_last_frame_time (self.feed);
            const int count = self.numHeard.load (std::memory_order_acquire);
            const int length = self.burst.getNumSamples();
            const float* b = self.burst.getReadPointer (0);
            for (int k = std::max (0, count - 4); k < count; ++k)
            {
                const auto playAt = self.heardAt[(size_t)k % self.heardAt.size()] + self.roundTrip;
                for (jack_nframes_t i = 0; i < frames; ++i)
                {
                    const auto j = start + (juce::int64)i - playAt;
                    if (j >= 0 && j < length)
                        buffer[i] += b[j];
                }
            }
        }
        return 0;
    }

    static int earCallback (jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<Player*> (arg);
        if (!self.answering)
            return 0;
        const auto* l = static_cast<const float*> (jack_port_get_buffer (self.hearLeft, frames));
        const auto* r = static_cast<const float*> (jack_port_get_buffer (self.hearRight, frames));
        const auto start = (juce::int64)jack_last_frame_time (self.ear);
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const auto now = start + (juce::int64)i;
            if (std::abs (l[i] - r[i]) > 0.1f && now - self.lastHeard > (juce::int64) (0.2 * rate))
            {
                self.lastHeard = now;
                const int count = self.numHeard.load (std::memory_order_relaxed);
                self.heardAt[(size_t)count % self.heardAt.size()] = now;
                self.numHeard.store (count + 1, std::memory_order_release);
            }
        }
        return 0;
    }

    jack_client_t* feed = nullptr;
    jack_client_t* ear = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* hearLeft = nullptr;
    jack_port_t* hearRight = nullptr;
    bool ready = false;
    juce::AudioBuffer<float> looped, burst;
    std::atomic<bool> looping{false}, answering{false};
    int loopAt = 0;
    std::array<juce::int64, 64> heardAt{};
    std::atomic<int> numHeard{0};
    juce::int64 lastHeard = -1000000;
};

//==============================================================================
/** jack_capture recording the program's two outputs for a number of seconds. */
class Capture
{
public:
    /** Records for as long as the case needs and some seconds more: a busy machine may
        handle the key that starts the sound late, and the cases find what they look for
        wherever it lies in the recording. */
    Capture (const juce::File& fileToWrite, double seconds) : file (fileToWrite)
    {
        file.deleteFile();
        const double recorded = seconds + 8.0;
        started = process.start (juce::StringArray{"jack_capture", "-d", juce::String (recorded, 1), "-f",
                                                   "wav", "-p", "Korvalint:out_1", "-p", "Korvalint:out_2",
                                                   file.getFullPathName()},
                                 0);
    }

    ~Capture()
    {
        if (process.isRunning())
            process.kill();
    }

    /** The recorder runs and its ports are connected to the program's. */
    bool waitUntilListening()
    {
        for (int waited = 0; started && waited < patienceMs; waited += 50)
        {
            const auto lines = runTool ({"jack_lsp", "-c", "Korvalint:out_2"});
            if (lines.contains ("jack_capture"))
                return true;
            if (!process.isRunning())
                return false;
            juce::Thread::sleep (50);
        }
        return false;
    }

    /** Waits for the end of the recording and reads it back. */
    juce::AudioBuffer<float> finish()
    {
        for (int waited = 0; process.isRunning() && waited < 4 * patienceMs; waited += 50)
            juce::Thread::sleep (50);
        return readAudio (file);
    }

private:
    juce::File file;
    juce::ChildProcess process;
    bool started = false;
};

//==============================================================================
/** A run of the real program in a home of its own on a display and a JACK server
    of the test's own. */
class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* tool : {"jackd", "jack_capture", "jack_lsp", "xdotool", "import"})
            ASSERT_TRUE (runTool ({"which", tool}).isNotEmpty()) << "the test machine needs " << tool;
        display = std::make_unique<PrivateDisplay>();
        ASSERT_TRUE (display->ready()) << "no private X server (Xvfb)";
        jack = std::make_unique<JackServer> ("kve" + juce::String (::getpid()), true);
        ASSERT_TRUE (jack->ready()) << "the JACK server did not start";

        ::setenv ("HOME", root["home"].getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", root["data"].getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_STATE_HOME", root["state"].getFullPathName().toRawUTF8(), 1);
        root["home"].createDirectory();
        dataFolder = root["data/Brammock Guitars/Korvalint"];
        ASSERT_TRUE (dataFolder.createDirectory());
        log = root["state/Korvalint/Korvalint.log"];
        writeSettings();
    }

    void TearDown() override
    {
        if (program != nullptr)
            quit();
        jack.reset();
        display.reset();
        ::unsetenv ("KORVALINT_VST3_FOLDERS");
    }

    /** Settings that name the JACK server's ports as the sound card and leave the update check off. */
    void writeSettings()
    {
        auto file = kv::Settings::open (dataFolder);
        juce::XmlElement device ("DEVICESETUP");
        device.setAttribute ("deviceType", "JACK");
        device.setAttribute ("audioOutputDeviceName", "system");
        device.setAttribute ("audioInputDeviceName", "system");
        device.setAttribute ("audioDeviceRate", rate);
        device.setAttribute ("audioDeviceBufferSize", period);
        kv::Settings settings;
        settings.writeSavedKeys (*file, &device);
        file->setValue ("updateAuto", false);
        ASSERT_TRUE (file->save());
    }

    /** A session of the song with a steady 120 BPM grid in 4/4, nothing counted in, only the song heard. */
    kv::Project sessionFor (const juce::File& song, double seconds) const
    {
        kv::Project p;
        p.hasPlayback = true;
        p.playback.file = song.getFullPathName();
        p.playback.grid =
            std::make_shared<const kv::BeatGrid> (kv::BeatGrid::uniform (120.0, 0.0, seconds, 4));
        p.playback.countInOn = false;
        p.hasInput = true;
        p.input = {0, false};
        p.blend = 1.0f;
        return p;
    }

    void writeSession (const kv::Project& p)
    {
        ASSERT_TRUE (p.save (dataFolder.getChildFile ("session.korvalint")));
    }

    /** Starts the program and waits until its window is up, the session's song loaded
        and its ports are on the server. */
    void start()
    {
        program = std::make_unique<Program> (juce::StringArray{});
        ASSERT_TRUE (program->started());
        window = waitForWindow ("Korvalint", program->processId());
        ASSERT_TRUE (window.has_value()) << "no Korvalint window appeared";
        ASSERT_TRUE (waitForLogLine (log, "Song loaded: ")) << log.loadFileAsString();
        bool ports = false;
        for (int waited = 0; waited < patienceMs && !ports; waited += 100)
        {
            ports = runTool ({"jack_lsp"}).contains ("Korvalint:out_2");
            const auto text = log.loadFileAsString();
            // A program that found no device won't find one later.
            if (!ports && text.contains ("Audio device: none") && !text.contains ("Audio device: JACK"))
                break;
            if (!ports)
                juce::Thread::sleep (100);
        }
        ASSERT_TRUE (ports) << "the program's ports are not on the JACK server\n" << log.loadFileAsString();
        ASSERT_TRUE (log.loadFileAsString().contains ("Audio device: JACK / system, 48000 Hz, 256 samples"))
            << log.loadFileAsString();
    }

    /** A key stroke to the program's window, as xdotool names it. */
    void press (const juce::String& key)
    {
        runTool ({"xdotool", "windowfocus", "--sync", window->id});
        runTool ({"xdotool", "key", key});
    }

    /** A picture of the window in the build tree's pictures folder. */
    void screenshot (const juce::String& name)
    {
        const auto picture = writeWindowPicture (*window, "e2e-" + name + ".png");
        EXPECT_TRUE (picture.existsAsFile()) << "no screenshot " << picture.getFullPathName();
    }

    /** SIGTERM, and the program ends on its own with 0 and its log's last line. */
    void quit()
    {
        program->signal (SIGTERM);
        const auto status = program->waitForExit();
        program.reset();
        ASSERT_TRUE (status.has_value()) << "the program did not end after SIGTERM";
        EXPECT_EQ (*status, 0);
        EXPECT_TRUE (log.loadFileAsString().trimEnd().endsWith ("  Quit")) << log.loadFileAsString();
    }

    /** The song's samples as the program plays them: the file's audio times the
        normalisation gain it works out, the song's share of the blend and the output level. */
    static float heardGain (const juce::AudioBuffer<float>& song, float blend)
    {
        const double gainDb =
            kv::normalisationGainDb (kv::measureLoudness (song, rate), kv::peakLevelDb (song));
        return (float)juce::Decibels::decibelsToGain (gainDb) * kv::AudioEngine::songGainFor (blend) *
               kv::AudioEngine::outputGain (0.75f);
    }

    kv::test::TempFolder root{"kv-e2e"};
    juce::File dataFolder, log;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<Program> program;
    std::optional<FoundWindow> window;
};
} // namespace kv::e2e
