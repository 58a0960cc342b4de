// Noise and bursts through every block size a host may use, at every rate: only clean numbers out.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"

namespace
{
class AudioCheck : public HostConformanceCheck
{
public:
    AudioCheck() : HostConformanceCheck ("Audio") {}

    void run (const ConformanceSubject& subject, ConformanceContext& context) override
    {
        // Random sizes go up to twice the prepared size where the format allows longer blocks, up to the
        // prepared size otherwise.
        struct Pattern
        {
            int preparedBlock;
            bool randomSizes;   // random sizes from 1 to twice the prepared size
        };
        const Pattern patterns[] = { { 1, false },   { 2, false },   { 16, false },   { 32, false },
                                     { 64, false },  { 128, false }, { 256, false },  { 512, false },
                                     { 1024, false }, { 4096, false }, { 512, true } };

        // Long enough for phrases to record, play and fade at every size.
        const auto seconds = context.scale < 1.0 ? 0.5 : 1.0;

        juce::Random random (context.seed);
        for (const auto rate : conformance::sampleRates)
        {
            auto instance = subject.create();
            ASSERT_NE (instance, nullptr);
            conformance::configureBusyEngine (*instance);

            for (const auto& pattern : patterns)
            {

                SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (pattern.preparedBlock)
                              + (pattern.randomSizes ? " and random sizes up to twice that" : ""));
                conformance::prepare (*instance, rate, pattern.preparedBlock);

                const auto largest = pattern.randomSizes && subject.takesBlocksLargerThanPrepared ? 2 * pattern.preparedBlock
                                                                                                  : pattern.preparedBlock;
                juce::AudioBuffer<float> buffer (conformance::channelsOf (*instance), largest);
                conformance::TestSignal signal (rate, random.nextInt64());
                conformance::OutputInspector inspector;

                const auto total = juce::jmax ((juce::int64) (seconds * rate), (juce::int64) largest * 4);
                for (juce::int64 done = 0; done < total;)
                {
                    const auto size = pattern.randomSizes ? 1 + random.nextInt (largest) : largest;
                    signal.fill (buffer, size);
                    conformance::processBlock (*instance, buffer, size);
                    inspector.inspect (buffer, size);
                    done += size;
                }

                EXPECT_EQ (inspector.nonFinite, 0);
                EXPECT_EQ (inspector.subnormal, 0);
                EXPECT_GT (inspector.peak, 0.01f) << "audio passes";
            }
            instance->releaseResources();
        }
    }
};

TESSARY_REGISTER_HOST_CHECK (AudioCheck)
} // namespace
