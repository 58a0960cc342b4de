#include "SettingsCatalogue.h"

#include "editor/StandardKnob.h"
#include "processor/PluginProcessor.h"
#include "sequencer/TandemCommon.h"

namespace SettingsCatalogue
{
namespace
{
EntryTexts pick (Wording wording, EntryTexts large, EntryTexts compact)
{
    return wording == Wording::large ? large : compact;
}

bool isOn (CairnV1AudioProcessor& processor, const char* parameterId)
{
    return processor.parameterState.getRawParameterValue (parameterId)->load() >= 0.5f;
}

// The first label that matches the choice name, ignoring case; -1 when none does.
int matchChoice (const juce::String& name, std::initializer_list<const juce::String*> labels)
{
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

EntryTexts tempoSynced (Wording w)
{
    return pick (w, { "Beat syncing", "Loopers can be free-running or synced to\ntempo." },
                 { "Beat syncing", "Loopers can be free-running or synced." });
}

EntryTexts macroMode (Wording w)
{
    return pick (w, { "Macro-looper mode", "In macro-looper mode, loops can be up to\n60 seconds long. Warning: existing loops will\nbe destroyed when switching between modes." },
                 { "Macro-looper mode", "In macro-looper mode, loops can be\nup to 60 seconds long." });
}

EntryTexts transportControl (Wording)
{
    return { "Auto-stop loopers", "Loopers will be automatically stopped\nwhen DAW transport stops." };
}

EntryTexts randomSkipPercentage (Wording)
{
    return { "Random skip", "The chance that each looper skips over\nthe current loop." };
}

EntryTexts crossfadeWindow (Wording)
{
    return { "Crossfade length", "Length of the crossfade that occurs at\nthe start and end of each loop. This will\nonly affect new loops." };
}

EntryTexts fadeTimeMode (Wording)
{
    return { fadeLengthLabel, "Length of the fade in and out for loops\nentering or exiting." };
}

EntryTexts highpassFrequency (Wording w)
{
    return pick (w, { "High-pass (wet)", {} }, { "High-pass (wet only)", {} });
}

EntryTexts lowpassFrequency (Wording w)
{
    return pick (w, { "Low-pass (wet)", {} }, { "Low-pass (wet only)", {} });
}

EntryTexts liveMode (Wording w)
{
    return pick (w, { "Performance mode", "Enables a button-based UI for a focus on\nperformance." },
                 { "Performance mode", "Enables a button-based UI for a focus\non live performance." });
}

EntryTexts quantization (Wording w)
{
    return pick (w, { "Pitch quantization", "Pitch options can be restricted for simpler\nmodulation and control." },
                 { "Pitch quantization", "Pitch options can be restricted for\nsimpler modulation and control." });
}

EntryTexts tooltipsEnabled (Wording)
{
    return { "Tooltips", {} };
}

juce::String versionText()
{
    return "v" JucePlugin_VersionString;
}

juce::URL manualAddress()
{
    return juce::URL (TESSARY_MANUAL_URL);
}

void applyLook (juce::Button& toggle, bool on, const ColourPalette& palette)
{
    const auto plate = on ? palette.cream : palette.darkTeal;
    const auto text = on ? palette.darkTeal : palette.cream;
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
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameterState.getParameter (parameterId));
    if (choice == nullptr)
        return {};
    const auto index = juce::roundToInt (processor.parameterState.getRawParameterValue (parameterId)->load());
    return juce::isPositiveAndBelow (index, choice->choices.size()) ? choice->choices[index] : juce::String();
}

void refreshTooltipToggle (CairnV1AudioProcessor& processor, juce::Button& toggle)
{
    const auto on = processor.tooltipsEnabled.load();
    setTextIfChanged (toggle, on ? "Enabled" : "Disabled");
    applyLook (toggle, on);
}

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
        static const char* texts[] = { "Do nothing", "Pause loops", "Pause and restart loops", "Stop and destroy loops" };
        const auto index = matchChoice (choiceName (processor, ParameterIds::transportControl),
                                        { &processor.noTransportLabel, &processor.pauseTransportLabel,
                                          &processor.restartTransportLabel, &processor.stopTransportLabel });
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
    auto written = false;
    if (! files.storeTooltipSetting (wanted, &written))
        return true; // no configuration at all: nothing changes, as before
    processor.tooltipsEnabled = wanted;
    return written;
}

juce::String linkStatusLine (CairnV1AudioProcessor& processor)
{
    if (processor.communicationManager.isPeerConnected())
        return "Connected to Vantor";
    return TandemCommon::toHexString (processor.instanceId.load());
}

std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    setUpSlider (StandardKnob& knob, juce::LookAndFeel& look, juce::AudioProcessorValueTreeState& state,
                 const juce::String& parameterId, juce::Component& popupParent)
{
    knob.setLookAndFeel (&look);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setPopupDisplayEnabled (false, false, &popupParent, 2000);
    if (parameterId == ParameterIds::randomSkipPercentage)
        knob.setTextValueSuffix ("%");
    auto attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, knob);
    knob.getProperties().set ("paramId", parameterId);
    return attachment;
}
} // namespace SettingsCatalogue
