#include "plugins/gui/PluginPicker.h"

namespace kv
{
namespace
{
constexpr int clearWidth = 60; // the "CLEAR" area at the right end of the RECENT header
constexpr int starWidth = 24;  // the star area at the right end of a plug-in row
} // namespace

int PluginPicker::getNumRows()
{
    return (int)rows.size();
}

void PluginPicker::mouseMove (const juce::MouseEvent& e)
{
    const auto at = e.getEventRelativeTo (&list).getPosition();
    int row = -1;
    if (list.getLocalBounds().contains (at))
    {
        row = list.getRowContainingPosition (at.x, at.y);
        if (row >= (int)rows.size())
            row = -1;
    }
    if (row != hoverRow)
    {
        hoverRow = row;
        list.repaint();
    }
}

void PluginPicker::mouseExit (const juce::MouseEvent& e)
{
    if (e.eventComponent == this || hoverRow < 0)
        return;
    if (!list.isMouseOver (true))
    {
        hoverRow = -1;
        list.repaint();
    }
}

void PluginPicker::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;
    if (!panel.contains (e.getPosition()) && onClose)
        onClose();
}

void PluginPicker::listBoxItemClicked (int rowIndex, const juce::MouseEvent& e)
{
    if (rowIndex < 0 || rowIndex >= (int)rows.size())
        return;
    const auto row = rows[(size_t)rowIndex];

    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown())
    {
        if (!row.isGroup && !isBuiltin (row.index))
            showRowMenu (rowIndex);
        return;
    }

    const int x = juce::roundToInt (e.getEventRelativeTo (&list).position.x);
    const int visibleWidth = list.getVisibleRowWidth();
    if (row.isGroup)
    {
        if (row.clearable && x >= visibleWidth - clearWidth)
        {
            prefs.recent.clear();
            rebuildKeepingScroll();
            if (onPrefsChanged)
                onPrefsChanged();
        }
        else
        {
            toggleGroup (row.key);
        }
        return;
    }
    if (!isBuiltin (row.index) && x >= visibleWidth - starWidth)
    {
        const auto id = identifierOf (row.index);
        if (prefs.favorites.contains (id))
            prefs.favorites.removeString (id);
        else
            prefs.favorites.add (id);
        rebuildKeepingScroll();
        if (onPrefsChanged)
            onPrefsChanged();
        return;
    }
    choose (rowIndex);
}

void PluginPicker::returnKeyPressed (int row)
{
    if (row >= 0 && row < (int)rows.size() && rows[(size_t)row].isGroup)
        toggleGroup (rows[(size_t)row].key);
    else
        choose (row);
}

void PluginPicker::textEditorTextChanged (juce::TextEditor&)
{
    rebuild (true);
}

void PluginPicker::textEditorReturnKeyPressed (juce::TextEditor&)
{
    const int row = list.getSelectedRow();
    if (row >= 0)
        choose (row);
}

void PluginPicker::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    if (onClose)
        onClose();
}

bool PluginPicker::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return keyPressed (key);
}

void PluginPicker::selectPluginRow (int from, int step)
{
    for (int i = from; i >= 0 && i < (int)rows.size(); i += step)
        if (!rows[(size_t)i].isGroup)
        {
            list.selectRow (i);
            list.scrollToEnsureRowIsOnscreen (i);
            return;
        }
}

bool PluginPicker::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
    {
        if (onClose)
            onClose();
        return true;
    }
    if (code != juce::KeyPress::downKey && code != juce::KeyPress::upKey)
        return false;
    if (rows.empty())
    {
        list.deselectAllRows();
        return true;
    }
    const int selected = list.getSelectedRow();
    if (code == juce::KeyPress::downKey)
        selectPluginRow (selected < 0 ? 0 : selected + 1, 1);
    else
        selectPluginRow (selected < 0 ? (int)rows.size() - 1 : selected - 1, -1);
    return true;
}
} // namespace kv
