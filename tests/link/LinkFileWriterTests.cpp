#include <gtest/gtest.h>

#include "link/LinkFileWriter.h"
#include "support/LoopbackHttpServer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The link's file rewrites run one at a time in the order they were posted, whoever posts them:
// each reads the file, changes it and renames a new one over it, so two at once, or a later one
// first, lose a line.
TEST (LinkFileWriterStress, RewritesPostedBehindASlowOneRunAfterItOneAtATimeInOrder)
{
    struct Record
    {
        std::mutex lock;
        std::vector<int> order;
        std::atomic<int> running { 0 }, mostAtOnce { 0 }, done { 0 };
    };
    const auto record = std::make_shared<Record>();
    constexpr int numRewrites = 8;

    const auto rewrite = [record] (int index, int takesMs)
    {
        return [record, index, takesMs]
        {
            const auto now = ++record->running;
            for (auto most = record->mostAtOnce.load(); now > most && ! record->mostAtOnce.compare_exchange_weak (most, now);)
            {
            }
            {
                const std::lock_guard<std::mutex> l (record->lock);
                record->order.push_back (index);
            }
            juce::Thread::sleep (takesMs);
            --record->running;
            ++record->done;
        };
    };

    {
        LinkFileWriter writer;
        // The first one is slow (a slow disk): every later one is posted while it runs.
        writer.post (rewrite (0, 300));
        for (int i = 1; i < numRewrites; ++i)
            writer.post (rewrite (i, 5));
    }

    ASSERT_TRUE (waitUntil ([&] { return record->done.load() == numRewrites; }, 10000));
    EXPECT_EQ (record->mostAtOnce.load(), 1);

    std::vector<int> expected;
    for (int i = 0; i < numRewrites; ++i)
        expected.push_back (i);
    const std::lock_guard<std::mutex> l (record->lock);
    EXPECT_EQ (record->order, expected);
}
