// What hosts do around preparation that plug-ins trip over: a new rate without releasing first,
// a block larger than prepared, audio before any preparation, and a reset in the middle.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"

namespace
{
// Puts plug-in instances through orders of preparation and processing that a host may choose, with
// a fresh instance for each scenario. The test signal goes through the instance in the caller's
// buffer, and an inspector then looks at the same buffer block by block. expectWorks is the common
// measure: it prepares the instance, runs audio and asks for output that is both clean and
// audible. One seeded random source serves all scenarios, so an added or removed draw changes the
// signals and block sizes of those after it.
class PreparationCheck : public HostConformanceCheck
{
public:
    PreparationCheck() : HostConformanceCheck ("Preparation") {}

    void run (const ConformanceSubject& subject, ConformanceContext& context) override
    {
        juce::Random random (context.seed);

        {
            SCOPED_TRACE ("processing before any preparation");
            auto instance = subject.create();
            ASSERT_NE (instance, nullptr);
            juce::AudioBuffer<float> buffer (conformance::channelsOf (*instance), 256);
            conformance::TestSignal signal (48000.0, random.nextInt64());
            conformance::OutputInspector inspector;
            for (int block = 0; block < 4; ++block)
            {
                signal.fill (buffer, 256);
                conformance::processBlock (*instance, buffer, 256);
                inspector.inspect (buffer, 256);
            }
            EXPECT_TRUE (inspector.clean());

            // The instance is still usable afterwards.
            expectWorks (*instance, 48000.0, 256, random);
        }

        {
            SCOPED_TRACE ("every rate in turn, no release in between");
            auto instance = subject.create();
            ASSERT_NE (instance, nullptr);
            conformance::configureBusyEngine (*instance);
            for (const auto rate : { 44100.0, 96000.0, 48000.0, 192000.0, 88200.0, 176400.0, 44100.0 })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz");
                // The shift by 0, 1 or 2 gives blocks of 256, 512 or 1024 samples, so the block
                // size can change along with the rate.
                expectWorks (*instance, rate, 256 << random.nextInt (3), random);
            }
            instance->releaseResources();
        }

        if (subject.takesBlocksLargerThanPrepared)
        {
            SCOPED_TRACE ("a block four times the prepared size, then a reset");
            auto instance = subject.create();
            ASSERT_NE (instance, nullptr);
            conformance::configureBusyEngine (*instance);
            expectWorks (*instance, 48000.0, 128, random);

            juce::AudioBuffer<float> buffer (conformance::channelsOf (*instance), 512);
            conformance::TestSignal signal (48000.0, random.nextInt64());
            conformance::OutputInspector inspector;
            for (int block = 0; block < 20; ++block)
            {
                signal.fill (buffer, 512);
                conformance::processBlock (*instance, buffer, 512);
                inspector.inspect (buffer, 512);
                // The reset comes after the eleventh block, and the nine that follow go to the
                // same inspector, so bad output on either side of it fails the check.
                if (block == 10)
                    instance->reset();
            }
            EXPECT_TRUE (inspector.clean());
            instance->releaseResources();
            // A second release in a row, with nothing prepared in between, has to be harmless too.
            instance->releaseResources();
        }
    }

private:
    // Prepares and runs half a second of bursts: clean output with sound in it.
    static void expectWorks (juce::AudioProcessor& instance, double rate, int blockSize, juce::Random& random)
    {
        conformance::prepare (instance, rate, blockSize);
        juce::AudioBuffer<float> buffer (conformance::channelsOf (instance), blockSize);
        conformance::TestSignal signal (rate, random.nextInt64());
        conformance::OutputInspector inspector;
        // Only whole blocks are run, so the total may pass half a second: 44100 Hz with 256
        // samples takes 87 blocks, 22272 samples against 22050.
        for (juce::int64 done = 0; done < (juce::int64) (rate / 2); done += blockSize)
        {
            signal.fill (buffer, blockSize);
            conformance::processBlock (instance, buffer, blockSize);
            inspector.inspect (buffer, blockSize);
        }
        EXPECT_TRUE (inspector.clean());
        // The peak is asked for separately so that silent output does not pass as working.
        EXPECT_GT (inspector.peak, 0.01f) << "audio passes";
    }
};

TESSARY_REGISTER_HOST_CHECK (PreparationCheck)
} // namespace
