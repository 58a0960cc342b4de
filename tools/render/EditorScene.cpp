#include "EditorScene.h"

#include "editor/PluginEditor.h"

namespace
{
juce::Component* controlFor (ResizableComponent& main, const juce::String& parameterId, bool shownOnly)
{
    for (auto* child : main.getChildren())
    {
        auto* client = dynamic_cast<juce::SettableTooltipClient*> (child);
        if (child->getProperties()["paramId"].toString() == parameterId && client != nullptr && client->getTooltip().isNotEmpty()
            && (child->isVisible() || ! shownOnly))
            return child;
    }
    return nullptr;
}
} // namespace

juce::StringArray EditorScene::tooltipControls (ResizableComponent& main)
{
    juce::StringArray ids;
    for (auto* child : main.getChildren())
        if (const auto id = child->getProperties()["paramId"].toString(); id.isNotEmpty() && controlFor (main, id, true) == child)
            ids.addIfNotAlreadyThere (id);
    return ids;
}

juce::String EditorScene::showIn (CairnV1AudioProcessorEditor& editor) const
{
    auto& main = editor.mainPanel;

    // The first paint brings the controls in line with the parameters (the mode's knobs and help
    // texts, the performance page in place of the centre row), as it does before a user sees them.
    editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

    if (panel == "settings")
    {
        const auto pages = main.largeLayout ? (int) main.overflowMenu.pages.size() : MiniOverflowMenu::numPages;
        if (page < 0 || page >= pages)
            return "the " + juce::String (main.largeLayout ? "large" : "compact") + " settings panel has pages 0 to "
                   + juce::String (pages - 1) + "; there is no page " + juce::String (page);

        // As the gear opens it: the panel of the layout that the scale gives.
        main.settingsButton.onClick();
        if (main.largeLayout)
            main.overflowMenu.setPage (page);
        else
            main.miniOverflowMenu.setPage (page);
        return {};
    }

    if (panel == "presets")
    {
        main.presetsComponent.open();
        return {};
    }

    if (panel != "tooltip")
        return {};

    auto* shownControl = controlFor (main, control, true);
    if (shownControl == nullptr)
    {
        const auto shown = "; in this state --control takes " + tooltipControls (main).joinIntoString (", ");
        if (controlFor (main, control, false) != nullptr)
            return "the control for '" + control + "' is hidden in this state (by the mode or the performance page)" + shown;
        return "the main panel has no control with a tooltip for '" + control + "'" + shown;
    }

    // As hovering it would: the control's own hover sets the side, and the tooltip window shows its text.
    if (auto* knob = dynamic_cast<StandardKnob*> (shownControl); knob != nullptr && knob->onMouseEnter)
        knob->onMouseEnter();
    else if (auto* button = dynamic_cast<StandardButton*> (shownControl); button != nullptr && button->onMouseEnter)
        button->onMouseEnter();
    main.tooltipWindow.displayTip (shownControl->getScreenBounds().getCentre(),
                                   dynamic_cast<juce::SettableTooltipClient*> (shownControl)->getTooltip());
    return {};
}
