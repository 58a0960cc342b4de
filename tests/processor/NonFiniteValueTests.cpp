#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "EngineTestHost.h"
#include "PlayingLoops.h"

namespace
{
bool allFinite (const juce::AudioBuffer<float>& block)
{
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (! std::isfinite (block.getSample (channel, i)))
                return false;
    return true;
}

const char* const continuousParameters[] = {
    ParameterIds::thresholdVolumeDb, ParameterIds::dryVolumePercent, ParameterIds::wetVolumePercent,
    ParameterIds::looperBufferLengthSeconds, ParameterIds::macroLooperBufferLengthSeconds, ParameterIds::slopCoefficient,
    ParameterIds::randomSkipPercentage, ParameterIds::decayRateSeconds, ParameterIds::macroDecayRateSeconds,
    ParameterIds::crossfadeWindow, ParameterIds::fadeTimeSeconds, ParameterIds::fadeTimePercentage,
    ParameterIds::highpassFrequency, ParameterIds::lowpassFrequency
};
} // namespace

TEST (NonFiniteValues, AHostValueThatIsNoNumberKeepsThePreviousValue)
{
    for (const auto* id : continuousParameters)
    {
        SCOPED_TRACE (id);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, 256));
        auto& p = *host.processor;
        auto* parameter = p.parameterState.getParameter (id);
        parameter->setValueNotifyingHost (0.3f);
        const auto before = p.parameterState.getRawParameterValue (id)->load();

        auto finite = true;
        const auto observe = [&finite] (juce::int64, const juce::AudioBuffer<float>& block) { finite = finite && allFinite (block); };
        host.run (48000, [] (juce::int64 t, int c) { return EngineTestHost::sineBursts (t, c, 24000, 6000); }, 256, observe);

        // The wrappers set a host's value and tell the listeners, as this call does.
        parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ (p.parameterState.getRawParameterValue (id)->load(), before);
        host.run (256, EngineTestHost::silence, 256, observe);

        parameter->setValueNotifyingHost (0.6f);
        host.run (48000, [] (juce::int64 t, int c) { return EngineTestHost::sineBursts (t, c, 24000, 6000); }, 256, observe);
        EXPECT_TRUE (finite);
    }
}

// Every parameter, whatever its kind, keeps the value it has when the host sets one that is no
// number; so do the listeners' reactions to it (a looper count that fell would fade out loopers).
TEST (NonFiniteValues, AHostValueThatIsNoNumberKeepsTheValueOfEveryKindOfParameter)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 256));
    auto& p = *host.processor;

    const auto kindOf = [] (juce::AudioProcessorParameter* parameter) -> const char*
    {
        if (dynamic_cast<juce::AudioParameterInt*> (parameter) != nullptr) return "int";
        if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr) return "choice";
        if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr) return "bool";
        return "float";
    };

    std::set<juce::String> kindsSeen;
    for (auto* candidate : p.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (candidate);
        ASSERT_NE (parameter, nullptr);
        const auto id = parameter->getParameterID();
        SCOPED_TRACE (juce::String (kindOf (parameter)) + " " + id);
        kindsSeen.insert (kindOf (parameter));

        // A value other than the default and the minimum, which is where a lost value used to land.
        const auto value = id == ParameterIds::looperBufferNumber ? 3.0f : parameter->convertFrom0to1 (0.7f);
        host.set (id, value);
        const auto normalisedBefore = parameter->getValue();
        const auto before = p.parameterState.getRawParameterValue (id)->load();
        ASSERT_NE (parameter->convertTo0to1 (before), 0.0f);

        // Normalised, as a VST3 host sends it; in the parameter's own units, as the LV2 wrapper has it
        // and converts it first.
        for (const auto notANumber : { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN() })
        {
            for (const auto inOwnUnits : { false, true })
            {
                SCOPED_TRACE (inOwnUnits ? "in its own units" : "normalised");
                parameter->setValueNotifyingHost (inOwnUnits ? parameter->convertTo0to1 (notANumber) : notANumber);
                EXPECT_EQ (parameter->getValue(), normalisedBefore);
                EXPECT_EQ (p.parameterState.getRawParameterValue (id)->load(), before);
                EXPECT_EQ (parameter->getCurrentValueAsText(), parameter->getText (normalisedBefore, 0));
            }
        }

        // An infinite value in its own units is a number past the range's end, and taken as that end.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (std::numeric_limits<float>::infinity()));
        EXPECT_EQ (p.parameterState.getRawParameterValue (id)->load(), parameter->convertFrom0to1 (1.0f));
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (-std::numeric_limits<float>::infinity()));
        EXPECT_EQ (p.parameterState.getRawParameterValue (id)->load(), parameter->convertFrom0to1 (0.0f));

        // A good value afterwards is taken as usual.
        host.set (id, parameter->convertFrom0to1 (0.0f));
        EXPECT_EQ (p.parameterState.getRawParameterValue (id)->load(), parameter->convertFrom0to1 (0.0f));
        host.set (id, value);
    }
    EXPECT_EQ (kindsSeen, (std::set<juce::String> { "int", "choice", "bool", "float" }));

    // The count of three was never seen as anything else: the three loopers were left alone.
    EngineTestHost playing;
    ASSERT_TRUE (playing.prepare (48000.0, 256));
    auto& engine = *playing.processor;
    playing.set (ParameterIds::recordingEnabled, 0.0f);
    playing.set (ParameterIds::looperBufferNumber, 3.0f);
    playing.run (1024, EngineTestHost::silence, 256);
    PlayingLoops::fillLoopers (engine, 3);
    engine.looperBufferNumberParam->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    playing.run (4096, EngineTestHost::silence, 256);
    EXPECT_EQ (engine.looperBufferNumberParam->get(), 3);
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ (PlayingLoops::stateOf (engine, slot), LooperState::playing) << "slot " << slot;
}

TEST (NonFiniteValues, ASavedStateValueThatIsNoNumberTakesTheDefault)
{
    for (const auto* text : { "nan", "1e309", "-inf" })
    {
        SCOPED_TRACE (text);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, 256));
        auto& p = *host.processor;

        const juce::String xml = juce::String ("<NRVTessary><PARAM id=\"lowpassFrequency\" value=\"") + text
                                 + "\"/><PARAM id=\"wetVolumePercent\" value=\"" + text
                                 + "\"/><PARAM id=\"thresholdVolumeDb\" value=\"-12\"/></NRVTessary>";
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.getNumBytesAsUTF8() + 1);
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8() + 1);
        p.setStateInformation (out.getData(), (int) out.getDataSize());

        EXPECT_EQ (p.parameterState.getRawParameterValue (ParameterIds::lowpassFrequency)->load(), ParameterDefaults::lowpassFrequency);
        EXPECT_EQ (p.parameterState.getRawParameterValue (ParameterIds::wetVolumePercent)->load(), ParameterDefaults::wetVolumePercent);
        EXPECT_EQ (p.parameterState.getRawParameterValue (ParameterIds::thresholdVolumeDb)->load(), -12.0f);

        auto finite = true;
        host.run (96000, [] (juce::int64 t, int c) { return EngineTestHost::sineBursts (t, c, 24000, 6000); }, 256,
                  [&finite] (juce::int64, const juce::AudioBuffer<float>& block) { finite = finite && allFinite (block); });
        EXPECT_TRUE (finite);
    }
}

// An input sample of any finite size, or a run of denormal ones, leaves every output sample finite,
// whether it lands in a phrase being recorded or in silence (where it starts a recording of its own);
// its phrase goes on playing. The dry signal is not disturbed beyond the limiter's release: with the
// wet signal off, the output equals that of the same input without the bad samples from then on.
TEST (NonFiniteValues, NoInputSampleMakesTheOutputNoNumber)
{
    constexpr int blockSize = 256;
    const auto denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    ASSERT_EQ (std::fpclassify (denormal), FP_SUBNORMAL);

    struct Bad
    {
        const char* name;
        float value;
        int count; // consecutive samples
    };
    const Bad bads[] = {
        { "1e30", 1.0e30f, 1 },
        { "3e38", 3.0e38f, 1 },
        { "the largest float", std::numeric_limits<float>::max(), 1 },
        { "the most negative float", -std::numeric_limits<float>::max(), 1 },
        { "a run of denormals", denormal, 2000 },
    };

    struct Place
    {
        const char* name;
        double seconds; // where the bad samples start
    };
    const Place places[] = { { "inside a phrase being recorded", 0.5 }, { "in silence", 0.05 } };

    for (const auto rate : { 44100.0, 96000.0 })
    {
        const auto seconds = [rate] (double s) { return (juce::int64) (s * rate); };
        const auto total = seconds (4.0);

        // A tone from 0.1 s to 1 s, then silence.
        const auto tone = [rate, seconds] (juce::int64 t, int channel)
        {
            if (t < seconds (0.1) || t >= seconds (1.0))
                return 0.0f;
            return 0.6f * (float) std::sin (6.283185307179586 * (440.0 + 110.0 * channel) * (double) t / rate);
        };

        for (const auto& place : places)
        {
            const auto from = seconds (place.seconds);
            const auto render = [&] (const Bad* bad, float wetPercent)
            {
                EngineTestHost host;
                std::vector<std::vector<float>> output (2);
                if (! host.prepare (rate, blockSize))
                    return output;
                host.set (ParameterIds::wetVolumePercent, wetPercent);
                const auto signal = [&] (juce::int64 t, int channel)
                {
                    if (bad != nullptr && t >= from && t < from + bad->count)
                        return bad->value;
                    return tone (t, channel);
                };
                host.run (total, signal, blockSize, [&output] (juce::int64, const juce::AudioBuffer<float>& block)
                {
                    for (int channel = 0; channel < 2; ++channel)
                        output[(size_t) channel].insert (output[(size_t) channel].end(), block.getReadPointer (channel),
                                                         block.getReadPointer (channel) + block.getNumSamples());
                });
                return output;
            };

            const auto clean = render (nullptr, 0.0f);

            for (const auto& bad : bads)
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, " + bad.name + " " + place.name);

                const auto played = render (&bad, ParameterDefaults::wetVolumePercent);
                auto nonFinite = 0;
                auto lastSecondPeak = 0.0f;
                for (const auto& channel : played)
                {
                    ASSERT_EQ ((juce::int64) channel.size(), total);
                    for (size_t i = 0; i < channel.size(); ++i)
                    {
                        nonFinite += std::isfinite (channel[i]) ? 0 : 1;
                        if ((juce::int64) i >= total - seconds (1.0) && std::isfinite (channel[i]))
                            lastSecondPeak = std::max (lastSecondPeak, std::abs (channel[i]));
                    }
                }
                EXPECT_EQ (nonFinite, 0);
                EXPECT_GT (lastSecondPeak, 0.05f) << "the phrase plays on";

                // Past the bad samples and 50 ms of the limiter's release, the dry path is as without them.
                const auto dry = render (&bad, 0.0f);
                const auto settled = (size_t) (from + bad.count + seconds (0.05));
                for (size_t channel = 0; channel < 2; ++channel)
                {
                    ASSERT_EQ (dry[channel].size(), clean[channel].size());
                    auto firstDifference = dry[channel].size();
                    for (auto i = settled; i < dry[channel].size() && firstDifference == dry[channel].size(); ++i)
                        if (dry[channel][i] != clean[channel][i])
                            firstDifference = i;
                    EXPECT_EQ (firstDifference, dry[channel].size()) << "channel " << channel;
                }
            }
        }
    }
}

// Should anything that is no finite number reach the wet filters or the limiter after all (here a
// loop holding such samples, which the input's limit keeps out), it leaves no output sample that is
// no number, and no state that stays one: the output is sound again as soon as the loop has passed it.
TEST (NonFiniteValues, AStateThatBecomesNoNumberStartsAgainFromSilence)
{
    constexpr int phrase = 48000;
    static float badValue = 0.0f;
    const auto withBadStretch = [] (int i) { return i >= 12000 && i < 12010 ? badValue : PlayingLoops::tone (i); };

    for (const auto value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max() })
    {
        SCOPED_TRACE (value);
        badValue = value;
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, 256));
        auto& p = *host.processor;
        host.set (ParameterIds::recordingEnabled, 0.0f);
        host.set (ParameterIds::wetVolumePercent, 100.0f);
        host.run (1024, EngineTestHost::silence, 256);
        PlayingLoops::load (*p.loopers[0], phrase, 480, LooperState::playing, +withBadStretch);

        auto nonFinite = 0;
        auto peakAfter = 0.0f;
        host.run (phrase, EngineTestHost::silence, 256, [&] (juce::int64 first, const juce::AudioBuffer<float>& block)
        {
            for (int channel = 0; channel < block.getNumChannels(); ++channel)
                for (int i = 0; i < block.getNumSamples(); ++i)
                {
                    const auto sample = block.getSample (channel, i);
                    nonFinite += std::isfinite (sample) ? 0 : 1;
                    if (first + i > 1024 + 14000 && std::isfinite (sample))
                        peakAfter = std::max (peakAfter, std::abs (sample));
                }
        });
        EXPECT_EQ (nonFinite, 0);
        EXPECT_GT (peakAfter, 0.2f) << "the loop is heard again";
    }
}

// The same for a state that becomes no number in any stage on its own, in either channel: the stage
// starts again from silence, nothing that is no number leaves the block, and the loop is heard again
// on every output channel. In the mono layout the chain runs one channel, so an infinite value in the
// other stays as it is unless the stage's whole state is checked (the filters' own snap to zero clears
// only what is no number at all, and a channel they run turns infinity into that at once).
TEST (NonFiniteValues, EveryStageAndChannelWhoseStateBecomesNoNumberStartsAgainFromSilence)
{
    enum class Stage { highpass, lowpass, limiter };
    using Layout = EngineTestHost::Layout;
    struct Row
    {
        const char* name;
        Stage stage;
        Layout layout;
    };
    const Row rows[] = { { "high-pass", Stage::highpass, Layout::stereoToStereo },
                         { "low-pass", Stage::lowpass, Layout::stereoToStereo },
                         { "limiter", Stage::limiter, Layout::stereoToStereo },
                         { "high-pass, mono", Stage::highpass, Layout::monoToMono },
                         { "low-pass, mono", Stage::lowpass, Layout::monoToMono },
                         { "limiter, mono", Stage::limiter, Layout::monoToMono } };

    const auto stateIsFinite = [] (CairnV1AudioProcessor& p, Stage stage)
    {
        if (stage == Stage::limiter)
        {
            const auto envelope = p.limiter.getEnvelope();
            return std::isfinite (envelope[0]) && std::isfinite (envelope[1]);
        }
        const auto state = stage == Stage::highpass ? p.wetChain.get<CairnV1AudioProcessor::highpassIndex>().getState()
                                                    : p.wetChain.get<CairnV1AudioProcessor::lowpassIndex>().getState();
        for (size_t channel = 0; channel < StateVariableFilter::maxChannels; ++channel)
            if (! std::isfinite (state.s1[channel]) || ! std::isfinite (state.s2[channel]))
                return false;
        return true;
    };

    const auto poison = [] (CairnV1AudioProcessor& p, Stage stage, size_t channel, float value)
    {
        if (stage == Stage::limiter)
        {
            auto envelope = p.limiter.getEnvelope();
            envelope[channel] = value;
            p.limiter.setEnvelope (envelope);
            return;
        }
        auto& filter = stage == Stage::highpass ? p.wetChain.get<CairnV1AudioProcessor::highpassIndex>()
                                                : p.wetChain.get<CairnV1AudioProcessor::lowpassIndex>();
        auto state = filter.getState();
        state.s1[channel] = state.s2[channel] = value;
        filter.setState (state);
    };

    for (const auto& row : rows)
        for (const size_t channel : { (size_t) 0, (size_t) 1 })
            for (const auto value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
            {
                SCOPED_TRACE (juce::String (row.name) + ", channel " + juce::String ((int) channel) + ", " + juce::String (value));
                EngineTestHost host;
                ASSERT_TRUE (host.prepare (48000.0, 256, row.layout));
                auto& p = *host.processor;
                host.set (ParameterIds::recordingEnabled, 0.0f);
                host.set (ParameterIds::dryVolumePercent, 0.0f);
                host.set (ParameterIds::wetVolumePercent, 100.0f);
                PlayingLoops::load (*p.loopers[0], 48000, 480);
                host.run (12000, EngineTestHost::silence, 256);

                poison (p, row.stage, channel, value);
                const auto outputs = EngineTestHost::outputsOf (row.layout);
                auto nonFinite = 0;
                std::array<float, 2> peakAfter {};
                host.run (12000, EngineTestHost::silence, 256, [&] (juce::int64 first, const juce::AudioBuffer<float>& block)
                {
                    for (int c = 0; c < outputs; ++c)
                        for (int i = 0; i < block.getNumSamples(); ++i)
                        {
                            const auto sample = block.getSample (c, i);
                            nonFinite += std::isfinite (sample) ? 0 : 1;
                            if (first + i >= 12000 + 2400 && std::isfinite (sample))
                                peakAfter[(size_t) c] = std::max (peakAfter[(size_t) c], std::abs (sample));
                        }
                });
                EXPECT_EQ (nonFinite, 0);
                EXPECT_GT (peakAfter[0], 0.2f) << "the loop is heard again on the left";
                if (outputs > 1)
                    EXPECT_GT (peakAfter[1], 0.2f) << "the loop is heard again on the right";
                EXPECT_TRUE (stateIsFinite (p, row.stage));
            }
}
