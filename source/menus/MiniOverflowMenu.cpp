#include "MiniOverflowMenu.h"

#include "PresetsComponent.h"
#include "SettingsCatalogue.h"
#include "SettingsPanelFrame.h"
#include "processor/PluginProcessor.h"

namespace Catalogue = SettingsCatalogue;

namespace
{
constexpr auto wording = Catalogue::Wording::compact;
}

MiniOverflowMenu::MiniOverflowMenu (CairnV1AudioProcessor& owner, juce::AudioProcessorValueTreeState& state, PresetsComponent& presets)
    : processor (owner), parameterState (state), presetsComponent (presets)
{
    SettingsPanelFrame::setUp (frameParts(), [this] (int page) { setPage (page); }, [this] { presetsComponent.open(); });
    const SettingsPanelFrame::EntryParts add { palette, &toggleLook, state, *this };

    for (auto* look : { &secondsLook.contentTextHeight, &percentageLook.contentTextHeight, &frequencyLook.contentTextHeight })
        *look = (float) dimensions.textHeight;

    auto& p = processor;
    add.label (tempoSyncLabel, Catalogue::tempoSynced (wording).label, pages[0]);
    add.help (tempoSyncHelp, Catalogue::tempoSynced (wording).help, pages[0]);
    add.toggle (tempoSyncToggle, "Free-running loops", [&p] { Catalogue::toggleTempoSync (p); }, pages[0]);
    add.label (macroModeLabel, Catalogue::macroMode (wording).label, pages[0]);
    add.help (macroModeHelp, Catalogue::macroMode (wording).help, pages[0]);
    add.toggle (macroModeToggle, "Enabled", [&p] { Catalogue::toggleMacroMode (p); }, pages[0]);

    add.label (transportLabel, Catalogue::transportControl (wording).label, pages[1]);
    add.help (transportHelp, Catalogue::transportControl (wording).help, pages[1]);
    add.toggle (transportToggle, "Pause loops", [&p] { p.toggleTransportControl(); }, pages[1]);
    add.label (liveModeLabel, Catalogue::liveMode (wording).label, pages[1]);
    add.help (liveModeHelp, Catalogue::liveMode (wording).help, pages[1]);
    add.toggle (liveModeToggle, "Disabled", [&p] { p.toggleLiveMode(); }, pages[1]);

    add.label (crossfadeLabel, Catalogue::crossfadeWindow (wording).label, pages[2]);
    add.help (crossfadeHelp, Catalogue::crossfadeWindow (wording).help, pages[2]);
    crossfadeAttachment = add.knob (crossfadeKnob, secondsLook, ParameterIds::crossfadeWindow, pages[2]);
    add.label (randomSkipLabel, Catalogue::randomSkipPercentage (wording).label, pages[2]);
    add.help (randomSkipHelp, Catalogue::randomSkipPercentage (wording).help, pages[2]);
    randomSkipAttachment = add.knob (randomSkipKnob, percentageLook, ParameterIds::randomSkipPercentage, pages[2]);

    add.label (fadeLengthLabel, Catalogue::fadeTimeMode (wording).label, pages[3]);
    fadeSecondsAttachment = add.knob (fadeSecondsKnob, secondsLook, ParameterIds::fadeTimeSeconds, pages[3]);
    fadeSecondsKnob.setVisible (false);
    fadePercentageAttachment = add.knob (fadePercentageKnob, percentageLook, ParameterIds::fadeTimePercentage, pages[3]);
    add.help (fadeTimeHelp, Catalogue::fadeTimeMode (wording).help, pages[3]);
    add.toggle (fadeTimeModeToggle, "Time units:\n% of loop", [&p] { p.toggleFadeTimeMode(); }, pages[3]);
    Catalogue::applyLook (fadeTimeModeToggle, false, palette);
    add.label (highpassLabel, Catalogue::highpassFrequency (wording).label, pages[3]);
    highpassAttachment = add.knob (highpassKnob, frequencyLook, ParameterIds::highpassFrequency, pages[3]);
    add.label (lowpassLabel, Catalogue::lowpassFrequency (wording).label, pages[3]);
    lowpassAttachment = add.knob (lowpassKnob, frequencyLook, ParameterIds::lowpassFrequency, pages[3]);

    add.label (quantizationLabel, Catalogue::quantization (wording).label, pages[4]);
    add.help (quantizationHelp, Catalogue::quantization (wording).help, pages[4]);
    add.toggle (quantizationToggle, "None", [&p] { p.toggleQuantization(); }, pages[4]);
    add.label (tooltipsLabel, Catalogue::tooltipsEnabled (wording).label, pages[4]);
    add.toggle (tooltipsToggle, {}, [this]
    {
        notice = Catalogue::switchTooltips (processor, fileManager) ? juce::String() : Catalogue::tooltipsNotSavedText;
        repaint();
    }, pages[4]);
    Catalogue::refreshTooltipToggle (processor, tooltipsToggle);
}

MiniOverflowMenu::~MiniOverflowMenu()
{
    for (auto* styled : std::initializer_list<juce::Component*> {
             &presetsButton, &tempoSyncToggle, &macroModeToggle, &transportToggle, &liveModeToggle, &fadeTimeModeToggle,
             &quantizationToggle, &tooltipsToggle, &crossfadeKnob, &randomSkipKnob, &fadeSecondsKnob, &fadePercentageKnob,
             &highpassKnob, &lowpassKnob })
        styled->setLookAndFeel (nullptr);
}

SettingsPanelFrame::Parts MiniOverflowMenu::frameParts()
{
    return { *this, headingLabel, previousPageButton, nextPageButton, previousArrowImage, nextArrowImage,
             pages.data(), numPages, currentPage, presetsButton, menuButtonLook, palette };
}

void MiniOverflowMenu::setPage (int page)
{
    SettingsPanelFrame::showPage (frameParts(), page);
}

void MiniOverflowMenu::mouseDown (const juce::MouseEvent& event)
{
    if (SettingsPanelFrame::pressClosesPanel (event, dimensions))
        setVisible (false);
}

void MiniOverflowMenu::paint (juce::Graphics& g)
{
    SettingsPanelFrame::paintFrame (g, dimensions, palette, processor, notice);

    Catalogue::refreshToggles (processor,
                               { &tempoSyncToggle, &macroModeToggle, &transportToggle, &liveModeToggle, &fadeTimeModeToggle,
                                 &quantizationToggle, &tooltipsToggle, &fadeSecondsKnob, &fadePercentageKnob },
                               wording);
}

void MiniOverflowMenu::resized()
{
    const auto& d = dimensions;
    const auto u = d.panelPadding;
    const auto w = d.panelContentWidth;
    const auto x0 = d.panelWidth + d.panelPadding;

    headingLabel.setFont (juce::Font ((float) d.titleHeight));
    headingLabel.setBounds (x0, u, w, d.titleHeight);
    for (auto& page : pages)
        page.setBounds (x0, u + (int) (1.75 * u), w, (int) (0.75 * d.height));
    const auto arrowY = d.height - d.bottomBarHeight + (d.bottomBarHeight - d.pageButtonHeight) / 2;
    previousPageButton.setBounds (x0, arrowY, w / 2, d.pageButtonHeight);
    nextPageButton.setBounds (x0 + w / 2, arrowY, w / 2, d.pageButtonHeight);

    const auto label = [&] (juce::Label& l, int y)
    {
        l.setFont (juce::Font ((float) d.headingHeight));
        l.setBounds (0, y, w, u);
    };
    const auto help = [&] (juce::Label& l, int y, int height)
    {
        l.setFont (juce::Font ((float) d.textHeight));
        l.setBounds (0, y, w, height);
    };
    const auto full = [&] (juce::Component& c, int y) { c.setBounds (0, y, w, 2 * u); };

    presetsButton.setBounds (0, 0, w, d.headingHeight);
    label (tempoSyncLabel, 48);
    help (tempoSyncHelp, 88, (int) (1.5 * u));
    full (tempoSyncToggle, 136);
    label (macroModeLabel, 232);
    help (macroModeHelp, 272, 2 * u);
    full (macroModeToggle, 336);

    label (liveModeLabel, 0);
    help (liveModeHelp, 40, 2 * u);
    full (liveModeToggle, 104);
    label (transportLabel, 200);
    help (transportHelp, 240, 2 * u);
    full (transportToggle, 304);

    label (randomSkipLabel, 0);
    help (randomSkipHelp, 40, 2 * u);
    full (randomSkipKnob, 104);
    label (crossfadeLabel, 200);
    help (crossfadeHelp, 240, 3 * u);
    full (crossfadeKnob, 336);

    label (fadeLengthLabel, 0);
    help (fadeTimeHelp, 40, 2 * u);
    fadeSecondsKnob.setBounds (0, 104, w / 2 - 2, 2 * u);
    fadePercentageKnob.setBounds (0, 104, w / 2 - 2, 2 * u);
    fadeTimeModeToggle.setBounds (w / 2 + 2, 104, w / 2 - 2, 2 * u);
    label (highpassLabel, 184);
    full (highpassKnob, 224);
    label (lowpassLabel, 304);
    full (lowpassKnob, 344);

    label (quantizationLabel, 0);
    help (quantizationHelp, 40, 2 * u);
    full (quantizationToggle, 104);
    label (tooltipsLabel, 200);
    full (tooltipsToggle, 240);
}
