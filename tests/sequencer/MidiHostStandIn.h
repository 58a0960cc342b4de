#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "sequencer/MidiModule.h"

#include <memory>
#include <vector>

// Stands in for a host that feeds a module's note output: it owns the channel parameter the
// output reads (the first of PlaybackInfo's channel parameters) and runs a buffer through a
// module in consecutive windows, as a host splitting its block would.
class MidiHostStandIn
{
public:
    explicit MidiHostStandIn (PlaybackInfo& info, int channel = 1)
        : parameter (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "channel", 1 }, "Channel", 0, 16, channel))
    {
        info.channelParameters[0] = parameter.get();
    }

    void setChannel (int channel) { *parameter = channel; }

    // Runs one buffer of numSamples through the module, in windows split at the given sample
    // indices (ascending), every window sharing the buffer's position; then moves the position on.
    juce::MidiBuffer run (MidiModule& module, juce::MidiBuffer buffer, int numSamples, const std::vector<int>& splits = {},
                          bool endActiveNotes = false)
    {
        int start = 0;
        for (size_t i = 0; i <= splits.size(); ++i)
        {
            const int end = i < splits.size() ? splits[i] : numSamples;
            module.process (buffer, end - start, position, start, endActiveNotes);
            start = end;
        }
        position += (juce::uint64) numSamples;
        return buffer;
    }

    // The events of a buffer as (sample, bytes) for comparing.
    struct Event
    {
        int sample;
        int status;
        int note;
        int velocity;
        bool operator== (const Event& other) const
        {
            return sample == other.sample && status == other.status && note == other.note && velocity == other.velocity;
        }
    };

    static std::vector<Event> events (const juce::MidiBuffer& buffer)
    {
        std::vector<Event> result;
        for (const auto metadata : buffer)
            result.push_back ({ metadata.samplePosition, metadata.data[0], metadata.numBytes > 1 ? metadata.data[1] : -1,
                                metadata.numBytes > 2 ? metadata.data[2] : -1 });
        return result;
    }

    juce::uint64 position = 0;

private:
    std::unique_ptr<juce::AudioParameterInt> parameter;
};

inline std::ostream& operator<< (std::ostream& stream, const MidiHostStandIn::Event& e)
{
    return stream << "{" << e.sample << ", 0x" << std::hex << e.status << std::dec << ", " << e.note << ", " << e.velocity << "}";
}
