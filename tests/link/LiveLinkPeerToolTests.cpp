#include "LiveLinkFixture.h"

using namespace LiveLinkTest;

// The peer tool as a child process, driven through its standard input.
TEST_F (LiveLink, PeerToolAsksForStateAndLeavesWithoutAClaim)
{
    const auto tool = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                          .getParentDirectory().getSiblingFile ("tools").getChildFile ("tessary-peer");
    ASSERT_TRUE (tool.existsAsFile()) << tool.getFullPathName();

    registerLink (processId (60));
    comms->onStateRequest = [] (CommunicationManager::StateReply reply) { reply (0, {}, 0, {}, 0, {}, 0, {}, 0, {}, 3); };

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c",
                                                  "printf 'state\\ngoodbye\\n' | '" + tool.getFullPathName() + "' connect "
                                                      + link().getCurrentPipeName() }));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (10000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;

    const auto lines = juce::StringArray::fromLines (output.trim());
    ASSERT_GE (lines.size(), 3) << output;
    // The greeting's reply comes after the connection line, whatever way the two writes are split.
    EXPECT_TRUE (lines[0].startsWith ("connected to")) << output;
    EXPECT_GT (output.indexOf ("HelloReply"), output.indexOf ("connected to")) << output;
    // Heartbeats may come between; the State reply comes before the tool leaves.
    auto hasState = false;
    for (const auto& line : lines)
        hasState = hasState || line.startsWith ("State looperCount 3");
    EXPECT_TRUE (hasState) << output;

    ASSERT_TRUE (waitUntil ([&] { return events.numLosses() == 1; }));
    EXPECT_EQ (events.numConnects(), 1);
    EXPECT_FALSE (readText (".connections.lock").contains (link().getCurrentPipeName()));
}
