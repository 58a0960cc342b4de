#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "MenuButtonLookAndFeel.h"
#include "SettingsEntryWidgets.h"
#include "SettingsPanelFrame.h"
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

// The settings panel of the large window: three pages of settings in the right half, a lightly
// dimmed left half that closes the panel when pressed.
class OverflowMenu : public juce::Component, public SettingsEntryWidgets
{
public:
    // The preset browser is built after this panel, so its reference is only stored here.
    OverflowMenu (CairnV1AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState,
                  PresetsComponent& presetsComponent);
    ~OverflowMenu() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    void setPage (int page);
    void updateTooltipButtonState();

    CairnV1AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterState;
    std::array<juce::Component, 3> pages;
    int currentPage = 0;
    StandardImageButton nextPageButton, previousPageButton;
    PresetsComponent& presetsComponent;
    StandardButton presetsButton;
    juce::Label headingLabel;
    StandardButton downloadButton;

    juce::Label timeUnitsLabel;
    // Its address is kept out of the button (which would open it itself) and opened through the
    // desktop services.
    juce::HyperlinkButton manualLink;

    ColourPalette palette;
    Dimensions dimensions;
    FileManager fileManager;
    const int downloadAnimationPeriod = 12;
    int downloadAnimationCountdown = 6;
    SecondsRollerKnobLookAndFeel secondsLook;
    PercentageRollerKnobLookAndFeel percentageLook;
    FrequencyRollerKnobLookAndFeel frequencyLook;
    MenuButtonLookAndFeel menuButtonLook;
    juce::Image previousArrowImage, nextArrowImage;

    // One line under the column when the tooltip setting could not be written; empty otherwise.
    juce::String notice;

private:
    SettingsPanelFrame::Parts frameParts();
    // The shared parts, with the units label this panel shows before the fade toggle.
    SettingsPanelFrame::EntryWidgets widgetsFor (SettingsCatalogue::Entry entry);
    void startDownload();
    void openDownloadFolder();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverflowMenu)
};
