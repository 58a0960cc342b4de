// The window as hosts treat it: opened and closed again, opened while audio runs, and open while
// every parameter moves.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"
#include "support/AudioThread.h"

#include <thread>

namespace
{
class EditorCheck : public HostConformanceCheck
{
public:
    EditorCheck() : HostConformanceCheck ("Editor") {}

    // The smallest window the editor takes: half its design size of 768 x 580.
    static constexpr int minimumWidth = 384, minimumHeight = 290;

    void run (const ConformanceSubject& subject, ConformanceContext& context) override
    {
        if (subject.editorNeedsDisplay && ! conformance::hasDisplay())
            GTEST_SKIP() << "this host cannot create the window without an X display, and this process has none "
                            "(the framework's LV2 host embeds the plug-in's window at creation)";

        auto instance = subject.create();
        ASSERT_NE (instance, nullptr);

        // Created twice before any preparation, each closed before the next.
        for (int opening = 0; opening < 2; ++opening)
        {
            const conformance::ShownEditor shown (*instance);
            ASSERT_NE (shown.get(), nullptr);
            // The plug-in's own size, not a host's placeholder: the window is never smaller.
            EXPECT_GE (shown.get()->getWidth(), minimumWidth);
            EXPECT_GE (shown.get()->getHeight(), minimumHeight);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        // Opened while audio runs, then every parameter set at random with the window open.
        conformance::configureBusyEngine (*instance);
        conformance::prepare (*instance, 48000.0, 256);
        conformance::OutputInspector inspector;
        conformance::TestSignal signal (48000.0, context.seed);
        HostBlock block (conformance::channelsOf (*instance), 256);
        AudioThread audioThread ([&] (juce::int64)
        {
            signal.fill (block.audio, 256);
            block.process (*instance);
            inspector.inspect (block.audio, 256);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });

        {
            const conformance::ShownEditor shown (*instance);
            ASSERT_NE (shown.get(), nullptr);

            juce::Random random (context.seed);
            const auto& parameters = instance->getParameters();
            for (int change = 0; change < context.scaled (100, 20); ++change)
            {
                auto* parameter = parameters[random.nextInt (parameters.size())];
                if (parameter->getName (1024) != "Bypass")
                    parameter->setValueNotifyingHost (random.nextFloat());
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            }
        }

        audioThread.stop();
        EXPECT_TRUE (inspector.clean());
        instance->releaseResources();
    }
};

TESSARY_REGISTER_HOST_CHECK (EditorCheck)
} // namespace
