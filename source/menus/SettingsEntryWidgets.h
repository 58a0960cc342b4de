#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "SettingsCatalogue.h"
#include "SettingsPanelFrame.h"
#include "editor/StandardButton.h"
#include "editor/StandardKnob.h"

// The parts of the catalogue's entries, which both settings panels own alike; a panel adds its own
// parts beside them.
struct SettingsEntryWidgets
{
    using Attachment = SettingsPanelFrame::EntryWidgets::Attachment;

    juce::Label tempoSyncLabel, tempoSyncHelp;
    StandardButton tempoSyncToggle;
    juce::Label macroModeLabel, macroModeHelp;
    StandardButton macroModeToggle;
    juce::Label transportLabel, transportHelp;
    StandardButton transportToggle;
    juce::Label liveModeLabel, liveModeHelp;
    StandardButton liveModeToggle;

    juce::Label crossfadeLabel, crossfadeHelp;
    StandardKnob crossfadeKnob;
    std::unique_ptr<Attachment> crossfadeAttachment;
    juce::Label randomSkipLabel, randomSkipHelp;
    StandardKnob randomSkipKnob;
    std::unique_ptr<Attachment> randomSkipAttachment;

    juce::Label fadeLengthLabel;
    StandardKnob fadeSecondsKnob;
    std::unique_ptr<Attachment> fadeSecondsAttachment;
    StandardKnob fadePercentageKnob;
    std::unique_ptr<Attachment> fadePercentageAttachment;
    juce::Label fadeTimeHelp;
    StandardButton fadeTimeModeToggle;
    juce::Label highpassLabel;
    StandardKnob highpassKnob;
    std::unique_ptr<Attachment> highpassAttachment;
    juce::Label lowpassLabel;
    StandardKnob lowpassKnob;
    std::unique_ptr<Attachment> lowpassAttachment;

    juce::Label quantizationLabel, quantizationHelp;
    StandardButton quantizationToggle;
    juce::Label tooltipsLabel;
    StandardButton tooltipsToggle;

    // One entry's parts; the units label before the fade toggle is left to the panel that has one.
    SettingsPanelFrame::EntryWidgets widgetsFor (SettingsCatalogue::Entry entry);

    // Takes every toggle and knob off the look it was given, so the panel's looks may go first.
    void detachLooks();
};
