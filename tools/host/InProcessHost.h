#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// What the in-process hosts (the host stand-in tool and the tests' engine host) set up alike: the
// channel layouts they offer, a play head of their own, and preparation in the order a host uses.
namespace InProcessHost
{
enum class Layout { monoToMono, monoToStereo, stereoToStereo };

inline int inputsOf (Layout layout) { return layout == Layout::stereoToStereo ? 2 : 1; }
inline int outputsOf (Layout layout) { return layout == Layout::monoToMono ? 1 : 2; }

inline juce::AudioProcessor::BusesLayout busesOf (Layout layout)
{
    const auto setOf = [] (int channels) { return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (setOf (inputsOf (layout)));
    buses.outputBuses.add (setOf (outputsOf (layout)));
    return buses;
}

// Tempo (none: the host sends no tempo), playing state and time signature; the host moves
// timeInSamples on after every block.
class PlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (timeInSamples);
        info.setTimeInSeconds ((double) timeInSamples / sampleRate);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        if (tempo.has_value())
        {
            info.setBpm (*tempo);
            info.setPpqPosition ((double) timeInSamples / sampleRate * *tempo / 60.0);
        }
        return info;
    }

    std::optional<double> tempo;
    bool playing = true;
    int numerator = 4, denominator = 4;
    double sampleRate = 48000.0;
    juce::int64 timeInSamples = 0;
};

// Sets the layout and the play head, then tells the rate and block size before preparing, as a
// host does. False, with nothing prepared, when the processor refuses the layout.
inline bool prepare (juce::AudioProcessor& processor, Layout layout, PlayHead& playHead, double sampleRate, int blockSize)
{
    if (! processor.setBusesLayout (busesOf (layout)))
        return false;

    playHead.sampleRate = sampleRate;
    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return true;
}
} // namespace InProcessHost
