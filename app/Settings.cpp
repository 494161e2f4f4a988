#include "app/Settings.h"
#include "platform/AtomicReplace.h"
#include "project/XmlValues.h"

#include <cmath>
#include <cstdlib>

namespace kv
{
namespace
{
constexpr const char* settingsFileName = "Korvalint.settings";
constexpr int saveDelayMs = 3000;

// The text reader turns "nan" into a NaN, which no limit catches. It counts
// as text that is no number, which the reader turns into 0.
double unlessNaN (double value)
{
    return std::isnan (value) ? 0.0 : value;
}

// Text beside child elements, which the program never writes, makes the
// framework's single-line writer (which turns a value held as XML back into
// text) pass a null pointer to strlen.
void removeTextBesideElements (juce::XmlElement& element)
{
    bool hasElements = false;
    for (auto* child : element.getChildIterator())
        hasElements = hasElements || !child->isTextElement();
    if (!hasElements)
        return;

    for (int i = element.getNumChildElements(); --i >= 0;)
        if (element.getChildElement (i)->isTextElement())
            element.removeChildElement (element.getChildElement (i), true);
    for (auto* child : element.getChildIterator())
        removeTextBesideElements (*child);
}

// juce::PropertiesFile parses its file itself, without the guards of
// xmlvalues::parseDocument against entities, deep nesting and processing
// instructions; it walks bytes that are not UTF-8 past the end of its buffer,
// and text beside elements crashes it (a hang or a crash at every start).
// So it only gets files in the exact form it writes itself: any other file
// is rewritten first as the document the guarded parser makes of it, or
// emptied when that finds none, which is all the framework would have read
// of it before the next save replaced it anyway. When the rewrite fails (a
// full disk) the file stays as it was, and the safe form is returned to be
// read from memory instead.
std::optional<juce::String> makeSafeToOpen (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || !file.loadFileAsData (bytes) || bytes.isEmpty())
        return std::nullopt;

    juce::MemoryBlock safe;
    if (auto root = xmlvalues::parseDocument (
            juce::String::createStringFromData (bytes.getData(), (int)bytes.getSize())))
    {
        removeTextBesideElements (*root);
        const auto text = root->toString();
        safe.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    if (safe == bytes ||
        platform::replaceFileAtomically (file, [&safe] (juce::OutputStream& out)
                                         { return out.write (safe.getData(), safe.getSize()); }))
        return std::nullopt;
    return safe.toString();
}

juce::PropertiesFile::Options unsavedOptions()
{
    // The framework's own saving (on a change, on its timer, when destroyed)
    // stays off: SettingsFile does all of it.
    auto options = Settings::fileOptions();
    options.millisecondsBeforeSaving = -1;
    return options;
}
} // namespace

juce::PropertiesFile::Options Settings::fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Korvalint";
    options.filenameSuffix = ".settings";
    options.folderName = {};
    options.osxLibrarySubFolder = {};
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = saveDelayMs;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

std::unique_ptr<SettingsFile> Settings::open (const juce::File& dataFolder)
{
    return std::make_unique<SettingsFile> (dataFolder.getChildFile (settingsFileName));
}

//==============================================================================
SettingsFile::SettingsFile (const juce::File& file) : SettingsFile (file, makeSafeToOpen (file)) {}

SettingsFile::SettingsFile (const juce::File& file, std::optional<juce::String> readInstead)
    : juce::PropertiesFile (readInstead.has_value() ? juce::File() : file, unsavedOptions()), target (file)
{
    if (!readInstead.has_value())
        return;
    // What the framework reads of a file in its own form.
    if (auto root = juce::parseXMLIfTagMatches (*readInstead, "PROPERTIES"))
        for (auto* e : root->getChildWithTagNameIterator ("VALUE"))
            if (const auto name = e->getStringAttribute ("name"); name.isNotEmpty())
                getAllProperties().set (name,
                                        e->getFirstChildElement() != nullptr
                                            ? e->getFirstChildElement()->toString (
                                                  juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                            : e->getStringAttribute ("val"));
}

SettingsFile::~SettingsFile()
{
    saveTimer.stopTimer();
    saveIfNeeded();
    // Whatever could not be written is not handed to the framework's writer.
    setNeedsToBeSaved (false);
}

void SettingsFile::propertyChanged()
{
    juce::PropertiesFile::propertyChanged();
    saveTimer.startTimer (Settings::fileOptions().millisecondsBeforeSaving);
}

void SettingsFile::SaveTimer::timerCallback()
{
    stopTimer();
    owner.saveIfNeeded();
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock lock (getLock());
    return !needsToBeSaved() || save();
}

bool SettingsFile::save()
{
    const juce::ScopedLock lock (getLock());
    saveTimer.stopTimer();
    if (target == juce::File() || !target.getParentDirectory().createDirectory())
        return false;

    // The framework's XML form: a value that is itself XML is stored as the child of its VALUE.
    juce::XmlElement doc ("PROPERTIES");
    const auto& properties = getAllProperties();
    for (int i = 0; i < properties.size(); ++i)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", properties.getAllKeys()[i]);
        if (auto child = juce::parseXML (properties.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", properties.getAllValues()[i]);
    }

    if (!platform::replaceFileAtomically (target,
                                          [&doc] (juce::OutputStream& out)
                                          {
                                              doc.writeTo (out);
                                              return true; // the stream itself counts a failed write
                                          }))
        return false;
    setNeedsToBeSaved (false);
    return true;
}

double Settings::readUiScale (const juce::PropertySet& file)
{
    double scale = defaultUiScale;
    if (file.containsKey ("windowSize"))
        scale = defaultUiScale * file.getDoubleValue ("windowSize", 1.0);
    else if (file.containsKey ("size"))
        scale = defaultUiScale * file.getDoubleValue ("size", 1.0);
    else
        scale = file.getDoubleValue ("scale", defaultUiScale);
    return clampUiScale (unlessNaN (scale));
}

std::optional<juce::Point<int>> Settings::readWindowPos (const juce::PropertySet& file)
{
    const auto text = file.getValue ("windowPos");
    const auto comma = text.indexOfChar (',');
    if (comma < 0 || text.indexOfChar (comma + 1, ',') >= 0)
        return std::nullopt;
    return juce::Point<int> (std::atoi (text.substring (0, comma).toRawUTF8()),
                             std::atoi (text.substring (comma + 1).toRawUTF8()));
}

juce::StringArray Settings::nonBlankLines (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim().isEmpty())
            lines.remove (i);
    return lines;
}

Settings::PickerLists Settings::readPickerLists (const juce::String& xmlText)
{
    PickerLists lists;
    const auto xml = xmlvalues::parseDocument (xmlText);
    if (xml == nullptr)
        return lists;

    const auto tree = juce::ValueTree::fromXml (*xml);
    const auto list = [&tree] (const char* name)
    { return nonBlankLines (tree.getProperty (name).toString()); };
    lists.favorites = list ("favorites");
    lists.recent = list ("recent");
    lists.hidden = list ("hidden");
    lists.open = list ("open");
    lists.crashes = list ("crashes");
    return lists;
}

int Settings::clampSetCur (int setCur, int numSongs)
{
    return numSongs > 0 ? juce::jlimit (-1, numSongs - 1, setCur) : setCur;
}

juce::File Settings::takeExportFolder (const juce::String& stored, const juce::File& musicFolder)
{
    if (juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
        return juce::File (stored);
    return musicFolder;
}

Settings Settings::read (const juce::PropertySet& file)
{
    Settings s;
    s.keys = KeyBindings::fromSettingsText (file.getValue ("keys"), file.containsKey ("keysClick"));
    s.globalKeys = file.getBoolValue ("globalKeys", false);
    s.tips = file.getBoolValue ("tips", true);
    s.pluginList = readPickerLists (file.getValue ("pluginList"));
    s.tunerMute = file.getBoolValue ("tunerMute", false);
    s.tunerA4 = juce::jlimit (430.0, 450.0, unlessNaN (file.getDoubleValue ("tunerA4", 440.0)));
    s.tunerTuning = file.getValue ("tunerTuning");
    s.includePlayback = file.getBoolValue ("includePlayback", true);
    s.includeTake = file.getBoolValue ("includeTake", true);
    s.recentFiles = nonBlankLines (file.getValue ("recentFiles"));
    s.projectName = file.getValue ("projectName");
    s.clickOn = file.getBoolValue ("clickOn", false);
    s.clickFromSongStart = file.getBoolValue ("clickFromSongStart", false);
    s.clickOnlyOne = file.getBoolValue ("clickOnlyOne", false);
    s.clickAccent = file.getBoolValue ("clickAccent", true);
    s.setAutoNext = file.getBoolValue ("setAutoNext", true);
    s.setTimeMode = juce::jlimit (0, 2, file.getIntValue ("setTimeMode", 0));
    s.setFile = file.getValue ("setFile");
    s.setCur = file.getIntValue ("setCur", -1);
    s.setTab = file.getBoolValue ("setTab", false);
    s.uiScale = readUiScale (file);
    s.windowPos = readWindowPos (file);
    s.updateAuto = file.getBoolValue ("updateAuto", true);
    s.updateLastCheck = std::atoll (file.getValue ("updateLastCheck", "0").toRawUTF8());
    s.updateSeen = file.getValue ("updateSeen");
    s.takeExport = file.getIntValue ("takeExport", 0);
    s.takeExportWhole = file.getBoolValue ("takeExportWhole", false);
    s.takeExportDir = file.getValue ("takeExportDir");

    if (auto device = xmlvalues::parseDocument (file.getValue ("audioDevice")))
        s.audioDevice = std::move (device);
    return s;
}

void Settings::writeWindowSize (juce::PropertySet& file, double uiScale)
{
    file.setValue ("windowSize", uiScale / defaultUiScale);
}

void Settings::writeWindowPos (juce::PropertySet& file, juce::Point<int> position)
{
    file.setValue ("windowPos", juce::String (position.x) + "," + juce::String (position.y));
}

void Settings::writeSavedKeys (juce::PropertySet& file, const juce::XmlElement* deviceState) const
{
    if (deviceState != nullptr)
        file.setValue ("audioDevice", deviceState->toString());
    file.setValue ("keys", keys.toSettingsText());
    file.setValue ("keysClick", true);
    file.setValue ("globalKeys", globalKeys);
    file.setValue ("includePlayback", includePlayback);
    file.setValue ("includeTake", includeTake);
    file.setValue ("recentFiles", recentFiles.joinIntoString ("\n"));
    file.setValue ("projectName", projectName);
}
} // namespace kv
