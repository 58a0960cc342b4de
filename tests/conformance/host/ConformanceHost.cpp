/*
 * Drives an audio processor the way a host would and measures what it produces. A check prepares
 * an instance, sets parameters by their shown names through the host parameter table, fills a
 * buffer with the test signal, processes it in place and inspects the same buffer afterwards. The
 * signal and the inspector keep running totals between calls, so one object of each can follow a
 * whole run of blocks. State and editor helpers cover saving and showing.
 */
#include "ConformanceHost.h"

#include "HostParameterTable.h"

#include <cmath>
#include <limits>

namespace conformance
{
void prepare (juce::AudioProcessor& instance, double sampleRate, int blockSize)
{
    // A plug-in format's wrapper tells the processor the details before preparing it; a hosted
    // instance does that itself, and skips a preparation whose details it already has.
    if (dynamic_cast<juce::AudioPluginInstance*> (&instance) == nullptr)
        instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
}

int channelsOf (const juce::AudioProcessor& instance)
{
    // The floor of 1 gives an instance without any channels a buffer with one; one input and two
    // outputs give 2.
    return juce::jmax (1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const juce::String& name)
{
    // Names must match exactly, case included, and the first match wins. The length of 1024 keeps
    // a long name from being shortened before the comparison.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;
    return nullptr;
}

void setPlain (juce::AudioProcessor& instance, const juce::String& name, float plain)
{
    const auto* row = findHostParameterRow (name);
    auto* parameter = findParameter (instance, name);
    jassert (row != nullptr && parameter != nullptr);
    // The table gives the range and the instance gives the parameter, so both must know the name.
    // A miss stops a debug build at the assertion and otherwise leaves the setting unchanged.
    // Pitch 7 on the range -12 to 12 is sent as 19/24, about 0.79.
    if (row != nullptr && parameter != nullptr)
        parameter->setValueNotifyingHost (row->normalise (plain));
}

void configureBusyEngine (juce::AudioProcessor& instance)
{
    // None of the rows used here has a skew, so a linear mapping would send the same values.
    // Parameters not listed keep what they had.
    setPlain (instance, "Looper size", 0.1f);
    setPlain (instance, "Looper num", 5.0f);
    setPlain (instance, "Fade time (percentage of loop)", 5.0f);
    setPlain (instance, "Jitter", 40.0f);
    setPlain (instance, "Random skip", 30.0f);
    setPlain (instance, "Hold time", 1.0f);
    setPlain (instance, "Wet volume", 100.0f);
    setPlain (instance, "Pitch", 7.0f);
}

void TestSignal::fill (juce::AudioBuffer<float>& buffer, int numSamples)
{
    // At 48000 Hz the period is 14400 samples and the burst is the first 2400 of them. The minimum
    // of 1 keeps the modulo below from dividing by zero.
    const auto period = juce::jmax ((juce::int64) 1, (juce::int64) (0.3 * rate));
    const auto burst = (juce::int64) (0.05 * rate);

    for (int i = 0; i < numSamples; ++i)
    {
        // Counting from the running position keeps bursts and tone continuous across calls, so how
        // the signal is cut into blocks does not change it.
        const auto t = position + i;
        const auto loud = t % period < burst;
        const auto tone = (float) std::sin (6.283185307179586 * 330.0 * (double) t / rate);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            // Noise is drawn per channel while the tone is shared, so channels differ. Bursts can
            // reach 1.5, above full scale.
            const auto noise = random.nextFloat() * 2.0f - 1.0f;
            buffer.setSample (channel, i, loud ? 0.9f * tone + 0.6f * noise : 0.001f * noise);
        }
    }
    position += numSamples;
}

void OutputInspector::inspect (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = samples[i];
            // This test comes first because every ordered comparison with NaN is false, which
            // would let it through to the peak. Zero is excluded next, since it too lies below the
            // smallest normal float.
            if (! std::isfinite (x))
                ++nonFinite;
            else if (x != 0.0f && std::abs (x) < std::numeric_limits<float>::min())
                ++subnormal;
            else
                peak = juce::jmax (peak, std::abs (x));
        }
    }
    // The loop's pointer of the same name is out of scope here, so this is the member. It counts
    // samples per channel, not summed over channels.
    samples += numSamples;
}

void processBlock (juce::AudioProcessor& instance, juce::AudioBuffer<float>& buffer, int numSamples)
{
    // This buffer refers to the caller's channels without copying, so the output replaces the
    // input there. The caller's buffer must hold at least numSamples.
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);
    juce::MidiBuffer midi;
    instance.processBlock (block, midi);
}

juce::MemoryBlock saveState (juce::AudioProcessor& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

std::map<juce::String, float> savedParameterValues (const juce::MemoryBlock& pluginState)
{
    std::map<juce::String, float> values;
    // Bytes that do not hold the framework's XML form yield no document and so an empty map. A
    // repeated ID keeps its last value.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize()))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");
    return values;
}

bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

ShownEditor::ShownEditor (juce::AudioProcessor& instance) : editor (instance.createEditorIfNeeded())
{
    // Without a display the editor still exists and can be fetched, but it stays out of any
    // window.
    if (editor == nullptr || ! hasDisplay())
        return;

    window.addAndMakeVisible (*editor);
    window.setSize (editor->getWidth(), editor->getHeight());
    window.addToDesktop (0);
    window.setVisible (true);
}

ShownEditor::~ShownEditor()
{
    // The framework's X embedding answers a ConfigureNotify of the plug-in's window with an
    // asynchronous call bound to itself; closing before that call runs leaves it pointing at freed
    // memory (in the host's copy of the framework). As a person would, the window is closed only
    // once the events that opening it caused have been handled.
    if (window.isOnDesktop())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    // The editor must go while its parent window is still on the desktop.
    editor.reset();
    window.removeFromDesktop();
}
} // namespace conformance
