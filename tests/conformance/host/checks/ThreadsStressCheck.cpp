// The message thread and the audio thread change parameters at once, as a host's automation and the
// plug-in's window do; run under ThreadSanitizer in CI.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"
#include "support/AudioThread.h"

namespace
{
// Sets parameters from two threads at once while audio is processed. The audio callback changes
// one randomly chosen parameter before each block, while the calling thread sets all of them in
// every round. Both work from one list that is filled before the audio thread starts and only read
// afterwards. Results are read after the join.
class ThreadsStressCheck : public HostConformanceCheck
{
public:
    ThreadsStressCheck() : HostConformanceCheck ("ThreadsStress") {}

    void run (const ConformanceSubject& subject, ConformanceContext& context) override
    {
        auto instance = subject.create();
        ASSERT_NE (instance, nullptr);
        conformance::configureBusyEngine (*instance);
        conformance::prepare (*instance, 48000.0, 32);

        juce::Array<juce::AudioProcessorParameter*> parameters;
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (1024) != "Bypass")
                parameters.add (parameter);

        const auto rounds = context.scaled (500, 20);
        conformance::OutputInspector inspector;

        // Each thread has its own generator, because juce::Random is not made for sharing between
        // threads; the other seed gives it a different sequence.
        juce::Random audioRandom (context.seed + 1);
        conformance::TestSignal signal (48000.0, context.seed);
        HostBlock block (conformance::channelsOf (*instance), 32);
        AudioThread audioThread ([&] (juce::int64)
        {
            parameters[audioRandom.nextInt (parameters.size())]->setValueNotifyingHost (audioRandom.nextFloat());
            signal.fill (block.audio, 32);
            block.process (*instance);
            inspector.inspect (block.audio, 32);
        }, rounds);

        juce::Random random (context.seed);
        for (int round = 0; round < rounds; ++round)
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (random.nextFloat());

        audioThread.join();
        EXPECT_TRUE (inspector.clean());
        // Shows that every block was run and inspected: 500 rounds of 32 samples make 16000.
        EXPECT_EQ (inspector.samples, (juce::int64) rounds * 32);
        instance->releaseResources();
    }
};

TESSARY_REGISTER_HOST_CHECK (ThreadsStressCheck)
} // namespace
