// The host stand-in: loads the plug-in's processor in-process and renders a WAV file through it,
// describes its parameters, or measures its speed.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>

#include "Bench.h"
#include "InputAudio.h"
#include "PresetChoice.h"
#include "Soak.h"
#include "RenderHost.h"
#include "RenderOptions.h"
#include "LinkCommand.h"
#include "OutputFile.h"
#include "Snapshot.h"
#include "processor/Const.h"
#include "processor/PluginProcessor.h"

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "tessary-render: " << message << std::endl;
    return 1;
}

std::unique_ptr<CairnV1AudioProcessor> makeProcessor (const RenderOptions& options, juce::String& error)
{
    auto processor = std::make_unique<CairnV1AudioProcessor>();
    if (options.seed.has_value())
        processor->setRandomSeed (*options.seed);
    error = PresetChoice::apply (*processor, options);
    if (error.isEmpty())
        error = RenderHost::applyParameterValues (*processor, options.parameterValues);
    return processor;
}

// Reads the input at the processing rate, with the channel count the layout takes in.
juce::String readInput (const RenderOptions& options, juce::AudioBuffer<float>& audio, double& sampleRate,
                        bool& floatingPoint)
{
    juce::AudioBuffer<float> file;
    double fileRate = 0.0;
    const auto whyTooLarge = [&options] (double rate, juce::int64 length, int channels)
    { return options.whyRenderRefused (rate, length, channels); };
    if (auto error = InputAudio::read (options.input, file, fileRate, floatingPoint, whyTooLarge); error.isNotEmpty())
        return error;

    const auto fileChannels = file.getNumChannels();
    const auto length = file.getNumSamples();
    sampleRate = options.processingRate (fileRate);
    const auto ratio = fileRate / sampleRate;
    const auto outLength = (int) RenderOptions::resampledLength (length, fileRate, sampleRate);
    const auto inputs = options.numInputChannels();

    audio.setSize (juce::jmax (inputs, options.numOutputChannels()), outLength);
    audio.clear();

    for (int channel = 0; channel < inputs; ++channel)
    {
        // A mono layout takes the mean of the file's channels; a stereo one repeats a mono file.
        juce::AudioBuffer<float> source (1, length);
        if (inputs == 1)
        {
            for (int c = 0; c < fileChannels; ++c)
                source.addFrom (0, 0, file, c, 0, length, 1.0f / (float) fileChannels);
        }
        else
        {
            source.copyFrom (0, 0, file, juce::jmin (channel, fileChannels - 1), 0, length);
        }

        if (std::abs (ratio - 1.0) < 1e-12)
        {
            audio.copyFrom (channel, 0, source, 0, 0, juce::jmin (length, outLength));
        }
        else
        {
            juce::LagrangeInterpolator resampler;
            resampler.process (ratio, source.getReadPointer (0), audio.getWritePointer (channel), outLength,
                               length, 0);
        }
    }
    return {};
}

// Samples that are no finite number: a fixed-point file would hide them as silence or full scale.
juce::int64 countNonFinite (const juce::AudioBuffer<float>& audio)
{
    juce::int64 count = 0;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (channel, i)))
                ++count;
    return count;
}

juce::String writeOutput (const juce::File& target, const juce::AudioBuffer<float>& audio, int numChannels, double sampleRate,
                          int bitsPerSample)
{
    // Written beside the target and renamed over it, so a failed render leaves nothing half written.
    // The writer writes its header last, as it goes; the temporary keeps any write that failed.
    OutputFile::Temporary temp (target);
    if (temp.getFile() == juce::File())
        return temp.getError();
    auto samplesWritten = false;
    {
        auto stream = temp.createStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
        if (writer == nullptr)
            return "cannot write " + target.getFullPathName();
        stream.release(); // the writer's now
        samplesWritten = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    if (! samplesWritten)
        return temp.whyNotWritten();
    return temp.moveOver();
}

int runPresets()
{
    CairnV1AudioProcessor processor;
    const auto stock = processor.presets.getStockPresets();
    const auto user = processor.presets.getUserPresets();

    std::cout << "stock presets:\n";
    for (const auto& preset : stock)
        std::cout << "  " << preset.name << "\n";
    std::cout << "user presets (" << processor.fileManager.getPresetsDir().getFullPathName() << "):\n";
    for (const auto& preset : user)
    {
        std::cout << "  " << preset.name;
        if (preset.refusal.isNotEmpty())
            std::cout << "  (refused: " << preset.refusal << ")";
        else if (preset.unread.isNotEmpty())
            std::cout << "  (" << preset.unread << ")";
        std::cout << "\n";
    }
    if (user.isEmpty())
        std::cout << "  (none)\n";
    return 0;
}

int runDescribe()
{
    CairnV1AudioProcessor processor;
    std::cout << RenderHost::describe (processor);
    return 0;
}

int runRender (const RenderOptions& options)
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    auto floatInput = false;
    if (auto error = readInput (options, audio, sampleRate, floatInput); error.isNotEmpty())
        return fail (error);

    juce::String error;
    auto processor = makeProcessor (options, error);
    if (error.isNotEmpty())
        return fail (error);

    RenderHost host (options);
    if (error = host.prepare (*processor, sampleRate); error.isNotEmpty())
        return fail (error);

    if (! options.rateChange.has_value())
    {
        host.process (*processor, audio, options.numInputChannels());
    }
    else
    {
        // The host goes on at another rate part-way through: the rest of the input is played to the
        // plug-in at that rate, and what comes back is brought back to the file's rate.
        const auto newRate = options.rateChange->second;
        const auto total = audio.getNumSamples();
        const auto [splitAt, restAtNewRate] = options.rateChangeSplit (total, sampleRate);
        const auto split = (int) splitAt;

        juce::AudioBuffer<float> first (audio.getArrayOfWritePointers(), audio.getNumChannels(), 0, split);
        host.process (*processor, first, options.numInputChannels());

        const auto restLength = total - split;
        const auto convertedLength = (int) restAtNewRate;
        juce::AudioBuffer<float> converted (audio.getNumChannels(), juce::jmax (1, convertedLength));
        converted.clear();
        for (int channel = 0; channel < audio.getNumChannels() && restLength > 0 && convertedLength > 0; ++channel)
        {
            juce::LagrangeInterpolator resampler;
            resampler.process (sampleRate / newRate, audio.getReadPointer (channel, split), converted.getWritePointer (channel),
                               convertedLength, restLength, 0);
        }

        if (error = host.prepare (*processor, newRate); error.isNotEmpty())
            return fail (error);
        std::cout << "host changed its rate to " << newRate << " Hz after " << split << " samples" << std::endl;

        juce::AudioBuffer<float> rest (converted.getArrayOfWritePointers(), converted.getNumChannels(), 0, convertedLength);
        host.process (*processor, rest, options.numInputChannels());

        for (int channel = 0; channel < audio.getNumChannels() && restLength > 0 && convertedLength > 0; ++channel)
        {
            juce::LagrangeInterpolator resampler;
            resampler.process (newRate / sampleRate, converted.getReadPointer (channel), audio.getWritePointer (channel, split),
                               restLength, convertedLength, 0);
        }
    }
    processor->releaseResources();

    // A floating-point input gets a floating-point output, which keeps levels above full scale and
    // samples that are no number as they are.
    const auto bitsPerSample = floatInput ? 32 : 24;
    juce::AudioBuffer<float> out (audio.getArrayOfWritePointers(), options.numOutputChannels(), audio.getNumSamples());
    if (error = writeOutput (options.output, out, options.numOutputChannels(), sampleRate, bitsPerSample); error.isNotEmpty())
        return fail (error);

    std::cout << "rendered " << options.output.getFullPathName() << " (" << audio.getNumSamples() << " samples at "
              << sampleRate << " Hz, " << options.numOutputChannels() << " channel(s), "
              << (floatInput ? "32-bit float" : "24-bit PCM") << ")" << std::endl;

    if (const auto nonFinite = countNonFinite (out); nonFinite > 0)
        return fail ("the output holds " + juce::String (nonFinite) + " sample(s) that are no finite number");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Without a display named, the framework tries ":0.0": an X server that another program starts
    // and stops there meanwhile would end this process (the soak makes editors). Nothing here needs
    // a display unless one is named.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        ::setenv ("DISPLAY", "unix:65000", 1);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args[0] == "link")
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        Const::overrideUpdateServiceHost (juce::String());
        return runLinkCommand (args);
    }

    if (args[0] == "soak")
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        Const::overrideUpdateServiceHost (juce::String());
        return runSoak (args);
    }

    if (args[0] == "snapshot" || args[0] == "show")
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        Const::overrideUpdateServiceHost (juce::String());
        return runEditorCommand (args);
    }

    RenderOptions options;
    if (auto error = RenderOptions::parse (args, options); error.isNotEmpty())
        return fail (error);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // A host stand-in never asks the maker's update service.
    Const::overrideUpdateServiceHost (juce::String());

    if (options.command == "describe")
        return runDescribe();
    if (options.command == "presets")
        return runPresets();
    if (options.command == "render")
    {
        // The bounds above keep a render within its budget; a machine with less memory is told so.
        try
        {
            return runRender (options);
        }
        catch (const std::bad_alloc&)
        {
            return fail ("not enough memory for the render of " + options.input.getFullPathName());
        }
    }

    return runBench (options);
}
