// Name, latency, tail, MIDI and buses as a host reads them, and which channel layouts it may set.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"

#include <cmath>

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

Layout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

class IdentityCheck : public HostConformanceCheck
{
public:
    IdentityCheck() : HostConformanceCheck ("Identity") {}

    void run (const ConformanceSubject& subject, ConformanceContext&) override
    {
        auto instance = subject.create();
        ASSERT_NE (instance, nullptr);

        EXPECT_EQ (instance->getName(), "Tessary");
        EXPECT_EQ (instance->getLatencySamples(), 0);
        EXPECT_FALSE (instance->acceptsMidi());
        EXPECT_FALSE (instance->producesMidi());
        EXPECT_TRUE (instance->hasEditor());

        // One input and one output bus, stereo by default.
        ASSERT_EQ (instance->getBusCount (true), 1);
        ASSERT_EQ (instance->getBusCount (false), 1);
        EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
        EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
        if (! subject.fixedLayout)
        {
            EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
            EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
        }

        checkLayouts (subject, *instance);
        checkTail (subject, *instance);
    }

private:
    static void checkLayouts (const ConformanceSubject& subject, juce::AudioProcessor& instance)
    {
        const auto mono = juce::AudioChannelSet::mono();
        const auto stereo = juce::AudioChannelSet::stereo();
        struct Case
        {
            const char* name;
            Layout layout;
            bool allowed;
        };
        const Case cases[] = {
            { "mono to mono", makeLayout (mono, mono), true },
            { "mono to stereo", makeLayout (mono, stereo), true },
            { "stereo to stereo", makeLayout (stereo, stereo), true },
            { "stereo to mono", makeLayout (stereo, mono), false },
            { "mono to nothing", makeLayout (mono, juce::AudioChannelSet::disabled()), false },
            { "quad to quad", makeLayout (juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic()), false },
            { "stereo to 5.1", makeLayout (stereo, juce::AudioChannelSet::create5point1()), false },
        };

        for (const auto& c : cases)
        {
            // A hosted bus that is switched off is the host's own choice, which VST3 does not let the
            // plug-in refuse.
            if (subject.hosted && c.layout.getMainOutputChannelSet().isDisabled())
                continue;
            SCOPED_TRACE (c.name);
            // Ports fixed at build time offer the default layout only.
            const auto expected = c.allowed && (! subject.fixedLayout || c.layout == makeLayout (stereo, stereo));
            EXPECT_EQ (instance.setBusesLayout (c.layout), expected);

            if (expected)
            {
                EXPECT_EQ (instance.getChannelLayoutOfBus (true, 0), c.layout.getMainInputChannelSet());
                EXPECT_EQ (instance.getChannelLayoutOfBus (false, 0), c.layout.getMainOutputChannelSet());

                // The layout works: audio in, finite audio out.
                conformance::prepare (instance, 48000.0, 256);
                juce::AudioBuffer<float> buffer (conformance::channelsOf (instance), 256);
                conformance::TestSignal signal (48000.0, 3);
                conformance::OutputInspector inspector;
                for (int block = 0; block < 8; ++block)
                {
                    signal.fill (buffer, 256);
                    conformance::processBlock (instance, buffer, 256);
                    inspector.inspect (buffer, 256);
                }
                EXPECT_TRUE (inspector.clean());
                EXPECT_GT (inspector.peak, 0.001f) << "audio passes";
                instance.releaseResources();
            }
        }

        EXPECT_TRUE (instance.setBusesLayout (makeLayout (stereo, stereo)));
    }

    static void checkTail (const ConformanceSubject& subject, juce::AudioProcessor& instance)
    {
        conformance::prepare (instance, 48000.0, 512);
        juce::AudioBuffer<float> buffer (conformance::channelsOf (instance), 512);
        const auto settle = [&]
        {
            // Hosts that pass values with audio see them after a few blocks.
            for (int block = 0; block < 4; ++block)
            {
                buffer.clear();
                conformance::processBlock (instance, buffer, 512);
            }
        };
        settle();

        if (! subject.reportsTail)
            return;

        // Loops held forever never end.
        EXPECT_TRUE (std::isinf (instance.getTailLengthSeconds()));

        // Hold 10 s, a phrase of 1.5 s, fade 100 % of the phrase: 10 + 1.5 + 2 * 1.5 = 14.5, in whole seconds.
        conformance::setPlain (instance, "Hold time", 10.0f);
        settle();
        EXPECT_NEAR (instance.getTailLengthSeconds(), 14.0, 1.0 / 48000.0);
        instance.releaseResources();
    }
};

TESSARY_REGISTER_HOST_CHECK (IdentityCheck)
} // namespace
