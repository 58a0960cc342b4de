#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/ColourPalette.h"

class CairnV1AudioProcessor;
class FileManager;
class StandardKnob;

// What both settings panels offer: the texts of every entry, the rules by which a toggle's text and
// look follow the processor at each paint, and what a click runs. The panels only place the parts.
namespace SettingsCatalogue
{
enum class Wording { large, compact };

struct EntryTexts
{
    juce::String label, help;
};

// Labels and help texts in the wording of the panel that shows them.
EntryTexts tempoSynced (Wording);
EntryTexts macroMode (Wording);
EntryTexts transportControl (Wording);
EntryTexts randomSkipPercentage (Wording);
EntryTexts crossfadeWindow (Wording);
EntryTexts fadeTimeMode (Wording);
EntryTexts highpassFrequency (Wording);
EntryTexts lowpassFrequency (Wording);
EntryTexts liveMode (Wording);
EntryTexts quantization (Wording);
EntryTexts tooltipsEnabled (Wording);

inline const juce::String fadeLengthLabel { "Fade length" };
inline const juce::String timeUnitsLabel { "Time units" };
inline const juce::String presetsText { "Presets" };
inline const juce::String headingText { "Additional Controls" };
juce::String versionText();
juce::URL manualAddress();

// The toggles a panel refreshes at paint, and the two fade sliders of which one is shown.
struct Toggles
{
    juce::Button* tempoSynced = nullptr;
    juce::Button* macroMode = nullptr;
    juce::Button* transportControl = nullptr;
    juce::Button* liveMode = nullptr;
    juce::Button* fadeTimeMode = nullptr;
    juce::Button* quantization = nullptr;
    juce::Button* tooltipsEnabled = nullptr;
    juce::Component* fadeSecondsKnob = nullptr;
    juce::Component* fadePercentageKnob = nullptr;
};

// The on look (cream plate, dark teal text) or the off look (the reverse).
void applyLook (juce::Button& toggle, bool on, const ColourPalette& palette = {});
// Sets a text only when it differs, so an unchanged toggle is not repainted.
void setTextIfChanged (juce::Button& toggle, const juce::String& text);

// The current choice name of a choice parameter, or "" when its index lies outside the list.
juce::String choiceName (CairnV1AudioProcessor& processor, const juce::String& parameterId);

// Brings every toggle's text and look up to date, in the fixed order.
void refreshToggles (CairnV1AudioProcessor& processor, const Toggles& toggles, Wording wording);
void refreshTooltipToggle (CairnV1AudioProcessor& processor, juce::Button& toggle);

// Click actions.
void toggleTempoSync (CairnV1AudioProcessor& processor);
void toggleMacroMode (CairnV1AudioProcessor& processor);
// Stores the negated flag and flips it when a configuration was obtained; false when the file
// could not be written, so the panel can say that the setting was not saved.
bool switchTooltips (CairnV1AudioProcessor& processor, const FileManager& files);
inline const juce::String tooltipsNotSavedText { "The tooltip setting could not be saved." };

// "Connected to Vantor" while a peer is linked, else the instance id as six hex digits.
juce::String linkStatusLine (CairnV1AudioProcessor& processor);

// The slider set-up both panels share; the attachment is made after the look is set.
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    setUpSlider (StandardKnob& knob, juce::LookAndFeel& look, juce::AudioProcessorValueTreeState& state,
                 const juce::String& parameterId, juce::Component& popupParent);
} // namespace SettingsCatalogue
