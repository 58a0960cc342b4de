#include "OverflowMenu.h"

#include "PresetsComponent.h"
#include "SettingsCatalogue.h"
#include "SettingsPanelFrame.h"
#include "processor/DesktopServices.h"
#include "processor/PluginProcessor.h"

namespace Catalogue = SettingsCatalogue;

namespace
{
constexpr auto wording = Catalogue::Wording::large;
} // namespace

OverflowMenu::OverflowMenu (CairnV1AudioProcessor& owner, juce::AudioProcessorValueTreeState& state, PresetsComponent& presets)
    : processor (owner), parameterState (state), presetsComponent (presets)
{
    SettingsPanelFrame::setUp (frameParts(), [this] (int page) { setPage (page); }, [this] { presetsComponent.open(); });
    const SettingsPanelFrame::EntryParts add { palette, nullptr, state, *this };

    auto& p = processor;
    add.label (tempoSyncLabel, Catalogue::tempoSynced (wording).label, pages[0]);
    add.toggle (tempoSyncToggle, "Free-running loops", [&p] { Catalogue::toggleTempoSync (p); }, pages[0]);
    add.help (tempoSyncHelp, Catalogue::tempoSynced (wording).help, pages[0]);
    add.label (macroModeLabel, Catalogue::macroMode (wording).label, pages[0]);
    add.toggle (macroModeToggle, "Enabled", [&p] { Catalogue::toggleMacroMode (p); }, pages[0]);
    add.help (macroModeHelp, Catalogue::macroMode (wording).help, pages[0]);

    add.label (liveModeLabel, Catalogue::liveMode (wording).label, pages[2]);
    add.toggle (liveModeToggle, "Disabled", [&p] { p.toggleLiveMode(); }, pages[2]);
    add.help (liveModeHelp, Catalogue::liveMode (wording).help, pages[2]);

    add.label (transportLabel, Catalogue::transportControl (wording).label, pages[0]);
    add.toggle (transportToggle, "Pause loops", [&p] { p.toggleTransportControl(); }, pages[0]);
    add.help (transportHelp, Catalogue::transportControl (wording).help, pages[0]);

    add.label (crossfadeLabel, Catalogue::crossfadeWindow (wording).label, pages[1]);
    crossfadeAttachment = add.knob (crossfadeKnob, secondsLook, ParameterIds::crossfadeWindow, pages[1]);
    add.help (crossfadeHelp, Catalogue::crossfadeWindow (wording).help, pages[1]);
    add.label (randomSkipLabel, Catalogue::randomSkipPercentage (wording).label, pages[1]);
    randomSkipAttachment = add.knob (randomSkipKnob, percentageLook, ParameterIds::randomSkipPercentage, pages[1]);
    add.help (randomSkipHelp, Catalogue::randomSkipPercentage (wording).help, pages[1]);
    add.label (fadeLengthLabel, Catalogue::fadeTimeMode (wording).label, pages[1]);
    fadeSecondsAttachment = add.knob (fadeSecondsKnob, secondsLook, ParameterIds::fadeTimeSeconds, pages[1]);
    fadeSecondsKnob.setVisible (false);
    fadePercentageAttachment = add.knob (fadePercentageKnob, percentageLook, ParameterIds::fadeTimePercentage, pages[1]);
    add.label (timeUnitsLabel, Catalogue::timeUnitsLabel, pages[1]);
    add.help (fadeTimeHelp, Catalogue::fadeTimeMode (wording).help, pages[1]);
    add.toggle (fadeTimeModeToggle, "Percentage of loop length", [&p] { p.toggleFadeTimeMode(); }, pages[1]);
    Catalogue::applyLook (fadeTimeModeToggle, false, palette);
    add.label (highpassLabel, Catalogue::highpassFrequency (wording).label, pages[1]);
    highpassAttachment = add.knob (highpassKnob, frequencyLook, ParameterIds::highpassFrequency, pages[1]);
    add.label (lowpassLabel, Catalogue::lowpassFrequency (wording).label, pages[1]);
    lowpassAttachment = add.knob (lowpassKnob, frequencyLook, ParameterIds::lowpassFrequency, pages[1]);

    add.label (quantizationLabel, Catalogue::quantization (wording).label, pages[2]);
    add.toggle (quantizationToggle, "None", [&p] { p.toggleQuantization(); }, pages[2]);
    add.help (quantizationHelp, Catalogue::quantization (wording).help, pages[2]);
    add.label (tooltipsLabel, Catalogue::tooltipsEnabled (wording).label, pages[2]);
    add.toggle (tooltipsToggle, processor.tooltipsEnabled ? "Enabled" : "Disabled", [this]
    {
        notice = Catalogue::switchTooltips (processor, fileManager) ? juce::String() : Catalogue::tooltipsNotSavedText;
        repaint();
    }, pages[2]);
    updateTooltipButtonState();

    manualLink.setButtonText ("Manual");
    manualLink.onClick = [] { DesktopServices::openAddress (Catalogue::manualAddress()); };
    manualLink.setJustificationType (juce::Justification::centred);
    manualLink.setColour (juce::HyperlinkButton::textColourId, palette.gold);
    manualLink.setTooltip ({});
    pages[2].addAndMakeVisible (manualLink);

    downloadButton.setLookAndFeel (&menuButtonLook);
    downloadButton.setButtonText ("Download update");
    downloadButton.onClick = [this] { startDownload(); };
    addChildComponent (downloadButton);

    // Escape reaches the panel through the keyboard focus, which the owner's toFront (true) gives it.
    setWantsKeyboardFocus (true);
}

OverflowMenu::~OverflowMenu()
{
    for (auto* styled : std::initializer_list<juce::Component*> { &presetsButton, &downloadButton, &crossfadeKnob, &randomSkipKnob,
                                                                   &fadeSecondsKnob, &fadePercentageKnob, &highpassKnob, &lowpassKnob })
        styled->setLookAndFeel (nullptr);
}

void OverflowMenu::startDownload()
{
    downloadButton.setEnabled (false);
    juce::Component::SafePointer<OverflowMenu> self (this);
    // A dismissed chooser leaves no download behind, so the button may be pressed again. A refused
    // start (another window's download runs) leaves the button to the next paint.
    processor.startDownloadingUpdate ([self]
    {
        if (self != nullptr)
            self->downloadButton.setEnabled (true);
    });
}

void OverflowMenu::openDownloadFolder()
{
    const auto folder = juce::File::isAbsolutePath (processor.downloadFolder) ? juce::File (processor.downloadFolder) : juce::File();
    if (folder.isDirectory())
        DesktopServices::openWithDefaultHandler (folder);
}

SettingsPanelFrame::Parts OverflowMenu::frameParts()
{
    return { *this, headingLabel, previousPageButton, nextPageButton, previousArrowImage, nextArrowImage,
             pages.data(), (int) pages.size(), currentPage, presetsButton, menuButtonLook, palette };
}

void OverflowMenu::setPage (int page)
{
    SettingsPanelFrame::showPage (frameParts(), page);
}

void OverflowMenu::updateTooltipButtonState()
{
    Catalogue::refreshTooltipToggle (processor, tooltipsToggle);
}

void OverflowMenu::mouseDown (const juce::MouseEvent& event)
{
    if (SettingsPanelFrame::pressClosesPanel (event, dimensions))
        setVisible (false);
}

bool OverflowMenu::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown()))
    {
        setVisible (false);
        return true;
    }
    return false;
}

void OverflowMenu::paint (juce::Graphics& g)
{
    SettingsPanelFrame::paintFrame (g, dimensions, palette, processor, notice);

    Catalogue::refreshToggles (processor,
                               { &tempoSyncToggle, &macroModeToggle, &transportToggle, &liveModeToggle, &fadeTimeModeToggle,
                                 &quantizationToggle, nullptr, &fadeSecondsKnob, &fadePercentageKnob },
                               wording);
    updateTooltipButtonState();

    const auto countdown = downloadAnimationCountdown--;
    if (countdown <= 1)
    {
        if (processor.downloadStatus.load() == 1)
        {
            const auto text = downloadButton.getButtonText();
            downloadButton.setButtonText (text == "Downloading." ? "Downloading.." : text == "Downloading.." ? "Downloading..." : "Downloading.");
        }
        downloadAnimationCountdown = downloadAnimationPeriod / 2;
    }

    if (! downloadButton.isVisible() && processor.updateAvailable.load())
    {
        downloadButton.setVisible (true);
        headingLabel.setText ("Controls", juce::dontSendNotification);
        resized();
    }

    const auto status = processor.downloadStatus.load();
    if (status == 3 && downloadButton.getButtonText() != "Failed! Retry?")
    {
        downloadButton.setButtonText ("Failed! Retry?");
        downloadButton.onClick = [this] { startDownload(); };
    }
    else if (status == 2 && downloadButton.getButtonText() != "Done! Open folder")
    {
        downloadButton.setButtonText ("Done! Open folder");
        downloadButton.onClick = [this] { openDownloadFolder(); };
    }

    // Taken from the processor, so every window (one opened during a download too) agrees: the
    // button is usable exactly when no download is queued or runs and no folder chooser is open.
    downloadButton.setEnabled (! processor.isDownloadBusy());
}

void OverflowMenu::resized()
{
    const auto& d = dimensions;
    const auto u = d.panelPadding;
    const auto w = d.panelContentWidth;
    const auto x0 = d.panelWidth + u;

    headingLabel.setFont (juce::Font ((float) d.headingHeight));
    headingLabel.setBounds (x0, u, downloadButton.isVisible() ? w / 2 : w, d.headingHeight);
    downloadButton.setBounds (x0 + (int) (0.35 * w), u - 4, (int) (0.65 * w), d.headingHeight);
    for (auto& page : pages)
        page.setBounds (x0, u + (int) (1.5 * u), w, (int) (0.75 * d.height));
    const auto arrowY = d.height - d.bottomBarHeight + (d.bottomBarHeight - d.pageButtonHeight) / 2;
    previousPageButton.setBounds (x0, arrowY, w / 2, d.pageButtonHeight);
    nextPageButton.setBounds (x0 + w / 2, arrowY, w / 2, d.pageButtonHeight);

    const auto label = [&] (juce::Label& l, int y)
    {
        l.setFont (juce::Font ((float) d.textHeight));
        l.setBounds (0, y, w / 2, u);
    };
    const auto help = [&] (juce::Label& l, int y, int height)
    {
        l.setFont (juce::Font ((float) d.smallTextHeight));
        l.setBounds (0, y, w, height);
    };
    const auto narrowToggle = [&] (juce::Component& c, int y) { c.setBounds (w / 2 + 8, y, w / 2 - 8, u); };
    const auto wideToggle = [&] (juce::Component& c, int y) { c.setBounds (w / 2, y, w / 2, u); };
    const auto knob = [&] (juce::Component& c, int y) { c.setBounds (w / 2, y, w / 2, u); };

    presetsButton.setBounds (0, 0, w, d.headingHeight);
    label (tempoSyncLabel, 48);
    narrowToggle (tempoSyncToggle, 48);
    help (tempoSyncHelp, 88, 2 * u);
    label (macroModeLabel, 152);
    narrowToggle (macroModeToggle, 152);
    help (macroModeHelp, 192, 2 * u);
    label (transportLabel, 280);
    narrowToggle (transportToggle, 280);
    help (transportHelp, 320, 2 * u);

    label (randomSkipLabel, 0);
    knob (randomSkipKnob, 0);
    help (randomSkipHelp, 40, (int) (1.75 * u));
    label (crossfadeLabel, 96);
    knob (crossfadeKnob, 96);
    help (crossfadeHelp, 136, 3 * u);
    label (fadeLengthLabel, 216);
    knob (fadeSecondsKnob, 216);
    knob (fadePercentageKnob, 216);
    label (timeUnitsLabel, 256);
    wideToggle (fadeTimeModeToggle, 256);
    help (fadeTimeHelp, 296, 2 * u);
    label (highpassLabel, 352);
    knob (highpassKnob, 352);
    label (lowpassLabel, 392);
    knob (lowpassKnob, 392);

    label (liveModeLabel, 0);
    narrowToggle (liveModeToggle, 0);
    help (liveModeHelp, 40, 2 * u);
    label (quantizationLabel, 104);
    wideToggle (quantizationToggle, 104);
    help (quantizationHelp, 144, 2 * u);
    label (tooltipsLabel, 200);
    wideToggle (tooltipsToggle, 200);
    manualLink.setBounds (0, 264, w, d.headingHeight);
    manualLink.setFont (d.subheadingFont, false, juce::Justification::horizontallyCentred);
}
