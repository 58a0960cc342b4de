// Saved state as hosts use it: a project saved and reopened, a state restored while audio runs, before
// preparation, and from a background thread while the window opens.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"
#include "conformance/host/HostParameterTable.h"
#include "support/AudioThread.h"

#include <atomic>
#include <thread>

namespace
{
// Takes one randomised state and restores it under different conditions, comparing what the
// instance saves afterwards byte for byte where no audio races with the restore. The first
// scenario produces the saved block that the later ones reuse, so it has to run first. Values
// reach an instance through randomise or setStateInformation, and settle then runs silent blocks
// before anything is saved or compared. The two threaded scenarios alternate between two different
// states, so that each restore has something to change.
class StateCheck : public HostConformanceCheck
{
public:
    StateCheck() : HostConformanceCheck ("State") {}

    void run (const ConformanceSubject& subject, ConformanceContext& context) override
    {
        juce::Random random (context.seed);

        // Randomise, save, restore into a new instance, save again: the same bytes.
        juce::MemoryBlock saved;
        {
            SCOPED_TRACE ("save, restore into a new instance, save again");
            auto first = subject.create();
            ASSERT_NE (first, nullptr);
            conformance::prepare (*first, 48000.0, 256);
            randomise (*first, random);
            // Without these blocks the save could miss values still on their way, and the second
            // instance would be compared with an incomplete state.
            settle (subject, *first);
            saved = conformance::saveState (*first);
            // An empty block would leave the later scenarios nothing to restore, so the whole run
            // ends here.
            ASSERT_GT (saved.getSize(), 0u);

            auto second = subject.create();
            ASSERT_NE (second, nullptr);
            conformance::prepare (*second, 48000.0, 256);
            second->setStateInformation (saved.getData(), (int) saved.getSize());
            settle (subject, *second);
            EXPECT_TRUE (conformance::saveState (*second) == saved) << "the restored state saves differently";

            for (auto* parameter : first->getParameters())
            {
                // Compared in the parameter's own units: a bool or choice keeps only what it snaps to.
                const auto* row = findHostParameterRow (parameter->getName (1024));
                auto* restored = conformance::findParameter (*second, parameter->getName (1024));
                // Parameters without a row in the table, such as a wrapper's bypass, have no range
                // to compare in and are passed over.
                if (row == nullptr)
                    continue;
                ASSERT_NE (restored, nullptr);
                const auto linear = subject.linearNormalisation;
                // The tolerance is a thousandth of the row's range: a row from 0 to 100 allows a
                // difference of 0.1.
                EXPECT_NEAR (row->denormalise (restored->getValue(), linear), row->denormalise (parameter->getValue(), linear),
                             1.0e-3f * (row->end - row->start))
                    << row->name;
            }
        }

        {
            SCOPED_TRACE ("restore before preparation");
            auto instance = subject.create();
            ASSERT_NE (instance, nullptr);
            // The restore has to come before prepare here, since the point is that preparation
            // keeps the restored values.
            instance->setStateInformation (saved.getData(), (int) saved.getSize());
            conformance::prepare (*instance, 48000.0, 256);
            settle (subject, *instance);
            EXPECT_TRUE (conformance::saveState (*instance) == saved);
        }

        {
            SCOPED_TRACE ("restore while audio runs");
            auto instance = subject.create();
            ASSERT_NE (instance, nullptr);
            conformance::configureBusyEngine (*instance);
            conformance::prepare (*instance, 48000.0, 256);

            // States to alternate between: the saved one and the busy one.
            const auto busy = conformance::saveState (*instance);
            conformance::OutputInspector inspector;
            conformance::TestSignal signal (48000.0, context.seed);
            HostBlock block (conformance::channelsOf (*instance), 256);
            // The callback uses signal, block and inspector by reference, so they are declared
            // before the thread and outlive it. This thread reads the inspector only after stop().
            AudioThread audioThread ([&] (juce::int64)
            {
                signal.fill (block.audio, 256);
                block.process (*instance);
                inspector.inspect (block.audio, 256);
            });

            for (int restore = 0; restore < context.scaled (200, 20); ++restore)
            {
                // Even passes restore the saved state and odd ones the busy state, so consecutive
                // restores differ.
                const auto& state = restore % 2 == 0 ? saved : busy;
                instance->setStateInformation (state.getData(), (int) state.getSize());
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
            audioThread.stop();
            EXPECT_TRUE (inspector.clean());
            instance->releaseResources();
        }

        // Skipped where the editor needs a display and there is none, as the window could not
        // open.
        if (! subject.editorNeedsDisplay || conformance::hasDisplay())
        {
            SCOPED_TRACE ("restore from a background thread while the window opens");
            auto instance = subject.create();
            ASSERT_NE (instance, nullptr);
            conformance::prepare (*instance, 48000.0, 256);
            const auto fresh = conformance::saveState (*instance);

            std::atomic<bool> stop { false }, finished { false };
            std::thread restorer ([&]
            {
                // The flag is read only between restores, so a restore that has begun is completed
                // before finished is set.
                for (int restore = 0; ! stop.load(); ++restore)
                {
                    const auto& state = restore % 2 == 0 ? saved : fresh;
                    instance->setStateInformation (state.getData(), (int) state.getSize());
                }
                finished = true;
            });

            for (int opening = 0; opening < context.scaled (10, 3); ++opening)
            {
                // The editor lives for one pass of the loop, so each pass opens a new one while
                // restores go on.
                const conformance::ShownEditor shown (*instance);
                EXPECT_NE (shown.get(), nullptr);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            }

            // The framework's VST3 host restores under the message manager's lock: the message
            // loop keeps running until the last restore is through.
            stop = true;
            while (! finished.load())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            // Joining earlier would block the message thread while a restore may be waiting for
            // its lock; by now the thread has no restore left to do.
            restorer.join();

            // The race may end on either state, so the saved one is restored once more to give the
            // comparison a known result.
            instance->setStateInformation (saved.getData(), (int) saved.getSize());
            settle (subject, *instance);
            EXPECT_TRUE (conformance::saveState (*instance) == saved);
            instance->releaseResources();
        }
    }

private:
    // Draws a normalised value from 0 to 1 for each parameter but the bypass, which keeps its
    // value so that audio still goes through the engine.
    static void randomise (juce::AudioProcessor& instance, juce::Random& random)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (1024) != "Bypass")
                parameter->setValueNotifyingHost (random.nextFloat());
    }

    // Lets values that a format passes along with audio arrive, and the parameter state catch up.
    static void settle (const ConformanceSubject& subject, juce::AudioProcessor& instance)
    {
        juce::AudioBuffer<float> buffer (conformance::channelsOf (instance), 256);
        // At least two blocks run even if the subject asks for fewer: 0 gives 2, while 10 gives
        // 10.
        for (int block = 0; block < juce::jmax (2, subject.blocksUntilRestoredValuesShow); ++block)
        {
            // Processing writes its output into this buffer, so it is cleared each time to keep
            // the input silent.
            buffer.clear();
            conformance::processBlock (instance, buffer, 256);
        }
    }
};

TESSARY_REGISTER_HOST_CHECK (StateCheck)
} // namespace
