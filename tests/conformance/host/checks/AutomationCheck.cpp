// Automation as sample-accurate hosts send it: blocks split into 32-sample pieces with random
// parameter changes between them, made on the audio thread.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"
#include "support/AudioThread.h"

namespace
{
// For each rate a separate audio thread fills 512-sample blocks, changes parameters and processes
// the block in pieces, while the calling thread waits. The signal, random source, buffer and
// inspector are locals that the thread uses by reference, so it must be joined before the counts
// are read or the locals go away.
class AutomationCheck : public HostConformanceCheck
{
public:
    AutomationCheck() : HostConformanceCheck ("Automation") {}

    void run (const ConformanceSubject& subject, ConformanceContext& context) override
    {
        const auto seconds = context.scale < 1.0 ? 0.5 : 1.5;

        for (const auto rate : conformance::sampleRates)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz");
            auto instance = subject.create();
            ASSERT_NE (instance, nullptr);
            conformance::configureBusyEngine (*instance);
            conformance::prepare (*instance, rate, 512);

            // Every parameter but the wrapper's bypass, which would stop the plug-in's own processing.
            juce::Array<juce::AudioProcessorParameter*> parameters;
            for (auto* parameter : instance->getParameters())
                if (parameter->getName (1024) != "Bypass")
                    parameters.add (parameter);

            conformance::OutputInspector inspector;
            // Adding the rate gives each rate its own sequence of changes, which the same seed
            // repeats.
            juce::Random random (context.seed + (juce::int64) rate);
            conformance::TestSignal signal (rate, random.nextInt64());
            juce::AudioBuffer<float> buffer (conformance::channelsOf (*instance), 512);
            HostBlock piece (0, 0);

            // The second argument is the number of blocks, rounded up: 1.5 s at 48000 Hz is 72000
            // samples, and 72511 / 512 gives 141.
            AudioThread audioThread ([&] (juce::int64)
            {
                signal.fill (buffer, 512);
                for (int start = 0; start < 512; start += 32)
                {
                    // Draws 0 to 10 changes before each of the 16 pieces. One parameter may be
                    // drawn more than once.
                    for (int changes = random.nextInt (11); --changes >= 0;)
                        parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());

                    // The piece refers to 32 samples inside the buffer instead of copying them, so
                    // the output lands there and the inspector can read the whole block
                    // afterwards.
                    piece.audio.setDataToReferTo (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, 32);
                    piece.process (*instance);
                }
                inspector.inspect (buffer, 512);
            }, (juce::int64) (seconds * rate + 511) / 512);
            audioThread.join();

            EXPECT_EQ (inspector.nonFinite, 0);
            EXPECT_EQ (inspector.subnormal, 0);
            instance->releaseResources();
        }
    }
};

TESSARY_REGISTER_HOST_CHECK (AutomationCheck)
} // namespace
