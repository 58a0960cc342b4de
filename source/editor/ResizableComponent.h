#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <functional>
#include <memory>

#include "AppLookAndFeel.h"
#include "ColourPalette.h"
#include "DecayKnobLookAndFeel.h"
#include "Dimensions.h"
#include "LiveButtonLookAndFeel.h"
#include "LooperDisplay.h"
#include "LooperNumRollerKnobLookAndFeel.h"
#include "PerformancePage.h"
#include "ResizableButtonLookAndFeel.h"
#include "SemitoneRollerKnobLookAndFeel.h"
#include "StandardButton.h"
#include "StandardImageButton.h"
#include "StandardKnob.h"
#include "StandardKnobLookAndFeel.h"
#include "ThresholdKnobLookAndFeel.h"
#include "menus/MiniOverflowMenu.h"
#include "menus/OverflowMenu.h"
#include "menus/PresetsComponent.h"

class CairnV1AudioProcessor;

// The main panel: always 768 x 580 panel units; the editor shows it through a scale transform.
// It binds the knobs, rollers and buttons to their parameters and actions, draws the looper
// display and the performance page, and owns the settings panels, the preset browser, the images
// and every look its children use. paint is also the panel's frame tick: it applies the
// processor's change flags to the controls.
class ResizableComponent : public juce::Component
{
public:
    ResizableComponent (CairnV1AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState);
    ~ResizableComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Flips reversePlayback as one host gesture.
    void toggleReversePlayback();

    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    juce::TooltipWindow tooltipWindow { this, 700 };
    juce::AudioProcessorValueTreeState& parameterState;
    CairnV1AudioProcessor& processor;
    ColourPalette palette;
    Dimensions dimensions;
    // Written by the editor before it calls resized(): the large layout or the compact one.
    bool largeLayout = true;
    int gridColumns = LooperDisplay::gridColumns;
    int gridRows = LooperDisplay::gridRows;
    // The display's drawing state from one paint to the next (which record had a dot, and where).
    LooperDisplay looperDisplay { dimensions, palette };

    juce::Label titleLabel;

    StandardKnob thresholdKnob;
    juce::Label thresholdLabel;
    std::unique_ptr<Attachment> thresholdAttachment;
    StandardKnob looperSizeKnob;
    std::unique_ptr<Attachment> looperSizeAttachment;
    StandardKnob macroLooperSizeKnob;
    std::unique_ptr<Attachment> macroLooperSizeAttachment;
    StandardKnob looperSizeSyncedKnob;
    std::unique_ptr<Attachment> looperSizeSyncedAttachment;
    StandardKnob macroLooperSizeSyncedKnob;
    std::unique_ptr<Attachment> macroLooperSizeSyncedAttachment;
    juce::Label looperSizeLabel;
    StandardKnob jitterKnob;
    juce::Label jitterLabel;
    std::unique_ptr<Attachment> jitterAttachment;
    juce::String jitterHelpText;
    juce::String macroJitterHelpText;
    StandardKnob looperCountRoller;
    std::unique_ptr<Attachment> looperCountAttachment;
    StandardKnob holdKnob;
    std::unique_ptr<Attachment> holdAttachment;
    StandardKnob macroHoldKnob;
    std::unique_ptr<Attachment> macroHoldAttachment;
    juce::Label holdLabel;
    StandardKnob dryKnob;
    juce::Label dryLabel;
    std::unique_ptr<Attachment> dryAttachment;
    StandardKnob wetKnob;
    juce::Label wetLabel;
    std::unique_ptr<Attachment> wetAttachment;
    StandardKnob pitchRoller;
    std::unique_ptr<Attachment> pitchAttachment;
    StandardButton reverseButton;

    StandardImageButton pitchUpButton;
    LiveButtonLookAndFeel pitchUpLookAndFeel;
    StandardImageButton pitchDownButton;
    LiveButtonLookAndFeel pitchDownLookAndFeel;
    StandardImageButton liveReverseButton;
    LiveButtonLookAndFeel liveReverseLookAndFeel;
    StandardImageButton recordButton;
    LiveButtonLookAndFeel recordLookAndFeel;
    StandardImageButton playButton;
    LiveButtonLookAndFeel playLookAndFeel;
    StandardImageButton pauseButton;
    LiveButtonLookAndFeel pauseLookAndFeel;

    bool performancePageShown = false;
    bool shownPaused = false;
    // Recording was on when the pause button switched it off; the next resume switches it back on.
    bool recordingWasEnabled = false;
    int updateNoticeCountdown = 0;
    bool updateNoticeDone = false;

    StandardImageButton settingsButton;
    OverflowMenu overflowMenu;
    MiniOverflowMenu miniOverflowMenu;
    PresetsComponent presetsComponent;

    juce::Image backgroundImage;
    juce::Image logoImage;
    juce::Image logoImageLarge;
    juce::Image settingsIcon;
    juce::Image pitchDownIcon;
    juce::Image pitchUpIcon;
    juce::Image reverseIcon;
    juce::Image recordIcon;
    juce::Image pauseIcon;
    juce::Image playIcon;

    AppLookAndFeel appLookAndFeel;
    StandardKnobLookAndFeel knobLookAndFeel;
    ThresholdKnobLookAndFeel thresholdLookAndFeel;
    DecayKnobLookAndFeel holdLookAndFeel;
    LooperNumRollerKnobLookAndFeel looperCountLookAndFeel;
    SemitoneRollerKnobLookAndFeel pitchLookAndFeel;
    ResizableButtonLookAndFeel buttonLookAndFeel;

    // The six performance buttons from left to right on the page.
    std::array<StandardImageButton*, 6> performanceButtonsInRowOrder();

private:
    struct ControlSetup
    {
        juce::LookAndFeel* look;
        const char* help;
        bool tooltipOnLeft;
        juce::Slider::SliderStyle style;
        bool popup;
        const char* suffix;
        const char* parameterId;
    };

    void setUpKnob (StandardKnob& knob, std::unique_ptr<Attachment>& attachment, const ControlSetup& setup);
    void setUpLabel (juce::Label& label, const char* text);
    void setUpPerformanceButton (StandardImageButton& button, LiveButtonLookAndFeel& look, std::function<void()> action);
    void pressPause();

    // The icon opacities last given to the performance buttons: images are set again only when
    // they change, since setting them repaints the button and so the panel behind it.
    std::array<PerformancePage::ButtonLook, PerformancePage::numButtons> appliedLooks {};
    bool looksApplied = false;

    void applyChangeFlags();
    void paintUpdateNotice (juce::Graphics& g);
    void updatePerformancePage();
    void applyLengthControlVisibility();
    void applyReverseColours();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableComponent)
};
