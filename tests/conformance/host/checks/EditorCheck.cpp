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

    void run (const ConformanceSubject& subject, ConformanceContext& context) override
    {
        if (! subject.editorCheckable)
            GTEST_SKIP() << "the window cannot be opened through this host here";

        auto instance = subject.create();
        ASSERT_NE (instance, nullptr);

        // Created twice before any preparation, each closed before the next.
        for (int opening = 0; opening < 2; ++opening)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            EXPECT_GT (editor->getWidth(), 0);
            EXPECT_GT (editor->getHeight(), 0);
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
            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);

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
