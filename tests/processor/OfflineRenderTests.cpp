#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineTestHost.h"

// Rendering offline, a phrase dropped for lack of room is followed by a buffer that is ready in the
// next block, every time: three renders with one seed are the same, sample for sample.
TEST (OfflineRender, AMacroPhraseRendersTheSameEveryTime)
{
    std::vector<std::vector<float>> renders;

    for (int take = 0; take < 3; ++take)
    {
        SCOPED_TRACE ("take " + std::to_string (take));
        EngineTestHost host (7);
        host.processor->setNonRealtime (true);
        ASSERT_TRUE (host.prepare (48000.0, 256, EngineTestHost::Layout::monoToMono));
        host.set (ParameterIds::macroMode, 1.0f);
        host.set (ParameterIds::macroLooperBufferLengthSeconds, 4.0f);

        std::vector<float> output;
        host.run (10 * 48000, [] (juce::int64 t, int c) { return EngineTestHost::sineBursts (t, c, 96000, 24000); }, 256,
                  [&output] (juce::int64, const juce::AudioBuffer<float>& block)
                  { output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples()); });

        // The larger buffer arrived.
        auto largest = 0;
        for (auto& record : host.processor->looperRecords)
            largest = juce::jmax (largest, record.capacity());
        EXPECT_GT (largest, 4 * 48000);
        renders.push_back (std::move (output));
    }

    EXPECT_TRUE (renders[0] == renders[1]);
    EXPECT_TRUE (renders[0] == renders[2]);
}
