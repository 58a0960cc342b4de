#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "link/LiveLinkFixture.h"
#include "processor/DesktopServices.h"
#include "processor/EngineTestHost.h"
#include "support/LoopbackHttpServer.h"

// A window opened while something is already going on (a connected link, a running download)
// shows it as it is, not as the events it missed would have it.
namespace
{
void paintPanel (ResizableComponent& panel)
{
    juce::Image image (juce::Image::ARGB, 768, 580, true);
    juce::Graphics g (image);
    panel.paint (g);
}

void paintMenu (OverflowMenu& menu)
{
    menu.createComponentSnapshot (menu.getLocalBounds(), true, 1.0f);
}

// Folder choosers stay open until the test answers them.
struct OpenChoosers
{
    OpenChoosers()
    {
        DesktopServices::setChooserHandlerForTesting ([this] (const DesktopServices::ChooserRequest&, DesktopServices::ChooserCompletion done)
                                                      { pending.push_back (std::move (done)); });
    }
    ~OpenChoosers() { DesktopServices::setChooserHandlerForTesting ({}); }

    std::vector<DesktopServices::ChooserCompletion> pending;
};
} // namespace

TEST (WindowOpenedLater, PitchRollerFollowsTheLinkAsItIsNotTheEventsBeforeIt)
{
    EngineTestHost host;
    auto& p = *host.processor;
    p.instanceId = LiveLinkTest::processId (72);
    auto& link = p.communicationManager.ipcManager;
    // The peer below sends no heartbeat: it must stay connected until its Goodbye however long
    // the windows take to be made.
    link.timings = LiveLinkTest::scaledTimingsKeepingASilentPeer();
    ASSERT_TRUE (host.prepare (48000.0, 256));
    ASSERT_TRUE (LiveLinkTest::waitUntil ([&] { return link.isConnected() && link.getCurrentPipeName().isNotEmpty(); }));
    PeerSimulator peer;
    ASSERT_TRUE (peer.connect (link.getCurrentPipeName()));
    ASSERT_TRUE (peer.sendHello());
    ASSERT_TRUE (LiveLinkTest::waitUntil ([&] { return p.communicationManager.isPeerConnected() && p.linkConnectedEvent.load(); }));

    // The window open at the time takes the connect event.
    {
        ResizableComponent first (p, p.parameterState);
        paintPanel (first);
        EXPECT_FALSE (first.pitchRoller.isEnabled());
    }

    // Opened later, the link still connected, with no event left to tell it.
    {
        ResizableComponent later (p, p.parameterState);
        EXPECT_FALSE (later.pitchRoller.isEnabled());
        paintPanel (later);
        EXPECT_FALSE (later.pitchRoller.isEnabled());
    }

    // Connected and lost again while no window was open: the stale events must not leave the
    // roller of the next window disabled.
    ASSERT_TRUE (peer.sendGoodbye());
    ASSERT_TRUE (LiveLinkTest::waitUntil ([&] { return ! p.communicationManager.isPeerConnected() && p.linkLostEvent.load(); }));
    p.linkConnectedEvent = true;
    {
        ResizableComponent later (p, p.parameterState);
        paintPanel (later);
        EXPECT_TRUE (later.pitchRoller.isEnabled());

        // From here on the window follows the events as they come.
        p.linkConnectedEvent = true;
        paintPanel (later);
        EXPECT_FALSE (later.pitchRoller.isEnabled());
    }
    peer.disconnect();
}

TEST (WindowOpenedLater, OneDownloadAtATimeAndEveryWindowShowsItsButtonBusy)
{
    // A download that runs until the processor goes: 10 MB, 1 KiB every 20 ms.
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Response r;
        r.body = std::string (10000000, 's');
        r.chunkBytes = 1024;
        r.chunkDelayMs = 20;
        return r;
    });
    const auto folder = juce::File::createTempFile ("download");
    ASSERT_TRUE (folder.createDirectory());
    OpenChoosers choosers;

    auto host = std::make_unique<EngineTestHost>();
    auto& p = *host->processor;
    ASSERT_TRUE (host->prepare (48000.0, 256));
    {
        const std::lock_guard<std::mutex> lock (p.downloadUrlMutex);
        p.macDownloadUrl = juce::URL (server.getBaseUrl() + "/dl/Slow.pkg");
    }
    p.updateAvailable = true;
    p.windowScale = 1.0;

    {
        CairnV1AudioProcessorEditor first (p);
        auto& menu = first.mainPanel.overflowMenu;
        menu.setVisible (true);
        paintMenu (menu);
        ASSERT_TRUE (menu.downloadButton.isVisible());
        EXPECT_TRUE (menu.downloadButton.isEnabled());

        menu.downloadButton.onClick();
        ASSERT_EQ (choosers.pending.size(), 1u);

        // While the chooser is open no second one opens, from this window or another.
        CairnV1AudioProcessorEditor second (p);
        auto& other = second.mainPanel.overflowMenu;
        other.setVisible (true);
        paintMenu (other);
        EXPECT_FALSE (other.downloadButton.isEnabled());
        other.downloadButton.onClick();
        EXPECT_FALSE (p.startDownloadingUpdate());
        EXPECT_EQ (choosers.pending.size(), 1u);

        choosers.pending[0] ({ folder });
        ASSERT_TRUE (waitUntil ([&] { return p.downloadStatus.load() == 1; }));
    }

    // A window opened while the download runs shows it on a button that cannot start another.
    {
        CairnV1AudioProcessorEditor later (p);
        auto& menu = later.mainPanel.overflowMenu;
        menu.setVisible (true);
        for (int i = 0; i < 6; ++i)
            paintMenu (menu);
        EXPECT_EQ (menu.downloadButton.getButtonText(), "Downloading.");
        EXPECT_FALSE (menu.downloadButton.isEnabled());
        menu.downloadButton.onClick();
        EXPECT_FALSE (p.startDownloadingUpdate());
        EXPECT_EQ (choosers.pending.size(), 1u);
    }

    // The processor stops the download when it goes.
    host.reset();
    folder.deleteRecursively();
}
