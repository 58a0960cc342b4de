#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

namespace
{
// Dispatches the framework's messages on a thread of its own, made the message thread there, as a
// plug-in client that runs its own message thread does. When it ends the calling thread is the
// message thread again, as the other tests expect.
class OwnMessageThread
{
public:
    OwnMessageThread()
    {
        thread = std::thread ([this]
        {
            auto* messages = juce::MessageManager::getInstance();
            messages->setCurrentThreadAsMessageThread();
            threadId = std::this_thread::get_id();
            started.signal();

            while (! stopRequested.load())
                messages->runDispatchLoopUntil (10);
        });
        started.wait();
    }

    ~OwnMessageThread()
    {
        stopRequested = true;
        thread.join();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    bool isCurrentThread() const { return std::this_thread::get_id() == threadId; }

private:
    std::thread thread;
    std::thread::id threadId;
    juce::WaitableEvent started;
    std::atomic<bool> stopRequested { false };
};

// Watches a copy of the parameter tree and holds the first copy of the watched parameter's value
// into it made on the message thread (the parameter state's timer, then inside the undo manager's
// perform) until the destruction has begun, and 100 ms longer.
class FlushHolder : private juce::ValueTree::Listener
{
public:
    FlushHolder (juce::ValueTree stateTree, juce::String id) : tree (std::move (stateTree)), parameterId (std::move (id))
    {
        tree.addListener (this);
    }

    ~FlushHolder() override { tree.removeListener (this); }

    void holdOn (const OwnMessageThread& thread) { messageThread = &thread; }

    juce::WaitableEvent flushHeld;
    juce::WaitableEvent destructionBegun;
    std::atomic<bool> flushEnded { false };

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier&) override
    {
        if (messageThread == nullptr || ! messageThread->isCurrentThread()
            || changed.getProperty ("id").toString() != parameterId || alreadyHeld.exchange (true))
            return;

        flushHeld.signal();
        destructionBegun.wait (10000);
        juce::Thread::sleep (100);
        flushEnded = true;
    }

    juce::ValueTree tree;
    const juce::String parameterId;
    const OwnMessageThread* messageThread = nullptr;
    std::atomic<bool> alreadyHeld { false };
};

// What a witness saw when it went: whether the thread that destroyed it held the message thread.
enum class WitnessSaw
{
    notGoneYet,
    messageThreadHeld,
    messageThreadFree
};

void PrintTo (WitnessSaw saw, std::ostream* out)
{
    *out << (saw == WitnessSaw::notGoneYet ? "not gone yet" : saw == WitnessSaw::messageThreadHeld ? "message thread held" : "message thread free");
}

WitnessSaw whatThisThreadHolds()
{
    return juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager() ? WitnessSaw::messageThreadHeld
                                                                                      : WitnessSaw::messageThreadFree;
}

// Lives in the parameter state's tree, as a property value, and goes with the tree.
struct TreeWitness : public juce::ReferenceCountedObject
{
    explicit TreeWitness (std::atomic<WitnessSaw>& seen) : saw (seen) {}
    ~TreeWitness() override { saw = whatThisThreadHolds(); }
    std::atomic<WitnessSaw>& saw;
};

// Lives in the undo manager's history and goes with the undo manager.
struct UndoWitness : public juce::UndoableAction
{
    explicit UndoWitness (std::atomic<WitnessSaw>& seen) : saw (seen) {}
    ~UndoWitness() override { saw = whatThisThreadHolds(); }
    bool perform() override { return true; }
    bool undo() override { return true; }
    std::atomic<WitnessSaw>& saw;
};
} // namespace

// A host may destroy the plug-in on a thread of its own while the framework's message thread copies
// parameter values into the state's tree: the destructor must let that flush end before the tree
// and the undo manager go.
TEST (ParameterFlushDestructionStress, DestructionWaitsForAFlushRunningOnAnotherMessageThread)
{
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));

        auto processor = std::make_unique<CairnV1AudioProcessor>();
        FlushHolder holder (processor->parameterState.state, ParameterIds::dryVolumePercent);
        bool held = false;
        {
            const OwnMessageThread messageThread;
            holder.holdOn (messageThread);

            auto* parameter = processor->parameterState.getParameter (ParameterIds::dryVolumePercent);
            ASSERT_NE (parameter, nullptr);
            parameter->setValueNotifyingHost (round % 2 == 0 ? 0.9f : 0.1f);

            held = holder.flushHeld.wait (10000);
            EXPECT_TRUE (held) << "the parameter state's timer never copied the new value into its tree";

            holder.destructionBegun.signal();
            processor.reset();
            EXPECT_TRUE (! held || holder.flushEnded.load()) << "the destructor returned while the flush still ran";
        }

        if (! held)
            return;
    }
}

// Whatever the message thread may run on (the parameter state's timer, the listeners of its tree)
// must find the message thread held by the destruction until the state and its undo manager have
// gone, not only while the destructor's body runs. A witness in each, destroyed with them while
// another thread dispatches the messages, tells what the destroying thread held then. The test
// keeps no copy of the tree, so the witness goes exactly when the state does.
TEST (ParameterFlushDestructionStress, TheMessageThreadStaysHeldUntilTheStateAndItsUndoManagerHaveGone)
{
    struct Case
    {
        const char* holder;
        std::function<void (CairnV1AudioProcessor&, std::atomic<WitnessSaw>&)> place;
    };

    const Case cases[] {
        { "the parameter state's tree", [] (CairnV1AudioProcessor& processor, std::atomic<WitnessSaw>& saw)
          { processor.parameterState.state.setProperty ("lockWitness", juce::var (new TreeWitness (saw)), nullptr); } },
        { "the undo manager", [] (CairnV1AudioProcessor& processor, std::atomic<WitnessSaw>& saw)
          { ASSERT_TRUE (processor.undoManager.perform (new UndoWitness (saw))); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.holder);
        std::atomic<WitnessSaw> saw { WitnessSaw::notGoneYet };

        // Placed while this thread is still the message thread, so that nothing else touches the tree.
        auto processor = std::make_unique<CairnV1AudioProcessor>();
        c.place (*processor, saw);
        ASSERT_EQ (saw.load(), WitnessSaw::notGoneYet);

        {
            const OwnMessageThread messageThread;
            ASSERT_FALSE (messageThread.isCurrentThread());
            processor.reset();
        }

        EXPECT_EQ (saw.load(), WitnessSaw::messageThreadHeld);
    }
}
