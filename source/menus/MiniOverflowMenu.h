#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "MenuButtonLookAndFeel.h"
#include "SettingsEntryWidgets.h"
#include "SettingsPanelFrame.h"
#include "MiniOverflowMenuButtonLookAndFeel.h"
#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"
#include "editor/FrequencyRollerKnobLookAndFeel.h"
#include "editor/PercentageRollerKnobLookAndFeel.h"
#include "editor/SecondsRollerKnobLookAndFeel.h"
#include "editor/StandardButton.h"
#include "editor/StandardImageButton.h"
#include "editor/StandardKnob.h"
#include "processor/FileManager.h"

class CairnV1AudioProcessor;
class PresetsComponent;

// The settings panel of the compact window: the same settings as the large panel on five pages of
// larger text; the dimmed left half closes it when pressed.
class MiniOverflowMenu : public juce::Component, public SettingsEntryWidgets
{
public:
    // The preset browser is built after this panel, so its reference is only stored here.
    MiniOverflowMenu (CairnV1AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState,
                      PresetsComponent& presetsComponent);
    ~MiniOverflowMenu() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void setPage (int page);

    static constexpr int numPages = 5;

    CairnV1AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterState;
    std::array<juce::Component, numPages> pages;
    int currentPage = 0;
    StandardImageButton nextPageButton, previousPageButton;
    PresetsComponent& presetsComponent;
    StandardButton presetsButton;
    juce::Label headingLabel;

    ColourPalette palette;
    Dimensions dimensions;
    FileManager fileManager;
    SecondsRollerKnobLookAndFeel secondsLook;
    PercentageRollerKnobLookAndFeel percentageLook;
    FrequencyRollerKnobLookAndFeel frequencyLook;
    MiniOverflowMenuButtonLookAndFeel toggleLook;
    MenuButtonLookAndFeel menuButtonLook;
    juce::Image previousArrowImage, nextArrowImage;

    // One line under the column when the tooltip setting could not be written; empty otherwise.
    juce::String notice;

private:
    SettingsPanelFrame::Parts frameParts();
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniOverflowMenu)
};
