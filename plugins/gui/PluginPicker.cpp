#include "plugins/gui/PluginPicker.h"

#include "app/AppLog.h"
#include "ui/Look.h"
#include "ui/Palette.h"

namespace kv
{
namespace
{
const juce::String hiddenKey{"#hidden"};
const juce::String builtinFormat{"Built-in"};
const juce::String ownMaker{"Brammock Guitars"};
constexpr int panelWidth = 300, panelHeight = 420;
constexpr int rightMargin = 12, bottomMargin = 8;
constexpr int scrollBarThickness = 8;

void removeAll (juce::StringArray& list, const juce::String& entry)
{
    list.removeString (entry);
}

void toggleIn (juce::StringArray& list, const juce::String& entry)
{
    if (list.contains (entry))
        removeAll (list, entry);
    else
        list.add (entry);
}
} // namespace

PluginPicker::PluginPicker (const std::vector<juce::PluginDescription>& catalogue, int slotIndex,
                            juce::Rectangle<int> card, PickerPrefs& preferences,
                            const juce::PluginDescription* present)
    : prefs (preferences), slot (slotIndex), cardArea (card)
{
    if (present != nullptr)
    {
        currentId = present->createIdentifierString();
        currentName = present->name;
    }

    search.setTextToShowWhenEmpty (juce::String::fromUTF8 ("Search\xe2\x80\xa6"), palette::inkFaint);
    search.setColour (juce::TextEditor::backgroundColourId, palette::chip);
    search.setColour (juce::TextEditor::textColourId, palette::cream);
    search.setColour (juce::TextEditor::outlineColourId, palette::chipBorder);
    search.setColour (juce::TextEditor::focusedOutlineColourId, palette::rust);
    search.setColour (juce::CaretComponent::caretColourId, palette::cream);
    search.setColour (juce::TextEditor::highlightedTextColourId, palette::cream);
    search.setFont (uiFont (13.0f, false));
    search.setIndents (8, 5);
    search.addListener (this);
    search.addKeyListener (this);
    addAndMakeVisible (search);

    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    list.getViewport()->setScrollBarThickness (scrollBarThickness);
    list.setWantsKeyboardFocus (false);
    list.addMouseListener (this, true);
    addAndMakeVisible (list);

    styleButton (rescanButton, "chip", juce::Colours::transparentBlack, 11.5f, false);
    rescanButton.onClick = [this]
    {
        if (onRescan)
            onRescan();
    };
    addAndMakeVisible (rescanButton);

    plugins = catalogue;
    rebuild (false);
    if (const int row = firstRowOf (currentId); currentId.isNotEmpty() && row >= 0)
    {
        list.selectRow (row);
        list.scrollToEnsureRowIsOnscreen (row);
    }
    setWantsKeyboardFocus (true);
}

PluginPicker::~PluginPicker()
{
    search.removeListener (this);
    search.removeKeyListener (this);
    list.setModel (nullptr);
}

void PluginPicker::resized()
{
    const int w = getWidth(), h = getHeight();
    constexpr int leftLimit = 21, topLimit = 37;
    const int x =
        cardArea.getX() > leftLimit
            ? juce::jmin (cardArea.getX() - 10, juce::jmax (w, panelWidth + 24) - (panelWidth + rightMargin))
            : rightMargin;
    const int y = cardArea.getY() > topLimit
                      ? juce::jmin (cardArea.getY() - 30,
                                    juce::jmax (h, panelHeight + 16) - (panelHeight + bottomMargin))
                      : bottomMargin;
    panel = {x, y, panelWidth, panelHeight};
    search.setBounds (x + 10, y + 30, 280, 28);
    list.setBounds (x + 10, y + 64, 280, 312);
    rescanButton.setBounds (x + 10, y + 385, 118, 24);
}

void PluginPicker::parentHierarchyChanged()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;
    setBounds (0, 0, parent->getWidth(), parent->getHeight());
    juce::Component::SafePointer<PluginPicker> safe (this);
    juce::MessageManager::callAsync (
        [safe]
        {
            if (safe != nullptr && safe->isShowing())
                safe->search.grabKeyboardFocus();
        });
}

//==============================================================================
bool PluginPicker::isBuiltin (int pluginIndex) const
{
    return plugins[(size_t)pluginIndex].pluginFormatName == builtinFormat;
}

juce::String PluginPicker::identifierOf (int pluginIndex) const
{
    return plugins[(size_t)pluginIndex].createIdentifierString();
}

int PluginPicker::firstRowOf (const juce::String& identifier) const
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].isGroup && identifierOf (rows[i].index) == identifier)
            return (int)i;
    return -1;
}

void PluginPicker::rebuild (bool selectFirst)
{
    const auto text = search.getText().trim().toLowerCase();
    juce::StringArray tokens;
    tokens.addTokens (text, " ", "");
    tokens.removeEmptyStrings();

    rows.clear();
    if (tokens.isEmpty())
        buildBrowsing();
    else
        buildSearch (tokens);

    list.updateContent();
    list.repaint();

    if (selectFirst)
    {
        list.deselectAllRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (!rows[i].isGroup)
            {
                list.selectRow ((int)i);
                list.scrollToEnsureRowIsOnscreen ((int)i);
                break;
            }
    }
}

void PluginPicker::buildBrowsing()
{
    std::vector<int> builtins, hiddenOnes, favourites, recents;
    for (int i = 0; i < (int)plugins.size(); ++i)
    {
        const auto id = identifierOf (i);
        if (isBuiltin (i))
            builtins.push_back (i);
        else if (prefs.hidden.contains (id))
            hiddenOnes.push_back (i);
        else if (prefs.favorites.contains (id))
            favourites.push_back (i);
    }
    for (const auto& entry : prefs.recent)
        for (int i = 0; i < (int)plugins.size(); ++i)
            if (identifierOf (i) == entry)
            {
                if (!prefs.hidden.contains (entry))
                    recents.push_back (i);
                break;
            }

    const auto addPlugins = [this] (const std::vector<int>& indices, bool showMaker)
    {
        for (const int i : indices)
        {
            Row row;
            row.label = plugins[(size_t)i].name;
            row.index = i;
            row.showMaker = showMaker;
            row.hidden = prefs.hidden.contains (identifierOf (i));
            rows.push_back (row);
        }
    };
    const auto addGroup =
        [this] (const juce::String& label, const juce::String& key, int count, bool clearable)
    {
        Row row;
        row.isGroup = true;
        row.label = label;
        row.key = key;
        row.count = count;
        row.clearable = clearable;
        rows.push_back (row);
    };

    if (!builtins.empty())
    {
        addGroup ("BUILT-IN", {}, 0, false);
        addPlugins (builtins, true);
    }
    if (!favourites.empty())
    {
        addGroup (juce::String::fromUTF8 ("\xe2\x98\x85 FAVORITES"), {}, 0, false);
        addPlugins (favourites, true);
    }
    if (!recents.empty())
    {
        addGroup ("RECENT", {}, 0, true);
        addPlugins (recents, true);
    }

    for (size_t start = 0; start < plugins.size();)
    {
        const auto& maker = plugins[start].manufacturerName;
        size_t end = start;
        std::vector<int> members;
        while (end < plugins.size() && plugins[end].manufacturerName == maker)
        {
            if (!isBuiltin ((int)end) && !prefs.hidden.contains (identifierOf ((int)end)))
                members.push_back ((int)end);
            ++end;
        }
        if (!members.empty())
        {
            const auto key = maker.isEmpty() ? juce::String ("Unknown") : maker;
            addGroup (key.toUpperCase(), key, (int)members.size(), false);
            if (prefs.open.contains (key))
                addPlugins (members, false);
        }
        start = end;
    }

    if (!hiddenOnes.empty())
    {
        addGroup ("HIDDEN", hiddenKey, (int)hiddenOnes.size(), false);
        if (prefs.open.contains (hiddenKey))
            addPlugins (hiddenOnes, true);
    }
}

void PluginPicker::buildSearch (const juce::StringArray& tokens)
{
    std::vector<int> hiddenMatches;
    juce::String previousGroup;
    bool first = true;
    for (int i = 0; i < (int)plugins.size(); ++i)
    {
        const auto& p = plugins[(size_t)i];
        const auto text = (p.name + " " + p.manufacturerName).toLowerCase();
        bool matches = true;
        for (const auto& token : tokens)
            matches = matches && text.contains (token);
        if (!matches)
            continue;
        if (prefs.hidden.contains (identifierOf (i)))
        {
            hiddenMatches.push_back (i);
            continue;
        }
        const auto group = isBuiltin (i) ? builtinFormat : p.manufacturerName;
        if (first || group != previousGroup)
        {
            Row header;
            header.isGroup = true;
            header.label = group.toUpperCase();
            rows.push_back (header);
        }
        first = false;
        previousGroup = group;
        Row row;
        row.label = p.name;
        row.index = i;
        rows.push_back (row);
    }
    if (!hiddenMatches.empty())
    {
        Row header;
        header.isGroup = true;
        header.label = "HIDDEN";
        rows.push_back (header);
        for (const int i : hiddenMatches)
        {
            Row row;
            row.label = plugins[(size_t)i].name;
            row.index = i;
            row.showMaker = true;
            row.hidden = true;
            rows.push_back (row);
        }
    }
}

//==============================================================================
void PluginPicker::choose (int row)
{
    if (row < 0 || row >= (int)rows.size() || rows[(size_t)row].isGroup)
        return;
    if (onChosen)
        onChosen (plugins[(size_t)rows[(size_t)row].index]);
}

void PluginPicker::rebuildKeepingScroll()
{
    const auto position = list.getViewport()->getViewPositionY();
    rebuild (false);
    list.getViewport()->setViewPosition (list.getViewport()->getViewPositionX(), position);
}

void PluginPicker::toggleGroup (juce::String key)
{
    if (key.isEmpty())
        return;
    auto* viewport = list.getViewport();
    const auto groupRow = [this, &key]
    {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].isGroup && rows[i].key == key)
                return (int)i;
        return -1;
    };
    const int before = groupRow();
    const int offset = viewport->getViewPositionY() - juce::jmax (0, before) * rowHeight;

    toggleIn (prefs.open, key);
    applog::write ("Plugin list: " + juce::String (prefs.open.contains (key) ? "open " : "close ") + key);

    juce::String selectedId;
    const int selected = list.getSelectedRow();
    if (selected >= 0 && selected < (int)rows.size() && !rows[(size_t)selected].isGroup)
        selectedId = identifierOf (rows[(size_t)selected].index);

    rebuild (false);
    list.deselectAllRows();
    if (selectedId.isNotEmpty())
        if (const int row = firstRowOf (selectedId); row >= 0)
            list.selectRow (row, true, true);

    if (const int after = groupRow(); after >= 0)
        viewport->setViewPosition (viewport->getViewPositionX(), juce::jmax (0, after * rowHeight + offset));

    if (onPrefsChanged)
        onPrefsChanged();
}

void PluginPicker::applyRowMenuResult (int result, const juce::String& identifier, const juce::String& maker)
{
    switch (result)
    {
    case 1:
        removeAll (prefs.hidden, identifier);
        break;
    case 2:
        toggleIn (prefs.favorites, identifier);
        break;
    case 3:
        prefs.hidden.addIfNotAlreadyThere (identifier);
        removeAll (prefs.favorites, identifier);
        break;
    case 4:
        for (int i = 0; i < (int)plugins.size(); ++i)
            if (plugins[(size_t)i].manufacturerName == maker)
            {
                prefs.hidden.addIfNotAlreadyThere (identifierOf (i));
                removeAll (prefs.favorites, identifierOf (i));
            }
        break;
    default:
        return;
    }
    rebuildKeepingScroll();
    if (onPrefsChanged)
        onPrefsChanged();
}

void PluginPicker::showRowMenu (int row)
{
    if (row < 0 || row >= (int)rows.size() || rows[(size_t)row].isGroup)
        return;
    const auto& p = plugins[(size_t)rows[(size_t)row].index];
    const auto identifier = p.createIdentifierString();
    const auto maker = p.manufacturerName;

    juce::PopupMenu menu;
    if (rows[(size_t)row].hidden)
    {
        menu.addItem (1, "Show this plugin again");
    }
    else
    {
        menu.addItem (2,
                      prefs.favorites.contains (identifier) ? "Remove from favorites" : "Add to favorites");
        menu.addItem (3, "Hide this plugin");
        if (maker.isNotEmpty() && maker != ownMaker)
            menu.addItem (4, "Hide all from " + maker);
    }

    juce::Component::SafePointer<PluginPicker> safe (this);
    const auto mouse = juce::Desktop::getMousePosition();
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withParentComponent (getParentComponent())
                            .withTargetScreenArea ({mouse.x, mouse.y, 0, 0}),
                        [safe, identifier, maker] (int result)
                        {
                            if (result != 0 && safe != nullptr)
                                safe->applyRowMenuResult (result, identifier, maker);
                        });
}
} // namespace kv
