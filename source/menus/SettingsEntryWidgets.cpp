/*
 * Links each settings entry to the widgets that show it, so a panel can build all entries in one
 * loop over the catalogue, and takes the looks off those widgets before they go.
 */
#include "SettingsEntryWidgets.h"

// The returned pointers refer to members of this object, so it must outlive them. They are matched
// by position, so a missing help text or toggle needs an explicit nullptr to keep the later ones
// in place.
SettingsPanelFrame::EntryWidgets SettingsEntryWidgets::widgetsFor (SettingsCatalogue::Entry entry)
{
    using E = SettingsCatalogue::Entry;
    switch (entry)
    {
        case E::tempoSynced: return { &tempoSyncLabel, &tempoSyncHelp, &tempoSyncToggle };
        case E::macroMode: return { &macroModeLabel, &macroModeHelp, &macroModeToggle };
        case E::transportControl: return { &transportLabel, &transportHelp, &transportToggle };
        case E::liveMode: return { &liveModeLabel, &liveModeHelp, &liveModeToggle };
        case E::crossfadeWindow: return { &crossfadeLabel, &crossfadeHelp, nullptr, &crossfadeKnob, &crossfadeAttachment };
        case E::randomSkipPercentage: return { &randomSkipLabel, &randomSkipHelp, nullptr, &randomSkipKnob, &randomSkipAttachment };
        case E::fadeTimeMode:
            // The only entry with two knobs: the seconds pair comes first, then the percentage
            // pair.
            return { &fadeLengthLabel, &fadeTimeHelp, &fadeTimeModeToggle, &fadeSecondsKnob, &fadeSecondsAttachment,
                     &fadePercentageKnob, &fadePercentageAttachment };
        case E::highpassFrequency: return { &highpassLabel, nullptr, nullptr, &highpassKnob, &highpassAttachment };
        case E::lowpassFrequency: return { &lowpassLabel, nullptr, nullptr, &lowpassKnob, &lowpassAttachment };
        case E::quantization: return { &quantizationLabel, &quantizationHelp, &quantizationToggle };
        case E::tooltipsEnabled: return { &tooltipsLabel, nullptr, &tooltipsToggle };
    }
    return {};
}

void SettingsEntryWidgets::detachLooks()
{
    // Must run before the looks are destroyed, or a widget would still refer to one. A new toggle
    // or knob has to be added to this list too.
    for (auto* styled : std::initializer_list<juce::Component*> {
             &tempoSyncToggle, &macroModeToggle, &transportToggle, &liveModeToggle, &fadeTimeModeToggle, &quantizationToggle,
             &tooltipsToggle, &crossfadeKnob, &randomSkipKnob, &fadeSecondsKnob, &fadePercentageKnob, &highpassKnob, &lowpassKnob })
        styled->setLookAndFeel (nullptr);
}
