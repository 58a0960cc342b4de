#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "render/RenderHost.h"

// The host stand-in takes "id=value" in the parameter's own units and refuses a value outside its
// range. The ends of a range are inside it, also where the range is held in single precision and the
// text read in double precision lands just beyond.
TEST (RenderToolParameterValues, TheEndsOfARangeAreTakenAndValuesBeyondAreRefused)
{
    struct Case
    {
        const char* id;
        const char* text;
        bool taken;
        float expected; // in the parameter's own units, when taken
    };
    const Case cases[] = {
        { ParameterIds::looperBufferLengthSeconds, "0.1", true, 0.1f },
        { ParameterIds::fadeTimeSeconds, "0.05", true, 0.05f },
        { ParameterIds::crossfadeWindow, "0.01", true, 0.01f },
        { ParameterIds::crossfadeWindow, "1", true, 1.0f },
        { ParameterIds::thresholdVolumeDb, "-60", true, -60.0f },
        { ParameterIds::looperBufferNumber, "5", true, 5.0f },
        { ParameterIds::looperBufferLengthSeconds, "0.09", false, 0.0f },
        { ParameterIds::fadeTimeSeconds, "-0.05", false, 0.0f },
        { ParameterIds::looperBufferNumber, "6", false, 0.0f },
        { ParameterIds::thresholdVolumeDb, "1e300", false, 0.0f },
        { ParameterIds::thresholdVolumeDb, "-1e39", false, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=" + c.text);
        CairnV1AudioProcessor processor;
        const auto before = processor.parameterState.getRawParameterValue (c.id)->load();

        const auto error = RenderHost::applyParameterValues (processor, { { c.id, c.text } });
        const auto after = processor.parameterState.getRawParameterValue (c.id)->load();
        if (c.taken)
        {
            EXPECT_TRUE (error.isEmpty()) << error;
            EXPECT_FLOAT_EQ (after, c.expected);
        }
        else
        {
            EXPECT_TRUE (error.contains ("lies outside")) << error;
            EXPECT_EQ (after, before);
        }
    }
}
