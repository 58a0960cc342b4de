#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "EngineTestHost.h"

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
