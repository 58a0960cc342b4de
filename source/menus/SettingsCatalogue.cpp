/*
 * Holds what the two settings panels share: a table that places each entry, its texts in a large
 * and a compact wording, and free functions that read or change the processor. A panel builds its
 * parts from the table, the texts and the toggle actions, then calls refreshToggles at paint. A
 * click changes the processor alone; the next refresh reads the new value back and turns it into
 * text and colours. No function here keeps state between calls, so what a toggle shows comes from
 * the processor.
 */
#include "SettingsCatalogue.h"

#include "editor/StandardKnob.h"
#include "processor/PluginProcessor.h"
#include "sequencer/TandemCommon.h"

namespace SettingsCatalogue
{
namespace
{
// Both wordings are built on each call before one is chosen, and whatever is not large gets the
// compact one.
EntryTexts pick (Wording wording, EntryTexts large, EntryTexts compact)
{
    return wording == Wording::large ? large : compact;
}

// The id must belong to an existing parameter, because the pointer to its raw value is used
// without a check. The value is a float, so on and off are split at one half: 0.0 is off, 1.0 is
// on.
bool isOn (CairnV1AudioProcessor& processor, const char* parameterId)
{
    return processor.parameterState.getRawParameterValue (parameterId)->load() >= 0.5f;
}

// The first label that matches the choice name, ignoring case; -1 when none does.
int matchChoice (const juce::String& name, std::initializer_list<const juce::String*> labels)
{
    // The result is a position in the list passed in, not the parameter's own index, so callers
    // must list the labels in the order of the texts they pick from. With labels A, B, C the name
    // "b" gives 1; of two equal labels the first wins.
    int index = 0;
    for (const auto* label : labels)
    {
        if (name.equalsIgnoreCase (*label))
            return index;
        ++index;
    }
    return -1;
}
} // namespace

// Large-panel places first, then compact-panel places: { page, label top, help height }.
const std::array<EntryRow, 11> entries { {
    { Entry::tempoSynced, Control::toggle, nullptr, KnobLook::seconds, { 0, 48, 64 }, { 0, 48, 48 }, false },
    { Entry::macroMode, Control::toggle, nullptr, KnobLook::seconds, { 0, 152, 64 }, { 0, 232, 64 }, false },
    { Entry::transportControl, Control::toggle, nullptr, KnobLook::seconds, { 0, 280, 64 }, { 1, 200, 64 }, false },
    { Entry::liveMode, Control::toggle, nullptr, KnobLook::seconds, { 2, 0, 64 }, { 1, 0, 64 }, false },
    { Entry::crossfadeWindow, Control::knob, ParameterIds::crossfadeWindow, KnobLook::seconds, { 1, 96, 96 }, { 2, 200, 96 }, false },
    { Entry::randomSkipPercentage, Control::knob, ParameterIds::randomSkipPercentage, KnobLook::percentage, { 1, 0, 56 }, { 2, 0, 64 }, false },
    { Entry::fadeTimeMode, Control::fadePair, nullptr, KnobLook::seconds, { 1, 216, 64 }, { 3, 0, 64 }, true },
    { Entry::highpassFrequency, Control::knob, ParameterIds::highpassFrequency, KnobLook::frequency, { 1, 352, 0 }, { 3, 184, 0 }, false },
    { Entry::lowpassFrequency, Control::knob, ParameterIds::lowpassFrequency, KnobLook::frequency, { 1, 392, 0 }, { 3, 304, 0 }, false },
    { Entry::quantization, Control::toggle, nullptr, KnobLook::seconds, { 2, 104, 64 }, { 4, 0, 64 }, true },
    { Entry::tooltipsEnabled, Control::toggle, nullptr, KnobLook::seconds, { 2, 200, 0 }, { 4, 200, 0 }, true },
} };

// The help texts carry their own line breaks. The entries with no help here (both filters and the
// tooltips switch) are those with help height 0 in the table, so a change to one side needs the
// same change to the other.
EntryTexts texts (Entry entry, Wording w)
{
    switch (entry)
    {
        case Entry::tempoSynced:
            return pick (w, { "Beat syncing", "Loopers can be free-running or synced to\ntempo." },
                         { "Beat syncing", "Loopers can be free-running or synced." });
        case Entry::macroMode:
            return pick (w, { "Macro-looper mode", "In macro-looper mode, loops can be up to\n60 seconds long. Warning: existing loops will\nbe destroyed when switching between modes." },
                         { "Macro-looper mode", "In macro-looper mode, loops can be\nup to 60 seconds long." });
        case Entry::transportControl:
            return { "Auto-stop loopers", "Loopers will be automatically stopped\nwhen DAW transport stops." };
        case Entry::liveMode:
            return pick (w, { "Performance mode", "Enables a button-based UI for a focus on\nperformance." },
                         { "Performance mode", "Enables a button-based UI for a focus\non live performance." });
        case Entry::crossfadeWindow:
            return { "Crossfade length", "Length of the crossfade that occurs at\nthe start and end of each loop. This will\nonly affect new loops." };
        case Entry::randomSkipPercentage:
            return { "Random skip", "The chance that each looper skips over\nthe current loop." };
        case Entry::fadeTimeMode:
            return { fadeLengthLabel, "Length of the fade in and out for loops\nentering or exiting." };
        case Entry::highpassFrequency:
            return pick (w, { "High-pass (wet)", {} }, { "High-pass (wet only)", {} });
        case Entry::lowpassFrequency:
            return pick (w, { "Low-pass (wet)", {} }, { "Low-pass (wet only)", {} });
        case Entry::quantization:
            return pick (w, { "Pitch quantization", "Pitch options can be restricted for simpler\nmodulation and control." },
                         { "Pitch quantization", "Pitch options can be restricted for\nsimpler modulation and control." });
        case Entry::tooltipsEnabled:
            return { "Tooltips", {} };
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a newly added entry. This return covers only values outside the enumeration.
    return {};
}

// Needs no processor, so the text is a fixed starting value and may differ from the current state
// until refreshToggles has run. Only the fade toggle depends on the wording: its compact text also
// carries the "Time units" heading, on a line of its own.
juce::String firstToggleText (Entry entry, Wording w)
{
    switch (entry)
    {
        case Entry::tempoSynced: return "Free-running loops";
        case Entry::macroMode: return "Enabled";
        case Entry::transportControl: return "Pause loops";
        case Entry::liveMode: return "Disabled";
        case Entry::fadeTimeMode: return w == Wording::large ? "Percentage of loop length" : "Time units:\n% of loop";
        case Entry::quantization: return "None";
        case Entry::crossfadeWindow:
        case Entry::randomSkipPercentage:
        case Entry::highpassFrequency:
        case Entry::lowpassFrequency:
        case Entry::tooltipsEnabled: break; // a knob, or a toggle whose text the flag gives at once
    }
    return {};
}

std::function<void()> toggleAction (Entry entry, CairnV1AudioProcessor& processor)
{
    // The lambdas below hold a reference to the processor itself, not to this local name, so they
    // stay valid after the return for as long as the processor lives. A button that keeps such a
    // callback must not fire it after the processor is gone.
    auto& p = processor;
    switch (entry)
    {
        // Tempo sync and macro mode go through the functions of this namespace, which also raise
        // the length controls flag; calling the processor directly would leave that flag unset.
        case Entry::tempoSynced: return [&p] { toggleTempoSync (p); };
        case Entry::macroMode: return [&p] { toggleMacroMode (p); };
        case Entry::transportControl: return [&p] { p.toggleTransportControl(); };
        case Entry::liveMode: return [&p] { p.toggleLiveMode(); };
        case Entry::fadeTimeMode: return [&p] { p.toggleFadeTimeMode(); };
        case Entry::quantization: return [&p] { p.toggleQuantization(); };
        case Entry::crossfadeWindow:
        case Entry::randomSkipPercentage:
        case Entry::highpassFrequency:
        case Entry::lowpassFrequency:
        case Entry::tooltipsEnabled: break;
    }
    return {};
}

juce::String versionText()
{
    // The two literals are joined at compile time, which works only while the macro expands to a
    // string literal.
    return "v" JucePlugin_VersionString;
}

juce::URL manualAddress()
{
    return juce::URL (TESSARY_MANUAL_URL);
}

void applyLook (juce::Button& toggle, bool on, const ColourPalette& palette)
{
    // Both looks are set through the colour ids of an untoggled button, so the button's own toggle
    // state must stay off for them to show. The on look is made by swapping the two palette
    // colours.
    const auto plate = on ? palette.cream : palette.darkTeal;
    const auto text = on ? palette.darkTeal : palette.cream;
    // Colours are compared first because this runs during paint, where a needless colour change
    // could ask for yet another repaint.
    if (toggle.findColour (juce::TextButton::buttonColourId) != plate)
        toggle.setColour (juce::TextButton::buttonColourId, plate);
    if (toggle.findColour (juce::TextButton::textColourOffId) != text)
        toggle.setColour (juce::TextButton::textColourOffId, text);
}

void setTextIfChanged (juce::Button& toggle, const juce::String& text)
{
    if (toggle.getButtonText() != text)
        toggle.setButtonText (text);
}

juce::String choiceName (CairnV1AudioProcessor& processor, const juce::String& parameterId)
{
    // The cast gives null both for an unknown id and for a parameter of another type, so the raw
    // value below is read only for a real choice parameter.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameterState.getParameter (parameterId));
    if (choice == nullptr)
        return {};
    // The raw value of a choice parameter is its index as a float, not a 0 to 1 proportion. With
    // three choices, 2.0 gives the third name, while 3.0 fails the range check and gives an empty
    // string.
    const auto index = juce::roundToInt (processor.parameterState.getRawParameterValue (parameterId)->load());
    return juce::isPositiveAndBelow (index, choice->choices.size()) ? choice->choices[index] : juce::String();
}

void refreshTooltipToggle (CairnV1AudioProcessor& processor, juce::Button& toggle)
{
    // This flag is a member of the processor, not a parameter, so it is read directly. Loading it
    // once keeps text and look in agreement even if it changes in between.
    const auto on = processor.tooltipsEnabled.load();
    setTextIfChanged (toggle, on ? "Enabled" : "Disabled");
    applyLook (toggle, on);
}

// A null pointer in the set means that the panel lacks that part, and it is skipped. Texts and
// colours are written only when they differ, which makes the call cheap enough for every paint.
void refreshToggles (CairnV1AudioProcessor& processor, const Toggles& t, Wording wording)
{
    const auto setBool = [&] (juce::Button* toggle, bool on, const char* onText, const char* offText)
    {
        if (toggle == nullptr)
            return;
        setTextIfChanged (*toggle, on ? onText : offText);
        applyLook (*toggle, on);
    };

    setBool (t.tempoSynced, isOn (processor, ParameterIds::tempoSynced), "Tempo-synced loops", "Free-running loops");
    setBool (t.macroMode, isOn (processor, ParameterIds::macroMode), "Enabled", "Disabled");

    if (t.transportControl != nullptr)
    {
        // These texts run parallel to the label list below: a match at position 1, the pause
        // label, shows "Pause loops". Reordering one list without the other would show the wrong
        // action.
        static const char* texts[] = { "Do nothing", "Pause loops", "Pause and restart loops", "Stop and destroy loops" };
        const auto index = matchChoice (choiceName (processor, ParameterIds::transportControl),
                                        { &processor.noTransportLabel, &processor.pauseTransportLabel,
                                          &processor.restartTransportLabel, &processor.stopTransportLabel });
        // When no label matches, text and look stay as they were. Position 0, "Do nothing", is the
        // only one with the off look.
        if (index >= 0)
        {
            setTextIfChanged (*t.transportControl, texts[index]);
            applyLook (*t.transportControl, index != 0);
        }
    }

    setBool (t.liveMode, isOn (processor, ParameterIds::liveMode), "Enabled", "Disabled");

    if (t.fadeTimeMode != nullptr)
    {
        // The toggle keeps the off look it was built with: only its text follows the mode.
        const auto seconds = choiceName (processor, ParameterIds::fadeTimeMode) == processor.secondsLabel;
        const auto large = wording == Wording::large;
        setTextIfChanged (*t.fadeTimeMode, seconds ? (large ? "Seconds" : "Time units:\nSeconds")
                                                   : (large ? "Percentage of loop length" : "Time units:\n% of loop"));
        // The two knobs share one place, so they get opposite visibility from the same flag. A
        // mode name other than the seconds label counts as percentage, an empty name included.
        if (t.fadeSecondsKnob != nullptr)
            t.fadeSecondsKnob->setVisible (seconds);
        if (t.fadePercentageKnob != nullptr)
            t.fadePercentageKnob->setVisible (! seconds);
    }

    if (t.quantization != nullptr)
    {
        const auto index = matchChoice (choiceName (processor, ParameterIds::quantization),
                                        { &processor.quantizeNoneLabel, &processor.quantizeOctavesLabel,
                                          &processor.quantizeOctavesFifthsLabel });
        if (index >= 0)
        {
            // The text comes from the processor's label rather than from the matched name, so its
            // letter case is the label's even where the match ignored case.
            setTextIfChanged (*t.quantization, index == 0 ? processor.quantizeNoneLabel
                                               : index == 1 ? processor.quantizeOctavesLabel
                                                            : processor.quantizeOctavesFifthsLabel);
            applyLook (*t.quantization, index != 0);
        }
    }

    if (t.tooltipsEnabled != nullptr)
        refreshTooltipToggle (processor, *t.tooltipsEnabled);
}

void toggleTempoSync (CairnV1AudioProcessor& processor)
{
    processor.toggleTempoSync();
    // Raised after the toggle call has returned, so that the flag does not announce a change still
    // to be made.
    processor.lengthControlsChanged = true;
}

void toggleMacroMode (CairnV1AudioProcessor& processor)
{
    processor.toggleMacroMode();
    processor.lengthControlsChanged = true;
}

bool switchTooltips (CairnV1AudioProcessor& processor, const FileManager& files)
{
    const auto wanted = ! processor.tooltipsEnabled.load();
    // Two separate results come back: the return value tells whether there was a configuration to
    // store into, and this flag whether the file was written.
    auto written = false;
    if (! files.storeTooltipSetting (wanted, &written))
        return true; // no configuration at all: nothing changes, as before
    // The flag flips even when writing failed, so the user's choice holds in the running
    // processor, while the false result lets the panel report that it was not saved.
    processor.tooltipsEnabled = wanted;
    return written;
}

juce::String linkStatusLine (CairnV1AudioProcessor& processor)
{
    // Asked afresh on each call, so a panel has to call again to show that a peer has come or
    // gone.
    if (processor.communicationManager.isPeerConnected())
        return "Connected to Vantor";
    return TandemCommon::toHexString (processor.instanceId.load());
}

// The caller owns the returned attachment and must destroy it before the knob, since it stays
// registered with the slider. The knob does not own its look either: the look must outlive it or
// be detached first.
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    setUpSlider (StandardKnob& knob, juce::LookAndFeel& look, juce::AudioProcessorValueTreeState& state,
                 const juce::String& parameterId, juce::Component& popupParent)
{
    knob.setLookAndFeel (&look);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Both flags are false, so no value bubble appears on drag or on hover.
    knob.setPopupDisplayEnabled (false, false, &popupParent, 2000);
    if (parameterId == ParameterIds::randomSkipPercentage)
        knob.setTextValueSuffix ("%");
    // Creating the attachment gives the knob the parameter's range and current value, which is why
    // no range is set here. From then on changes travel both ways.
    auto attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, knob);
    // Keeps the id on the component itself, so code that holds only the knob can tell which
    // parameter it controls.
    knob.getProperties().set ("paramId", parameterId);
    return attachment;
}
} // namespace SettingsCatalogue
