// Writes the fuzz targets' seed files with the program's own writers and the
// test fixtures' audio files:  kv_fuzz_seeds <tests/fuzz folder>
// The seeds are kept in the repository; run this again when a format changes.
#include "amp/KalmstakProcessor.h"
#include "app/Settings.h"
#include "pedals/QuillstompProcessor.h"
#include "plugins/PickerPrefs.h"
#include "plugins/PluginCatalog.h"
#include "project/Project.h"
#include "support/SignalFixtures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
bool write (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithText (text, false, false, "\n");
}

kv::PlaybackSettings richPlayback()
{
    kv::PlaybackSettings p;
    p.file = "/home/player/Music/Song.flac";
    p.loop = true;
    p.loopStart = 12.5;
    p.loopEnd = 31.25;
    auto grid = std::make_shared<kv::BeatGrid>();
    for (int i = 0; i < 12; ++i)
        grid->beats.push_back (0.4 + 0.5 * i + (i % 3) * 0.01);
    grid->barOffset = 1;
    grid->beatsPerBar = 3;
    grid->detected = true;
    grid->update();
    p.grid = grid;
    p.songStart = 0.35;
    p.countInBars = 2;
    p.midSong = kv::nextDownbeat;
    p.loopRestart = 2;
    p.preRoll = 1.5f;
    p.loopPause = 3.0f;
    p.click = 0.4f;
    p.returnOnStop = false;
    p.position = 14.0;
    p.speed = 0.75;
    p.pitch = -2.0;
    kv::TakeRef take;
    take.file = "Live.take.flac";
    take.rate = 48000.0;
    take.offset = 4800;
    take.songLength = 48000 * 40;
    take.ranges = {{4800, 96000}, {144000, 200000}};
    take.mode = 1;
    p.take = take;
    return p;
}

bool writeSongs (const juce::File& folder)
{
    folder.createDirectory();
    const auto mono = kv::test::makeSine (1, 8000.0, 0.05, 440.0, 0.5f, 0.01);
    const auto stereo = kv::test::makeNoise (2, 44100.0, 0.01, 0.3f, 7);
    bool ok = kv::test::writeAudioFile (folder.getChildFile ("mono.wav"), mono, 8000.0, 16) &&
              kv::test::writeAudioFile (folder.getChildFile ("stereo.wav"), stereo, 44100.0, 32) &&
              kv::test::writeAudioFile (folder.getChildFile ("mono.aiff"), mono, 8000.0, 16) &&
              kv::test::writeAudioFile (folder.getChildFile ("mono.flac"), mono, 8000.0, 16) &&
              kv::test::writeAudioFile (folder.getChildFile ("stereo.flac"), stereo, 44100.0) &&
              kv::test::writeAudioFile (folder.getChildFile ("mono.ogg"), mono, 8000.0);
    for (auto ext : {".mp3", ".m4a", ".caf", ".opus"})
        ok = ok && kv::test::convertWithFfmpeg (folder.getChildFile ("mono.wav"),
                                                folder.getChildFile (juce::String ("mono") + ext));
    return ok;
}

bool writeProjects (const juce::File& folder)
{
    kv::Project bare;
    kv::Project full;
    full.slots[1].used = true;
    full.slots[1].description.name = "ZamComp";
    full.slots[1].description.pluginFormatName = "VST3";
    full.slots[1].description.fileOrIdentifier = "/usr/lib/vst3/ZamComp.vst3";
    full.slots[1].description.uniqueId = 1234;
    full.slots[1].description.deprecatedUid = 99;
    full.slots[1].state.append ("state bytes", 11);
    full.slots[1].bypass = true;
    full.hasInput = true;
    full.input = {1, true};
    full.blend = -0.25f;
    full.out = 0.5f;
    full.hasPlayback = true;
    full.playback = richPlayback();
    return bare.save (folder.getChildFile ("bare.korvalint")) &&
           full.save (folder.getChildFile ("session.korvalint"));
}

bool writePlaybackBlocks (const juce::File& folder)
{
    juce::XmlElement rich ("PLAYBACK");
    kv::writePlayback (richPlayback(), rich);
    juce::XmlElement plain ("PLAYBACK");
    kv::writePlayback (kv::PlaybackSettings(), plain);
    return write (folder.getChildFile ("rich.xml"), rich.toString()) &&
           write (folder.getChildFile ("plain.xml"), plain.toString());
}

bool writeSettings (const juce::File& folder)
{
    folder.createDirectory();
    auto file = kv::Settings::open (folder);
    kv::Settings settings;
    settings.recentFiles = {"/home/player/Music/Song.flac", "/home/player/Music/Other.mp3"};
    settings.projectName = "Live";
    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioOutputDeviceName", "system");
    settings.writeSavedKeys (*file, &device);
    kv::Settings::writeWindowSize (*file, 1.5);
    kv::Settings::writeWindowPos (*file, {120, 80});
    file->setValue ("pluginList",
                    "<PICKER favorites=\"ZamComp\" recent=\"ZamVerb&#10;ZamDelay\" hidden=\"\"/>");
    file->setValue ("tunerA4", 442.0);
    file->setValue ("setCur", 2);
    file->setValue ("updateLastCheck", "1765000000000");
    if (!file->save())
        return false;
    file.reset();
    return folder.getChildFile ("Korvalint.settings").moveFileTo (folder.getChildFile ("full.settings"));
}

bool writeKeys (const juce::File& folder)
{
    auto keys = kv::KeyBindings::defaults();
    keys.jumpSeconds = 10.0;
    keys.strokes[kv::KeyBindings::record] = kv::KeyStroke::fromString ("82:3:^R");
    return write (folder.getChildFile ("defaults.txt"), kv::KeyBindings::defaults().toSettingsText()) &&
           write (folder.getChildFile ("changed.txt"), keys.toSettingsText()) &&
           write (folder.getChildFile ("older.txt"), "5\n32:0:Space\n37:0:Left\n39:0:Right\n36:0:Home\n");
}
void setPlain (juce::AudioProcessorValueTreeState& apvts, const char* id, float value)
{
    if (auto* p = apvts.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// A preset file and the state block of one processor; the state's XML text
// also on its own, which the target wraps as a host would.
bool writeProcessorState (juce::AudioProcessor& processor, const juce::File& folder, const juce::String& name)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());
    return xml != nullptr &&
           folder.getChildFile (name + ".state").replaceWithData (state.getData(), state.getSize()) &&
           write (folder.getChildFile (name + ".xml"), xml->toString());
}

bool writeAmp (const juce::File& folder)
{
    folder.createDirectory();
    KalmstakProcessor::presetFolderOverride = folder;
    KalmstakProcessor amp;
    setPlain (amp.apvts, "g_gain", 7.5f);
    bool ok = amp.saveUserPreset ("Crunch").existsAsFile() && writeProcessorState (amp, folder, "guitar");
    amp.setCurrentProgram (8);
    ok = ok && amp.saveUserPreset ("Round Bass").existsAsFile() && writeProcessorState (amp, folder, "bass");
    KalmstakProcessor::presetFolderOverride = juce::File();
    return ok;
}

bool writePedals (const juce::File& folder)
{
    folder.createDirectory();
    QuillstompProcessor::presetFolderOverride = folder;
    QuillstompProcessor board;
    board.setCurrentProgram (3);
    board.requestedOrder = 0x0123;
    const bool ok =
        board.saveUserPreset ("Lead Boost").existsAsFile() && writeProcessorState (board, folder, "board");
    QuillstompProcessor::presetFolderOverride = juce::File();
    return ok;
}

juce::PluginDescription zamComp (const juce::String& name, int uid)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = "VST3";
    d.category = "Fx|Dynamics";
    d.manufacturerName = "Damien Zammit";
    d.version = "4.1";
    d.fileOrIdentifier = "/usr/lib/vst3/" + name + ".vst3";
    d.lastFileModTime = d.lastInfoUpdateTime = juce::Time (1700000000000);
    d.uniqueId = uid;
    d.deprecatedUid = uid + 1;
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

bool writePluginCache (const juce::File& folder)
{
    folder.createDirectory();
    juce::AudioPluginFormatManager formats;
    const auto file = folder.getChildFile ("plugins.xml");
    file.deleteFile();
    kv::PluginCatalog catalog (formats, file);
    kv::PluginCatalog::CachedBundle comp, broken;
    comp.path = "/usr/lib/vst3/ZamComp.vst3";
    comp.modified = 1700000000123;
    comp.plugins = {zamComp ("ZamComp", 0x1234), zamComp ("ZamCompX2", 0x5678)};
    comp.plugins[1].isInstrument = true;
    broken.path = "/home/player/.vst3/Broken.vst3";
    broken.failed = true;
    catalog.bundles = {comp, broken};
    catalog.blocked = {"/home/player/.vst3/Hangs.vst3"};
    catalog.saveCache();
    return file.existsAsFile();
}

bool writeScanResults (const juce::File& folder)
{
    folder.createDirectory();
    juce::XmlElement scan ("SCAN");
    scan.addChildElement (zamComp ("ZamDelay", 42).createXml().release());
    bool ok = write (folder.getChildFile ("written.xml"), scan.toString()) &&
              write (folder.getChildFile ("empty.xml"), juce::XmlElement ("SCAN").toString());
    // What a real child leaves for a real bundle.
    const juce::File real ("/usr/lib/vst3/ZamComp.vst3");
    if (ok && real.isDirectory())
        ok = write (folder.getChildFile ("zamcomp.xml"),
                    kv::PluginCatalog::scanVst3Bundle (real.getFullPathName())->toString());
    return ok;
}

bool writePicker (const juce::File& folder)
{
    kv::PickerPrefs prefs;
    prefs.favorites = {"VST3-ZamComp-1a2b3c4d-5e6f7a8b", "Built-in-Kalmstak-4b6d736b-4b6d736b"};
    prefs.addRecent ("VST3-ZamVerb-11111111-22222222");
    prefs.addRecent ("VST3-ZamDelay-33333333-44444444");
    prefs.hidden = {"VST3-ZamGate-55555555-66666666"};
    prefs.open = {"Damien Zammit", "Unknown", "#hidden"};
    prefs.recordCrash ("VST3-ZamGate-55555555-66666666", juce::Time (2026, 10, 3, 9, 30));
    return write (folder.getChildFile ("lists.xml"), prefs.toString()) &&
           write (folder.getChildFile ("empty.xml"), kv::PickerPrefs().toString());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <tests/fuzz folder>\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const bool ok = writeSongs (root.getChildFile ("SongLoad/seeds")) &&
                    writeProjects (root.getChildFile ("ProjectFile/seeds")) &&
                    writePlaybackBlocks (root.getChildFile ("PlaybackBlock/seeds")) &&
                    writeSettings (root.getChildFile ("SettingsFile/seeds")) &&
                    writeKeys (root.getChildFile ("KeyBindingsText/seeds")) &&
                    writeAmp (root.getChildFile ("AmpPresets/seeds")) &&
                    writePedals (root.getChildFile ("PedalPresets/seeds")) &&
                    writePluginCache (root.getChildFile ("PluginCache/seeds")) &&
                    writeScanResults (root.getChildFile ("PluginScanResult/seeds")) &&
                    writePicker (root.getChildFile ("PickerPrefs/seeds"));
    std::fprintf (stderr, ok ? "seeds written\n" : "writing the seeds failed\n");
    return ok ? 0 : 1;
}
