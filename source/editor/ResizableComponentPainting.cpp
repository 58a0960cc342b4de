// The main panel's paint, which is also its frame tick: background, looper display, notices, and
// the change flags and performance page applied to the controls.
#include "ResizableComponent.h"

#include "MainPanelTexts.h"
#include "PerformancePage.h"
#include "processor/PluginProcessor.h"

void ResizableComponent::paint (juce::Graphics& g)
{
    const auto& d = dimensions;

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageAt (backgroundImage, 0, 0);

    // A darker band behind the looper display, down to the bottom bar.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x40));
    g.fillRect (d.displayX, 0, d.displayWidth, d.height - d.bottomBarHeight);

    g.setColour (palette.darkTeal);
    g.fillRect (0, d.height - d.bottomBarHeight, d.width, d.bottomBarHeight + 1);

    // The small logo only gives the size; the large one is drawn into it for sharp edges at every scale.
    const auto logoWidth = logoImage.isValid() ? logoImage.getWidth() : 0;
    const auto logoHeight = logoImage.isValid() ? logoImage.getHeight() : 0;
    if (logoImageLarge.isValid())
        g.drawImage (logoImageLarge, d.width - logoWidth - d.margin / 2, d.height - d.bottomBarHeight + (d.bottomBarHeight - logoHeight) / 2,
                     logoWidth, logoHeight, 0, 0, logoImageLarge.getWidth(), logoImageLarge.getHeight());

    looperDisplay.paintGrid (g);

    // Copied at every paint, prepared or not, so the switch in the settings reaches the tooltips.
    appLookAndFeel.tooltipsEnabled = processor.tooltipsEnabled.load();

    if (! processor.isPrepared.load())
        return;

    const auto frame = looperDisplay.update (processor.looperSnapshots, processor.looperBufferNumberParam->get(),
                                             processor.reversePlaybackParam->get());
    looperDisplay.paintDots (g, frame);

    applyChangeFlags();
    paintUpdateNotice (g);
    updatePerformancePage();
}

void ResizableComponent::applyChangeFlags()
{
    if (processor.reverseChanged.exchange (false))
        applyReverseColours();

    if (processor.lengthControlsChanged.exchange (false))
        applyLengthControlVisibility();

    // While the link is connected the sequencer sets the pitch, and the roller cannot be used.
    if (processor.linkLostEvent.exchange (false))
        pitchRoller.setEnabled (true);
    if (processor.linkConnectedEvent.exchange (false))
        pitchRoller.setEnabled (false);
}

void ResizableComponent::paintUpdateNotice (juce::Graphics& g)
{
    if (processor.updateAvailable.load() && updateNoticeCountdown < 1 && ! updateNoticeDone)
        updateNoticeCountdown = 120;

    if (updateNoticeCountdown < 1)
        return;

    // The settings panels and the browser lie over the panel; the notice waits until it can be
    // read whole, and only the paints in which it is seen count.
    if (overflowMenu.isVisible() || miniOverflowMenu.isVisible() || presetsComponent.isVisible())
        return;

    const auto& d = dimensions;
    const auto centre = getWidth() / 2;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xBF));
    g.fillRoundedRectangle ((float) (centre - 140), -8.0f, 280.0f, (float) (3 * d.smallTextHeight + 8), 6.0f);
    g.setColour (palette.cream);
    g.setFont (d.smallTextFont);
    g.drawFittedText (MainPanelTexts::updateNotice, centre - 150, 0, 300, 3 * d.smallTextHeight, juce::Justification::centred, 2, 1.0f);

    if (--updateNoticeCountdown <= 0)
        updateNoticeDone = true;
}

void ResizableComponent::updatePerformancePage()
{
    const auto live = processor.liveModeParam->get();
    if (performancePageShown != live)
    {
        performancePageShown = live;
        if (performancePageShown)
            shownPaused = processor.isPaused.load();
        else
            // Leaving the page switches recording on; a later resume must not switch it on again.
            recordingWasEnabled = false;
    }

    for (auto* button : performanceButtonsInRowOrder())
        button->setVisible (performancePageShown);
    pitchRoller.setVisible (! performancePageShown);
    reverseButton.setVisible (! performancePageShown);
    looperCountRoller.setVisible (! performancePageShown);

    if (! performancePageShown)
        return;

    const auto paused = processor.isPaused.load();
    if (paused != shownPaused)
    {
        shownPaused = paused;
        // The loopers resumed after a pause that switched recording off: switch it back on, once.
        if (! shownPaused && recordingWasEnabled)
        {
            recordingWasEnabled = false;
            if (! processor.recordingEnabledParam->get())
                processor.toggleRecordingEnabled();
        }
    }

    const auto looks = PerformancePage::looksFor (juce::roundToInt (processor.semitonePlaybackParam->get()), shownPaused,
                                                  processor.reversePlaybackParam->get(), processor.recordingEnabledParam->get());
    const std::pair<StandardImageButton*, juce::Image*> buttons[] = {
        { &pitchUpButton, &pitchUpIcon }, { &pitchDownButton, &pitchDownIcon }, { &liveReverseButton, &reverseIcon },
        { &recordButton, &recordIcon },   { &playButton, &playIcon },           { &pauseButton, &pauseIcon },
    };

    for (size_t i = 0; i < looks.size(); ++i)
    {
        auto& [button, icon] = buttons[i];
        const auto& look = looks[i];
        if (look.followsState)
        {
            button->setEnabled (look.enabled);
            button->isInteractive = look.enabled;
        }
        const auto& applied = appliedLooks[i];
        if (looksApplied && applied.normalOpacity == look.normalOpacity && applied.overOpacity == look.overOpacity
            && applied.downOpacity == look.downOpacity)
            continue;
        button->setImages (false, true, true, *icon, look.normalOpacity, juce::Colours::transparentWhite, *icon, look.overOpacity,
                           juce::Colours::transparentWhite, *icon, look.downOpacity, juce::Colours::transparentWhite, 0.0f);
    }
    appliedLooks = looks;
    looksApplied = true;
}
