#include "LiveLinkFixture.h"

using namespace LiveLinkTest;

// The one test at the link's real timings: heartbeats every second keep a peer for ten seconds;
// silence after a Hello is a loss not before 5 s + 2.5 s.
TEST_F (LiveLink, RealTimingsKeepAndLoseThePeer)
{
    link().timings = IpcManager::Timings();
    registerLink (processId (90));
    connectPeer();

    ASSERT_TRUE (peer.sendHello());
    for (int second = 0; second < 10; ++second)
    {
        juce::Thread::sleep (1000);
        ASSERT_TRUE (peer.sendHeartbeat());
    }
    EXPECT_EQ (events.numLosses(), 0);
    EXPECT_TRUE (comms->isPeerConnected());

    ASSERT_TRUE (peer.sendGoodbye());
    ASSERT_TRUE (waitUntil ([&] { return events.numLosses() == 1; }));

    const auto helloTime = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (peer.sendHello());
    ASSERT_TRUE (waitUntil ([&] { return events.numLosses() == 2; }, 12000));
    const auto silence = events.lastLossTime() - helloTime;
    EXPECT_GE (silence, 7500u - 20u);
    EXPECT_LE (silence, 10000u);
}
