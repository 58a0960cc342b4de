/*
 * Runs one processor in real time and prints changes in its link until the time is up.
 * runLinkCommand creates the host and blocks in the message loop, which calls the host's timer;
 * each callback processes the blocks that are due, reports, and stops the loop once the end time
 * has passed. Processing and reporting thus take turns on the message thread, which needs the
 * framework initialised beforehand.
 */
#include "LinkCommand.h"

#include "processor/PluginProcessor.h"

#include <iostream>

namespace
{
// Feeds the processor silence block by block at the pace of a real device, and reports the
// link's effects as they appear.
class RealTimeLinkHost : private juce::Timer
{
public:
    RealTimeLinkHost (double seconds) : endTime (juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        buffer.setSize (2, blockSize);
        // Taken after preparing, so that preparation leaves no backlog of blocks. endTime was
        // fixed earlier, so that time does count towards the run.
        startTime = juce::Time::getMillisecondCounterHiRes();
        startTimer (5);
    }

    ~RealTimeLinkHost() override
    {
        // Stopped first, so that no callback processes blocks after the resources are released.
        stopTimer();
        processor.releaseResources();
    }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // Samples a device would have played by now: 5 ms gives 240, no block yet; 15 ms gives
        // 720, one block of 512.
        const auto due = (juce::int64) ((now - startTime) * sampleRate / 1000.0);

        // At most 64 blocks, about 0.68 s of sound, so that after a stall the message loop gets
        // its turn; the rest stays due for later callbacks.
        for (int i = 0; i < 64 && played + blockSize <= due; ++i)
        {
            // Cleared each time because processBlock works in place and may leave output here.
            buffer.clear();
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            played += blockSize;
        }

        report();

        if (now >= endTime)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    void say (const juce::String& line)
    {
        std::cout << juce::String ((juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0, 3) << " s  " << line << std::endl;
    }

    void report()
    {
        auto& link = processor.communicationManager.ipcManager;
        const auto pipe = link.getCurrentPipeName();
        // The new value is stored while the line is built, so each change prints once.
        if (pipe != lastPipe)
            say ("pipe " + (lastPipe = pipe));

        // Reads and clears in one step, so an event raised meanwhile waits for the next report;
        // several between two reports print as one.
        if (processor.linkConnectedEvent.exchange (false))
            say ("peer connected");
        if (processor.linkLostEvent.exchange (false))
            say ("peer lost");

        juce::StringArray modes;
        for (auto& mode : processor.linkReverseModes)
            modes.add (juce::String (mode.load()));
        if (modes.joinIntoString (" ") != lastModes)
            say ("reverse modes " + (lastModes = modes.joinIntoString (" ")));

        if (const auto glide = processor.glideSeconds.load(); glide != lastGlide)
            say ("glide time " + juce::String (lastGlide = glide) + " s");

        const auto module = processor.tandemManager.pitchSequencer.getFirstModuleReport();
        if (module.type != lastModuleType)
            say ("pitch module kind " + juce::String (lastModuleType = module.type));
    }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    CairnV1AudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    double startTime = 0.0, endTime;
    juce::int64 played = 0;
    juce::String lastPipe, lastModes;
    double lastGlide = 0.0;
    int lastModuleType = 0;
};
} // namespace

int runLinkCommand (const juce::StringArray& args)
{
    double seconds = 60.0;
    const auto index = args.indexOf ("--seconds");
    if (index >= 0)
        seconds = args[index + 1].getDoubleValue();
    // A missing value reads as an empty string, hence 0, and is refused here like a negative one.
    if (! (seconds > 0.0))
    {
        std::cerr << "link: --seconds needs a positive number" << std::endl;
        return 1;
    }

    {
        // The inner scope destroys the host, stopping its timer and releasing the processor,
        // before the closing line is printed.
        RealTimeLinkHost host (seconds);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    std::cout << "link: done" << std::endl;
    return 0;
}
