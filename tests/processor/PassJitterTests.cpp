#include <gtest/gtest.h>

#include <set>

#include "EngineTestHost.h"
#include "PlayingLoops.h"

// Jitter outside macro mode shortens passes at random: every pass starts at the record's start and
// ends somewhere between the record's end and that end less the jitter's share of the record.

TEST (PassJitter, OutsideMacroModePassEndsStayWithinTheirBounds)
{
    constexpr int phrase = 4800, crossfade = 480;
    constexpr int length = phrase + crossfade;
    constexpr int window = length - 2 * crossfade; // what jitter may take off

    struct Case
    {
        float jitter;
        int shortestEnd;
        size_t atLeastDistinctEnds;
    };
    const Case cases[] = {
        { 0.0f, length, 1 },
        { 50.0f, length - window / 2 + 1, 20 },
        { 100.0f, length - window + 1, 20 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("jitter " + std::to_string (c.jitter));
        EngineTestHost host (11);
        ASSERT_TRUE (host.prepare (48000.0, 512, EngineTestHost::Layout::monoToMono));
        auto& p = *host.processor;
        host.set (ParameterIds::slopCoefficient, c.jitter);
        host.run (512, EngineTestHost::silence, 512);

        auto& record = *p.loopers[0];
        PlayingLoops::load (record, phrase, crossfade);

        std::set<int> ends;
        for (int block = 0; block < 400; ++block)
        {
            p.wetBuffer.clear();
            p.addToBuffer (record, 0, 512, 1, 1, 0, false, false, 1.0f, 1.0f);

            ASSERT_EQ (record.passStart, 0);
            ASSERT_GE (record.passEnd, c.shortestEnd);
            ASSERT_LE (record.passEnd, length);
            ASSERT_LE (record.readPosition, (double) (record.passEnd - crossfade) + 1.0);
            ends.insert (record.passEnd);
        }

        EXPECT_GE (ends.size(), c.atLeastDistinctEnds);
        if (c.jitter == 0.0f)
            EXPECT_EQ (*ends.begin(), length);
        else
            EXPECT_LT (*ends.begin(), length - window / 4) << "some passes come out well short";
    }
}
