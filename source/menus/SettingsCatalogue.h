#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/ColourPalette.h"

#include <array>
#include <functional>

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

// The eleven entries that both panels offer.
enum class Entry
{
    tempoSynced,
    macroMode,
    transportControl,
    liveMode,
    crossfadeWindow,
    randomSkipPercentage,
    fadeTimeMode,
    highpassFrequency,
    lowpassFrequency,
    quantization,
    tooltipsEnabled
};

// An entry's control: a toggle, one knob, or the fade pair (a seconds knob and a percentage knob in
// one place, of which paint shows one, and the toggle between their units).
enum class Control { toggle, knob, fadePair };
enum class KnobLook { seconds, percentage, frequency };

// Where an entry sits in one panel, in panel units: its page, the top of its label on that page and
// the height of its help text (0 for an entry without one). The panel places the other parts from
// these by its own rules.
struct Place
{
    int page, y, helpHeight;
};

struct EntryRow
{
    Entry entry;
    Control control;
    const char* parameterId; // the knob's; null for a toggle or the fade pair
    KnobLook look;
    Place large, compact;
    // In the large panel a toggle sits either beside its label or across the right half.
    bool wideToggle;
};

// Every entry, in the order both panels build them.
extern const std::array<EntryRow, 11> entries;

// Label and help text in the wording of the panel that shows them.
EntryTexts texts (Entry entry, Wording wording);
// The text a toggle is built with; the first paint replaces it by the state's text.
juce::String firstToggleText (Entry entry, Wording wording);
// What a press of the entry's toggle runs; empty for the tooltips switch, which its panel handles.
std::function<void()> toggleAction (Entry entry, CairnV1AudioProcessor& processor);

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
