/*
 * Drives an audio processor as a host does: parameter texts become normalised values, prepare
 * passes on the layout, rate and block size, and process cuts a buffer into blocks that are
 * processed in place. The constructor copies tempo, transport and time signature into the play
 * head, and process moves its position on. Call prepare before process. The options are kept by
 * reference and must outlive this object.
 */
#include "RenderHost.h"

#include <cmath>
#include <limits>

RenderHost::RenderHost (const RenderOptions& renderOptions) : options (renderOptions)
{
    playHead.tempo = options.tempo;
    playHead.playing = options.playing;
    playHead.numerator = options.timeSigNumerator;
    playHead.denominator = options.timeSigDenominator;
}

juce::String RenderHost::applyParameterValues (juce::AudioProcessor& processor,
                                               const std::vector<std::pair<juce::String, juce::String>>& values)
{
    // Settings take effect one by one in the order given: a repeated ID ends at its last value,
    // and an error leaves the earlier settings applied.
    for (const auto& [id, text] : values)
    {
        juce::RangedAudioParameter* parameter = nullptr;
        for (auto* candidate : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (candidate); ranged != nullptr && ranged->getParameterID() == id)
                parameter = ranged;

        if (parameter == nullptr)
            return "unknown parameter '" + id + "' (see 'tessary-render describe')";

        const auto& range = parameter->getNormalisableRange();
        double value = 0.0;

        // A choice's name is tried before its index. With the choices "1", "2" and "4", the text
        // "2" matches a name and gives index 1, while "0" matches none and is read as index 0.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
            choice != nullptr && choice->choices.contains (text))
            value = choice->choices.indexOf (text);
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr && (text == "true" || text == "false"))
            value = text == "true" ? 1.0 : 0.0;
        else if (text.isNotEmpty() && text.containsOnly ("0123456789+-.eE"))
            value = text.getDoubleValue();
        else
            return "value '" + text + "' of " + id + " is not a number";

        // Compared as the parameter holds it: the text "0.1" is the float range's start, though the
        // double 0.1 lies just below it.
        const auto outside = "value " + text + " of " + id + " lies outside " + juce::String (range.start) + " .. "
                             + juce::String (range.end);
        // Done before the cast, because a double such as 1e39 does not fit a float. The negated
        // comparison also turns away NaN, which fails every ordering test.
        if (! (std::abs (value) <= (double) std::numeric_limits<float>::max()))
            return outside;
        const auto asFloat = (float) value;
        if (asFloat < range.start || asFloat > range.end)
            return outside;

        parameter->setValueNotifyingHost (parameter->convertTo0to1 (asFloat));
    }
    return {};
}

// Call this before any setting is applied: choices and bools print their current value as the
// default.
juce::String RenderHost::describe (juce::AudioProcessor& processor)
{
    juce::String text;
    text << "name: " << processor.getName() << "\n"
         << "manufacturer: " << JucePlugin_Manufacturer << "\n"
         << "identifier: com.Norvane.Tessary\n"
         << "description: " << JucePlugin_Desc << "\n"
         << "version: " << JucePlugin_VersionString << "\n"
         << "manufacturer code: Nrvx, plug-in code: Tsrx\n"
         << "layouts: mono -> mono, mono -> stereo, stereo -> stereo\n"
         << "parameters (host order):\n";

    int index = 0;
    // index moves on only for ranged parameters, so a skipped one leaves no gap in the printed
    // numbers.
    for (auto* candidate : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (candidate);
        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        text << juce::String (index++).paddedLeft (' ', 2) << "  " << parameter->getParameterID().paddedRight (' ', 32)
             << "\"" << parameter->getName (64) << "\"  ";

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            text << "choice, default " << choice->getIndex() << " (\"" << choice->getCurrentChoiceName() << "\")";
            text << ", choices: " << choice->choices.joinIntoString (" | ");
        }
        else if (auto* boolean = dynamic_cast<juce::AudioParameterBool*> (parameter))
        {
            text << "bool, default " << (boolean->get() ? "on" : "off");
        }
        else
        {
            // getDefaultValue is normalised, so it is converted back to the parameter's units: 0.5
            // on an unskewed range of 0 to 10 prints 5.
            text << (dynamic_cast<juce::AudioParameterInt*> (parameter) != nullptr ? "int" : "float")
                 << " " << range.start << " .. " << range.end << ", step " << range.interval << ", skew " << range.skew
                 << ", default " << range.convertFrom0to1 (parameter->getDefaultValue());
        }

        text << (parameter->isAutomatable() ? "" : ", not automatable") << "\n";
    }
    return text;
}

juce::String RenderHost::prepare (juce::AudioProcessor& processor, double sampleRate, Timing timing)
{
    // Set first, so the mode is already in force while the processor prepares.
    processor.setNonRealtime (timing == Timing::offline);
    if (! InProcessHost::prepare (processor, options.layout, playHead, sampleRate, options.blockSize))
        return "the plug-in refused the layout";
    return {};
}

void RenderHost::process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int numInputChannels,
                          std::vector<double>* blockSeconds)
{
    juce::MidiBuffer midi;
    const auto numChannels = audio.getNumChannels();
    juce::ignoreUnused (numInputChannels);

    for (int start = 0; start < audio.getNumSamples();)
    {
        // The last block takes what is left: 1200 samples at a block size of 512 run as 512, 512
        // and 176.
        auto length = juce::jmin (options.blockSize, audio.getNumSamples() - start);
        // nextInt (512) gives 0 to 511, so adding 1 keeps the length at 1 or more; a zero length
        // would never end the loop. The generator has a fixed seed, so the sizes repeat from run
        // to run.
        if (options.varyBlockSizes)
            length = juce::jmin (1 + blockSizeRandom.nextInt (options.blockSize), length);

        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), numChannels, start, length);

        // Only processBlock lies between the two clock readings, which keeps the bookkeeping out
        // of the measured time.
        const auto began = juce::Time::getHighResolutionTicks();
        processor.processBlock (block, midi);
        const auto ended = juce::Time::getHighResolutionTicks();
        if (blockSeconds != nullptr)
            blockSeconds->push_back (juce::Time::highResolutionTicksToSeconds (ended - began));

        // Moved on after the block, so the processor sees the position of the block's first
        // sample. It is not reset here, and a second call carries on from where the first ended.
        playHead.timeInSamples += length;
        start += length;
    }
}
