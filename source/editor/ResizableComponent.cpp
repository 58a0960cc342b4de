/*
 * Builds the main panel's controls, ties them to the processor's parameters and takes them apart
 * again when the window closes. The constructor wires the knobs through setUpKnob, picks which of
 * the overlapping ones start visible and raises two change flags. A later paint takes those flags
 * and calls applyReverseColours and applyLengthControlVisibility, so both can be rerun whenever a
 * parameter changes. Pause, play and Reverse leave flags in the processor that are picked up
 * afterwards. Panels of all open windows share one list, which decides whose look is the
 * framework's default.
 */
#include "ResizableComponent.h"

#include <algorithm>

#include "BinaryData.h"
#include "MainPanelTexts.h"
#include "processor/PluginProcessor.h"

namespace
{
// Every open panel, oldest first (message thread only). The framework resolves typefaces through
// the one default look-and-feel; when the panel that set it closes, another open panel's look takes
// over, so the windows still open keep the embedded typeface.
juce::Array<ResizableComponent*>& openPanels()
{
    static juce::Array<ResizableComponent*> panels;
    return panels;
}

// A null look gives the default back to the framework's own built-in one.
void makeDefaultLook (juce::LookAndFeel* look)
{
    juce::LookAndFeel::setDefaultLookAndFeel (look);
    // Fonts resolved before through another default look would keep their typeface by name.
    juce::Typeface::clearTypefaceCache();
}

// The cache hands the same decoded image to every window that asks for the same data, so a second
// window does not decode it again. Data that cannot be decoded gives an invalid image.
juce::Image loadImage (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

bool isOn (const juce::AudioParameterBool* parameter)
{
    return parameter->get();
}
} // namespace

// The two menus are handed presetsComponent before it is constructed, because it is declared after
// them in the class. Their constructors may therefore keep the reference but not use the object
// behind it.
ResizableComponent::ResizableComponent (CairnV1AudioProcessor& owner, juce::AudioProcessorValueTreeState& state)
    : parameterState (state),
      processor (owner),
      jitterHelpText (MainPanelTexts::jitterHelp),
      macroJitterHelpText (MainPanelTexts::macroJitterHelp),
      overflowMenu (owner, state, presetsComponent),
      miniOverflowMenu (owner, state, presetsComponent),
      presetsComponent (owner),
      thresholdLookAndFeel (owner),
      holdLookAndFeel (owner),
      looperCountLookAndFeel (owner),
      pitchLookAndFeel (owner)
{
    backgroundImage = loadImage (BinaryData::background_png, BinaryData::background_pngSize);
    logoImage = loadImage (BinaryData::logo_png, BinaryData::logo_pngSize);
    logoImageLarge = loadImage (BinaryData::logo_large_png, BinaryData::logo_large_pngSize);
    settingsIcon = loadImage (BinaryData::settings_png, BinaryData::settings_pngSize);
    pitchDownIcon = loadImage (BinaryData::pitch_down_png, BinaryData::pitch_down_pngSize);
    pitchUpIcon = loadImage (BinaryData::pitch_up_png, BinaryData::pitch_up_pngSize);
    reverseIcon = loadImage (BinaryData::reverse_png, BinaryData::reverse_pngSize);
    recordIcon = loadImage (BinaryData::record_png, BinaryData::record_pngSize);
    pauseIcon = loadImage (BinaryData::pause_png, BinaryData::pause_pngSize);
    playIcon = loadImage (BinaryData::play_png, BinaryData::play_pngSize);

    // The link's connect and loss events tell an open window what changed; a window opened later
    // starts from the link's present state instead. Events raised while no window of this
    // processor was open are stale then, and would otherwise undo that start at the first paint.
    const auto anotherWindowOpen = std::any_of (openPanels().begin(), openPanels().end(),
                                                [&owner] (const ResizableComponent* panel) { return &panel->processor == &owner; });
    if (! anotherWindowOpen)
    {
        processor.linkLostEvent = false;
        processor.linkConnectedEvent = false;
    }

    // Must come after the search above, or this panel would find itself and the stale link events
    // would never be cleared.
    openPanels().add (this);
    makeDefaultLook (&appLookAndFeel);
    // The panel's own children never depend on which window set the default last.
    setLookAndFeel (&appLookAndFeel);

    const auto tempoSynced = isOn (processor.tempoSyncedParam);
    const auto macroMode = isOn (processor.macroModeParam);

    // Also copied at each paint; this copy covers the time before the first one.
    appLookAndFeel.tooltipsEnabled = processor.tooltipsEnabled.load();
    tooltipWindow.setOpaque (false);

    setBounds (getX(), getY(), dimensions.width, dimensions.height);

    // Added first, so they lie below every control; whoever shows one brings it to the front.
    addChildComponent (overflowMenu);
    addChildComponent (miniOverflowMenu);
    addChildComponent (presetsComponent);

    titleLabel.setText (MainPanelTexts::productName, juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (titleLabel);

    using Style = juce::Slider::SliderStyle;
    const auto knobStyle = Style::RotaryHorizontalVerticalDrag;
    // Runs when the mouse is released, so a long drag on a length knob makes one call and not one
    // for each value passed.
    const auto resize = [this] { processor.lengthKnobReleased(); };

    setUpKnob (thresholdKnob, thresholdAttachment,
               { &thresholdLookAndFeel, MainPanelTexts::thresholdHelp, false, knobStyle, true, " db", "thresholdVolumeDb" });
    // setUpKnob leaves a knob hidden, so each one has to be shown explicitly, here or by a
    // condition.
    thresholdKnob.setVisible (true);
    setUpLabel (thresholdLabel, MainPanelTexts::thresholdLabel);

    // The four length knobs lie on the same spot, and the two switches pick exactly one. With sync
    // on and macro off, only looperSizeSyncedKnob shows. The same conditions stand in
    // applyLengthControlVisibility, so change both together.
    setUpKnob (looperSizeKnob, looperSizeAttachment,
               { &knobLookAndFeel, MainPanelTexts::looperSizeHelp, false, knobStyle, true, " seconds", "looperBufferLengthSeconds" });
    looperSizeKnob.onMouseUp = resize;
    looperSizeKnob.setVisible (! tempoSynced && ! macroMode);

    setUpKnob (macroLooperSizeKnob, macroLooperSizeAttachment,
               { &knobLookAndFeel, MainPanelTexts::macroLooperSizeHelp, false, knobStyle, true, " seconds",
                 "macroLooperBufferLengthSeconds" });
    macroLooperSizeKnob.onMouseUp = resize;
    macroLooperSizeKnob.setVisible (macroMode && ! tempoSynced);

    setUpKnob (looperSizeSyncedKnob, looperSizeSyncedAttachment,
               { &knobLookAndFeel, MainPanelTexts::looperSizeSyncedHelp, false, knobStyle, true, "", "looperBufferLengthSynced" });
    looperSizeSyncedKnob.onMouseUp = resize;
    looperSizeSyncedKnob.setVisible (tempoSynced && ! macroMode);

    setUpKnob (macroLooperSizeSyncedKnob, macroLooperSizeSyncedAttachment,
               { &knobLookAndFeel, MainPanelTexts::macroLooperSizeSyncedHelp, false, knobStyle, true, "",
                 "macroLooperBufferLengthSynced" });
    macroLooperSizeSyncedKnob.onMouseUp = resize;
    macroLooperSizeSyncedKnob.setVisible (tempoSynced && macroMode);
    setUpLabel (looperSizeLabel, MainPanelTexts::looperSizeLabel);

    setUpKnob (jitterKnob, jitterAttachment,
               { &knobLookAndFeel, MainPanelTexts::jitterHelp, false, knobStyle, true, "%", "slopCoefficient" });
    jitterKnob.setVisible (true);
    setUpLabel (jitterLabel, MainPanelTexts::jitterLabel);

    // The hold knobs say "Infinite" at their maximum, where the processor never ends a hold.
    const auto holdTextFor = [] (StandardKnob& knob)
    {
        // Has to be assigned after setUpKnob, because the attachment made there installs a text
        // function of its own from the parameter and would replace this one. Capturing the knob by
        // reference is fine, as the knob itself holds the function.
        knob.textFromValueFunction = [&knob] (double value)
        { return MainPanelTexts::holdText (value, knob.getMaximum(), knob.getNumDecimalPlacesToDisplay()); };
    };
    setUpKnob (holdKnob, holdAttachment,
               { &holdLookAndFeel, MainPanelTexts::holdHelp, true, knobStyle, true, "", "decayRateSeconds" });
    holdTextFor (holdKnob);
    holdKnob.setVisible (! macroMode);
    setUpKnob (macroHoldKnob, macroHoldAttachment,
               { &holdLookAndFeel, MainPanelTexts::holdHelp, true, knobStyle, true, "", "macroDecayRateSeconds" });
    holdTextFor (macroHoldKnob);
    macroHoldKnob.setVisible (macroMode);
    setUpLabel (holdLabel, MainPanelTexts::holdLabel);

    setUpKnob (dryKnob, dryAttachment,
               { &knobLookAndFeel, MainPanelTexts::dryHelp, true, knobStyle, true, "%", "dryVolumePercent" });
    dryKnob.setVisible (true);
    setUpLabel (dryLabel, MainPanelTexts::dryLabel);

    setUpKnob (wetKnob, wetAttachment,
               { &knobLookAndFeel, MainPanelTexts::wetHelp, true, knobStyle, true, "%", "wetVolumePercent" });
    wetKnob.setVisible (true);
    setUpLabel (wetLabel, MainPanelTexts::wetLabel);

    setUpKnob (pitchRoller, pitchAttachment,
               { &pitchLookAndFeel, MainPanelTexts::pitchHelp, true, Style::RotaryVerticalDrag, false, "", "semitonePlayback" });
    pitchRoller.setVisible (! performancePageShown);
    pitchRoller.setEnabled (! processor.communicationManager.isPeerConnected());

    setUpKnob (looperCountRoller, looperCountAttachment,
               { &looperCountLookAndFeel, MainPanelTexts::looperCountHelp, true, Style::RotaryVerticalDrag, true, " loopers",
                 "looperBufferNumber" });
    // Follows setUpKnob for the same reason as the hold text: the attachment sets the slider's
    // range from the parameter and would overwrite whole steps from 1 to 5.
    looperCountRoller.setRange (1.0, 5.0, 1.0);
    looperCountRoller.setVisible (! performancePageShown);

    reverseButton.setLookAndFeel (&buttonLookAndFeel);
    reverseButton.setTooltip (MainPanelTexts::reverseHelp);
    reverseButton.onMouseEnter = [this] { appLookAndFeel.tooltipOnLeft = true; };
    reverseButton.setButtonText (MainPanelTexts::reverseButtonText);
    reverseButton.onClick = [this] { toggleReversePlayback(); };
    reverseButton.getProperties().set ("paramId", "reversePlayback");
    // Called directly because paint returns before it reaches the change flags while the processor
    // is not prepared, and the button would show the wrong state until then.
    applyReverseColours();
    addChildComponent (reverseButton);
    reverseButton.setVisible (! performancePageShown);

    // The first false keeps the size given by resized(), and the final 0 makes the whole rectangle
    // clickable, transparent pixels included. The icon fades to 0.9 under the mouse and 0.8 while
    // pressed.
    settingsButton.setImages (false, true, true, settingsIcon, 1.0f, juce::Colours::transparentWhite, settingsIcon, 0.9f,
                              juce::Colours::transparentWhite, settingsIcon, 0.8f, juce::Colours::transparentWhite, 0.0f);
    settingsButton.onClick = [this]
    {
        // Chosen at the click, so the menu matches the layout the window has at that moment.
        auto& menu = largeLayout ? static_cast<juce::Component&> (overflowMenu) : static_cast<juce::Component&> (miniOverflowMenu);
        menu.setVisible (true);
        menu.toFront (true);
    };
    addAndMakeVisible (settingsButton);

    // Steps are relative to the present pitch: from 0 the up button asks for 12, and from 12 the
    // down button asks for 0. No limit is applied here, so setSemitonePitch receives the plain
    // sum.
    setUpPerformanceButton (pitchUpButton, pitchUpLookAndFeel,
                            [this] { processor.setSemitonePitch (juce::roundToInt (processor.semitonePlaybackParam->get()) + 12); });
    setUpPerformanceButton (pitchDownButton, pitchDownLookAndFeel,
                            [this] { processor.setSemitonePitch (juce::roundToInt (processor.semitonePlaybackParam->get()) - 12); });
    setUpPerformanceButton (liveReverseButton, liveReverseLookAndFeel, [this] { toggleReversePlayback(); });
    setUpPerformanceButton (recordButton, recordLookAndFeel, [this] { processor.toggleRecordingEnabled(); });
    // Only leaves a request. Recording that a pause switched off comes back in
    // updatePerformancePage, once isPaused is seen to fall.
    setUpPerformanceButton (playButton, playLookAndFeel, [this] { processor.resumeRequested = true; });
    setUpPerformanceButton (pauseButton, pauseLookAndFeel, [this] { pressPause(); });

    // The first paint brings the Reverse colours, the length and hold knobs and the jitter help in line.
    processor.reverseChanged = true;
    // Stays raised until a paint finds the processor prepared; until then the visibility chosen
    // above holds.
    processor.lengthControlsChanged = true;

    // The panel's size no longer changes after setBounds, so no resize event would lay out the
    // finished controls; hence the direct call.
    resized();
}

ResizableComponent::~ResizableComponent()
{
    // The looks are declared after the controls and so are destroyed before them. Every control
    // must let go of its look here, or it would still point to one already gone. A new control
    // with its own look needs adding to these lists.
    setLookAndFeel (nullptr);
    for (auto* knob : { &thresholdKnob, &looperSizeKnob, &macroLooperSizeKnob, &looperSizeSyncedKnob, &macroLooperSizeSyncedKnob,
                        &jitterKnob, &looperCountRoller, &holdKnob, &macroHoldKnob, &dryKnob, &wetKnob, &pitchRoller })
        knob->setLookAndFeel (nullptr);
    reverseButton.setLookAndFeel (nullptr);
    for (auto* button : performanceButtonsInRowOrder())
        button->setLookAndFeel (nullptr);

    // Cuts the knobs off from the parameters while all of them still exist, so no parameter change
    // reaches a panel that is half destroyed.
    for (auto* attachment : { &thresholdAttachment, &looperSizeAttachment, &macroLooperSizeAttachment, &looperSizeSyncedAttachment,
                              &macroLooperSizeSyncedAttachment, &jitterAttachment, &looperCountAttachment, &holdAttachment,
                              &macroHoldAttachment, &dryAttachment, &wetAttachment, &pitchAttachment })
        attachment->reset();

    auto& panels = openPanels();
    // Removed first, so that getLast below can only name another panel.
    panels.removeFirstMatchingValue (this);
    // Only the panel that holds the default passes it on, to the newest one left. With A opened
    // before B, closing B hands it to A, while closing A leaves B's look in place.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &appLookAndFeel)
        makeDefaultLook (panels.isEmpty() ? nullptr : &panels.getLast()->appLookAndFeel);
}

// resized() places the buttons in this order. The looks in updatePerformancePage start with pitch
// up instead, so an index into one list does not fit the other.
std::array<StandardImageButton*, 6> ResizableComponent::performanceButtonsInRowOrder()
{
    return { &pitchDownButton, &pitchUpButton, &liveReverseButton, &recordButton, &playButton, &pauseButton };
}

// Applies what all knobs and rollers share and leaves the knob hidden. Anything that must override
// the attachment's range or text belongs after this call.
void ResizableComponent::setUpKnob (StandardKnob& knob, std::unique_ptr<Attachment>& attachment, const ControlSetup& setup)
{
    knob.setLookAndFeel (setup.look);
    knob.setTooltip (setup.help);
    const auto onLeft = setup.tooltipOnLeft;
    // One flag serves the whole panel, so the control entered last decides the side of the
    // tooltip.
    knob.onMouseEnter = [this, onLeft] { appLookAndFeel.tooltipOnLeft = onLeft; };
    knob.setSliderStyle (setup.style);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    if (setup.popup)
    {
        // The value popup shows while dragging and not on hover. Being a child of this panel, it
        // is scaled along with it.
        knob.setPopupDisplayEnabled (true, false, this, 2000);
    }
    knob.setTextValueSuffix (setup.suffix);
    // The attachment also moves the knob to the parameter's present value.
    attachment = std::make_unique<Attachment> (parameterState, setup.parameterId, knob);
    knob.getProperties().set ("paramId", setup.parameterId);
    addChildComponent (knob);
}

// Font and bounds are left to resized(), since the font depends on the layout.
void ResizableComponent::setUpLabel (juce::Label& label, const char* text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (label);
}

// The look is kept by pointer and not owned, so it must be a member that the destructor detaches.
// No images are set here; updatePerformancePage supplies them when the page is first shown.
void ResizableComponent::setUpPerformanceButton (StandardImageButton& button, LiveButtonLookAndFeel& look,
                                                 std::function<void()> action)
{
    button.setLookAndFeel (&look);
    button.onClick = std::move (action);
    addChildComponent (button);
    button.setVisible (performancePageShown);
}

void ResizableComponent::pressPause()
{
    // A pause already asked for and not yet taken by the audio block: the press does nothing.
    if (processor.pauseRequested.load())
        return;

    processor.pauseRequested = true;
    recordingWasEnabled = isOn (processor.recordingEnabledParam);
    // Toggling with recording already off would switch it on, so that case is left alone.
    if (recordingWasEnabled)
        processor.toggleRecordingEnabled();
}

// Used by both the Reverse button and the performance page's button, which take no clicks until
// the host has been told.
void ResizableComponent::toggleReversePlayback()
{
    reverseButton.setEnabled (false);
    liveReverseButton.setEnabled (false);

    const auto wasOn = processor.reversePlaybackParam->get();
    if (auto* parameter = parameterState.getParameter ("reversePlayback"))
    {
        // The begin and end calls frame the change, so a host recording automation sees one
        // complete edit. The value is normalised: 1 is on, 0 is off.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (wasOn ? 0.0f : 1.0f);
        parameter->endChangeGesture();
    }

    reverseButton.setEnabled (true);
    liveReverseButton.setEnabled (true);
    // The colours are left to the next paint that handles the flags.
    processor.reverseChanged = true;
}

// On swaps the two colours: dark teal text on cream. The off text colour serves both cases,
// because the button's own toggle state is not used here.
void ResizableComponent::applyReverseColours()
{
    const auto on = isOn (processor.reversePlaybackParam);
    reverseButton.setColour (juce::TextButton::buttonColourId, on ? palette.cream : palette.darkTeal);
    reverseButton.setColour (juce::TextButton::textColourOffId, on ? palette.darkTeal : palette.cream);
}

// Rereads both switches instead of relying on what changed, so repeated calls do no harm. With
// sync and macro both on, macroLooperSizeSyncedKnob and macroHoldKnob are the ones shown.
void ResizableComponent::applyLengthControlVisibility()
{
    const auto synced = isOn (processor.tempoSyncedParam);
    const auto macro = isOn (processor.macroModeParam);
    looperSizeKnob.setVisible (! synced && ! macro);
    macroLooperSizeKnob.setVisible (macro && ! synced);
    looperSizeSyncedKnob.setVisible (synced && ! macro);
    macroLooperSizeSyncedKnob.setVisible (synced && macro);
    holdKnob.setVisible (! macro);
    macroHoldKnob.setVisible (macro);
    // The constructor sets the ordinary help text, so a window opened in macro mode gets the macro
    // text through this line.
    jitterKnob.setTooltip (macro ? macroJitterHelpText : jitterHelpText);
}
