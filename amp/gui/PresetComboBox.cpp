#include "amp/gui/PresetComboBox.h"

PresetComboBox::~PresetComboBox() = default;

void PresetComboBox::showPopup()
{
    const int selected = getSelectedId();
    juce::PopupMenu menu;
    for (juce::PopupMenu::MenuItemIterator it (*getRootMenu()); it.next();)
    {
        auto item = it.getItem();
        if (item.itemID != 0)
            item.setTicked (item.itemID == selected);
        menu.addItem (item);
    }
    menu.setLookAndFeel (&getLookAndFeel());

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withItemThatMustBeVisible (selected)
                             .withInitiallySelectedItem (selected)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (getHeight());

    juce::Component::SafePointer<PresetComboBox> safe (this);
    menu.showMenuAsync (options,
                        [safe, selected] (int result)
                        {
                            if (safe == nullptr)
                                return;
                            safe->hidePopup();
                            juce::PopupMenu::dismissAllActiveMenus();
                            if (result == 0)
                                return;
                            if (result == selected)
                            {
                                if (safe->onChange)
                                    safe->onChange();
                                return;
                            }
                            safe->setSelectedId (result, juce::sendNotificationAsync);
                        });
}
