// The audio block allocates nothing, whatever the host's rate and block size. The test programs'
// allocation guard replaces the process's allocator, so a loaded plug-in's allocations count too.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"
#include "support/AllocationGuard.h"

namespace
{
// Each pair of sample rate and block size gets a new instance, set up with the busy engine and
// then prepared, and is fed a test signal block by block. Allocations are counted around the
// processing call alone and summed over the run, and the sum is held against the share the subject
// grants its host. The run must also produce sound, since a silent plug-in would prove little.
class AllocationCheck : public HostConformanceCheck
{
public:
    AllocationCheck() : HostConformanceCheck ("Allocations") {}

    void run (const ConformanceSubject& subject, ConformanceContext& context) override
    {
        const auto seconds = context.scale < 1.0 ? 0.5 : 1.5;

        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (const auto blockSize : { 64, 128, 256, 512, 1024 })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
                auto instance = subject.create();
                ASSERT_NE (instance, nullptr);
                conformance::configureBusyEngine (*instance);
                conformance::prepare (*instance, rate, blockSize);

                juce::AudioBuffer<float> buffer (conformance::channelsOf (*instance), blockSize);
                conformance::TestSignal signal (rate, context.seed);
                juce::MidiBuffer midi;
                size_t allocations = 0, blocksThatAllocated = 0;
                int firstAllocatingBlock = -1;
                auto recordings = 0;

                // The cast comes before the division, so a part block at the end is dropped: 1.5 s
                // at 44100 Hz is 66150 samples, or 64 blocks of 1024.
                for (int block = 0; block < (int) (seconds * rate) / blockSize; ++block)
                {
                    signal.fill (buffer, blockSize);
                    size_t count = 0;
                    {
                        // The guard's scope holds only the processing call, so filling the signal
                        // and measuring the output stay out of the count. The count has to be read
                        // before the scope ends.
                        const ScopedAllocationCount guard;
                        instance->processBlock (buffer, midi);
                        count = guard.count();
                    }
                    allocations += count;
                    blocksThatAllocated += count > 0 ? 1 : 0;
                    if (count > 0 && firstAllocatingBlock < 0)
                        firstAllocatingBlock = block;
                    recordings += buffer.getMagnitude (0, blockSize) > 0.0f ? 1 : 0;
                }

                const auto blocks = (size_t) ((int) (seconds * rate) / blockSize);
                // With 1 allocation per block and 3 in the first, 64 blocks may make 67. Only the
                // total is compared, not each block.
                const auto hostShare = (size_t) subject.hostAllocationsPerBlock * blocks
                                     + (size_t) subject.hostAllocationsInFirstBlock;
                EXPECT_LE (allocations, hostShare) << blocksThatAllocated << " blocks allocated, the first being block "
                                                   << firstAllocatingBlock << "; the host's own share is " << hostShare;
                EXPECT_GT (recordings, 0);
                instance->releaseResources();
            }
        }
    }
};

TESSARY_REGISTER_HOST_CHECK (AllocationCheck)
} // namespace
