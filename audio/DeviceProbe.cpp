#include "audio/DeviceProbe.h"
#include "platform/ChildProcess.h"

#include <alsa/asoundlib.h>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::deviceprobe
{
juce::File probeExecutable;

namespace
{
// One trial per device: its child while it runs (or waits behind the lock),
// then its answer; the JACK database folder there was when it answered (its
// inode, 0 for none).
struct Trial
{
    juce::StringArray what;
    pid_t pid = -1;
    double beganMs = 0.0;
    std::optional<Outcome> answer;
    double answeredMs = 0.0;
    ino_t database = 0;
    // Begun by keepFresh: its answer may serve a close while it is recent.
    bool keptFresh = false;
};

// keepFresh begins a trial again once its answer is this old, and a close
// takes an answer it began up to closeReuseMs before.
constexpr double freshMs = 1000.0, closeReuseMs = 1500.0;

std::vector<Trial>& trials()
{
    static std::vector<Trial> all;
    return all;
}

bool settled = false;
// The trials the start made, in the order they were begun.
std::vector<juce::StringArray> startTrials;
bool begunAll = false;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

ino_t jackDatabase()
{
    struct stat info
    {
    };
    const auto folder = "/dev/shm/jack_db-" + std::to_string (::getuid());
    return ::stat (folder.c_str(), &info) == 0 ? info.st_ino : 0;
}

Trial* find (const juce::StringArray& what)
{
    for (auto& t : trials())
        if (t.what == what)
            return &t;
    return nullptr;
}

void forget (const Trial* trial)
{
    std::erase_if (trials(), [trial] (const Trial& t) { return &t == trial; });
}

void launch (Trial& t)
{
    juce::StringArray arguments{probeExecutable.getFullPathName(), juce::String ((int)::getpid())};
    arguments.addArray (t.what);
    t.pid = platform::startChild (arguments);
    t.beganMs = nowMs();
    if (!settled)
        startTrials.push_back (t.what);
    t.answer.reset();
    t.database = 0;
    t.keptFresh = false;
    // A program that can't start its trial opens the device as it always did.
    if (t.pid <= 0)
    {
        t.answer = Outcome::opened;
        t.answeredMs = t.beganMs;
    }
}

Trial& launchNew (const juce::StringArray& what)
{
    if (auto* old = find (what))
        forget (old);
    trials().push_back ({what});
    launch (trials().back());
    return trials().back();
}

void update (Trial& t, int limitMs)
{
    if (t.answer.has_value())
        return;
    if (const auto status = platform::childExitStatus (t.pid))
    {
        t.answer = *status == 0 ? Outcome::opened : Outcome::failed;
        t.answeredMs = nowMs();
        t.database = jackDatabase();
        t.pid = -1;
    }
    else if (nowMs() >= t.beganMs + limitMs)
    {
        t.answer = Outcome::hung;
        t.answeredMs = nowMs();
        t.database = jackDatabase();
    }
}

Outcome waitFor (Trial& t, int limitMs)
{
    for (;;)
    {
        update (t, limitMs);
        if (t.answer.has_value())
            return *t.answer;
        juce::Thread::sleep (1);
    }
}

// Whether this hung trial still waits behind the lock; forgets it when not.
bool hangs (Trial& t)
{
    if (t.answer != Outcome::hung)
        return false;
    if (platform::childEnded (t.pid))
    {
        forget (&t);
        return false;
    }
    if (t.database == 0 || t.database == jackDatabase())
        return true;
    // It waits on a lock in a database that is gone; it never gets out.
    platform::killAndReap (t.pid);
    forget (&t);
    return false;
}

// Trials that wait on a lock in a JACK database that is gone never get out:
// each is ended, and its device tried again when it is next asked for.
void sweep()
{
    const auto database = jackDatabase();
    std::erase_if (trials(),
                   [database] (const Trial& t)
                   {
                       if (t.answer != Outcome::hung || t.database == 0 || t.database == database)
                           return false;
                       platform::killAndReap (t.pid);
                       return true;
                   });
}

// An answer that the open may go ahead holds for the start, then for reuseMs,
// as long as JACK's database is the one it was given with: a lock can be left
// taken only in a database that is there, and one made anew since may be it.
bool reusable (const Trial& t)
{
    return t.answer.has_value() && *t.answer != Outcome::hung && t.database == jackDatabase() &&
           (!settled || nowMs() - t.answeredMs < reuseMs);
}

bool isAlsa (const juce::StringArray& what)
{
    return what.size() == 2 && what[0] == "alsa";
}

// The trial that answers for an open of `what`: JACK's client, and an ALSA PCM
// routed to JACK (which opens such a client), wait behind the same lock, which
// the library takes before it looks for a server. A client of no server passes
// it (or waits) without the round trips of a real one: a fraction of the time.
const juce::StringArray lockTrial{"jack-lock"};

juce::StringArray trialFor (const juce::StringArray& what)
{
    return what == juce::StringArray ("jack") || isAlsa (what) ? lockTrial : what;
}

bool lockHangs()
{
    auto* t = find (lockTrial);
    return t != nullptr && hangs (*t);
}

// Whether an ALSA configuration node leads to a PCM of type jack: the PCM's
// own type, or a slave's, named or written in place.
bool definitionRoutesToJack (const char* id, int depth);

bool routesToJack (snd_config_t* node, int depth)
{
    if (depth > 8 || ::snd_config_get_type (node) != SND_CONFIG_TYPE_COMPOUND)
        return false;
    snd_config_iterator_t i, next;
    snd_config_for_each (i, next, node)
    {
        auto* child = ::snd_config_iterator_entry (i);
        const char* key = nullptr;
        if (::snd_config_get_id (child, &key) < 0 || key == nullptr)
            continue;
        if (::snd_config_get_type (child) == SND_CONFIG_TYPE_COMPOUND)
        {
            if (std::strcmp (key, "hint") != 0 && routesToJack (child, depth + 1))
                return true;
            continue;
        }
        const char* value = nullptr;
        if (::snd_config_get_string (child, &value) < 0 || value == nullptr)
            continue;
        if (std::strcmp (key, "type") == 0 && std::strcmp (value, "jack") == 0)
            return true;
        if ((std::strcmp (key, "pcm") == 0 || std::strcmp (key, "slave") == 0) &&
            definitionRoutesToJack (value, depth + 1))
            return true;
    }
    return false;
}

bool definitionRoutesToJack (const char* id, int depth)
{
    if (depth > 8 || ::snd_config_update() < 0 || snd_config == nullptr)
        return false;
    snd_config_t* definition = nullptr;
    if (::snd_config_search_definition (snd_config, "pcm", id, &definition) < 0 || definition == nullptr)
        return false;
    const bool jack = routesToJack (definition, depth);
    ::snd_config_delete (definition);
    return jack;
}

struct ListedPcm
{
    juce::String id, listed;
    bool input, output;
};

// The PCMs as the framework lists them: by description, playback-only ones
// (and dmix) not as inputs, capture-only ones (and dsnoop) not as outputs.
std::vector<ListedPcm> listedPcms()
{
    std::vector<ListedPcm> found;
    void** hints = nullptr;
    if (::snd_device_name_hint (-1, "pcm", &hints) != 0)
        return found;
    const auto hint = [] (const void* h, const char* type)
    {
        char* text = ::snd_device_name_get_hint (h, type);
        auto s = juce::String::fromUTF8 (text);
        ::free (text);
        return s;
    };
    for (auto** h = (char**)hints; *h != nullptr; ++h)
    {
        const auto id = hint (*h, "NAME");
        if (id.isEmpty() || id.startsWith ("default:") || id.startsWith ("sysdefault:") ||
            id.startsWith ("plughw:") || id == "null")
            continue;
        auto listed = hint (*h, "DESC").replace ("\n", "; ");
        if (listed.isEmpty())
            listed = id;
        const auto ioid = hint (*h, "IOID");
        found.push_back ({id, listed, ioid != "Output" && !id.startsWith ("dmix"),
                          ioid != "Input" && !id.startsWith ("dsnoop")});
    }
    ::snd_device_name_free_hint (hints);
    return found;
}
} // namespace

juce::File probeBesideExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getSiblingFile ("korvalint-probe");
}

bool mayHang (const juce::StringArray& what)
{
    if (what.size() == 1 && what[0] == "jack")
        return true;
    return isAlsa (what) && definitionRoutesToJack (what[1].toRawUTF8(), 0);
}

void begin (const juce::StringArray& forOpen)
{
    if (probeExecutable == juce::File())
        return;
    const auto what = trialFor (forOpen);
    if (auto* t = find (what))
    {
        update (*t, hangLimitMs);
        if (!t->answer.has_value() || *t->answer == Outcome::hung)
            return;
        if (reusable (*t))
            return;
    }
    launchNew (what);
}

void beginAll()
{
    if (probeExecutable == juce::File() || begunAll)
        return;
    begunAll = true;
    begin (lockTrial);
}

Outcome answerFor (const juce::StringArray& forOpen, int limitMs)
{
    if (probeExecutable == juce::File())
        return Outcome::opened;
    sweep();
    const auto what = trialFor (forOpen);
    if (auto* t = find (what))
    {
        if (t->answer == Outcome::hung)
        {
            if (hangs (*t))
                return Outcome::hung;
        }
        else if (!t->answer.has_value())
            return waitFor (*t, limitMs);
        else if (reusable (*t))
            return *t->answer;
    }
    return waitFor (launchNew (what), limitMs);
}

Outcome tryOpen (const juce::StringArray& what, int limitMs)
{
    if (probeExecutable == juce::File())
        return Outcome::opened;
    sweep();
    if (auto* t = find (what))
    {
        if (t->answer == Outcome::hung)
        {
            if (hangs (*t))
                return Outcome::hung;
        }
        else if (!t->answer.has_value())
            return waitFor (*t, limitMs);
    }
    return waitFor (launchNew (what), limitMs);
}

Outcome answerForClose (const juce::StringArray& forOpen, int limitMs)
{
    if (probeExecutable == juce::File())
        return Outcome::opened;
    if (!settled)
        return answerFor (forOpen, limitMs);
    sweep();
    const auto what = trialFor (forOpen);
    if (auto* t = find (what); t != nullptr && t->keptFresh)
    {
        update (*t, limitMs);
        if (reusable (*t) && nowMs() - t->beganMs < closeReuseMs)
            return *t->answer;
    }
    return tryOpen (what, limitMs);
}

void keepFresh()
{
    if (probeExecutable == juce::File())
        return;
    sweep();
    for (auto& t : trials())
    {
        update (t, hangLimitMs);
        if (t.answer.has_value() && *t.answer != Outcome::hung && nowMs() - t.answeredMs >= freshMs)
        {
            launch (t);
            t.keptFresh = true;
        }
    }
}

juce::String settle()
{
    if (settled)
        return {};
    settled = true;
    juce::StringArray made;
    for (const auto& what : startTrials)
    {
        auto* t = find (what);
        if (t != nullptr)
            update (*t, hangLimitMs);
        const auto answer = t == nullptr || !t->answer.has_value() ? juce::String ("not answered yet")
                            : *t->answer == Outcome::opened        ? juce::String ("opened")
                            : *t->answer == Outcome::failed        ? juce::String ("failed")
                                                                   : juce::String ("hung");
        made.add (what.joinIntoString (" ") + " " + answer);
    }
    startTrials.clear();
    return made.isEmpty() ? juce::String ("none") : made.joinIntoString ("; ");
}

bool stillHangs (const juce::StringArray& what)
{
    sweep();
    // Behind the lock the lock's trial waits on, every client waits.
    if (trialFor (what) == lockTrial && lockHangs())
        return true;
    auto* t = find (what);
    return t != nullptr && hangs (*t);
}

juce::StringArray alsaIdsOf (const juce::StringArray& names, bool input)
{
    const auto pcms = listedPcms();
    juce::StringArray ids;
    for (const auto& name : names)
    {
        juce::String found;
        for (const auto& pcm : pcms)
            if ((input ? pcm.input : pcm.output) && pcm.listed == name)
            {
                found = pcm.id;
                break;
            }
        if (found.isEmpty() && name == (input ? "Default ALSA Input" : "Default ALSA Output"))
            found = "default";
        if (found.isEmpty() && name == (input ? "Pulseaudio input" : "Pulseaudio output"))
            found = "pulse";
        ids.add (found);
    }
    return ids;
}

juce::String alsaIdOf (const juce::String& name, bool input)
{
    return alsaIdsOf (juce::StringArray (name), input)[0];
}
} // namespace kv::deviceprobe
