#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

Layout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out, bool withInput = true, bool withOutput = true)
{
    Layout layout;
    if (withInput)
        layout.inputBuses.add (in);
    if (withOutput)
        layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST (ProcessorShell, AcceptsExactlyTheThreeLayouts)
{
    CairnV1AudioProcessor processor;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();

    struct Case
    {
        const char* name;
        Layout layout;
        bool accepted;
    };
    const Case cases[] = {
        { "mono to mono", makeLayout (mono, mono), true },
        { "mono to stereo", makeLayout (mono, stereo), true },
        { "stereo to stereo", makeLayout (stereo, stereo), true },
        { "stereo to mono", makeLayout (stereo, mono), false },
        { "mono to nothing", makeLayout (mono, disabled), false },
        { "no output bus", makeLayout (mono, mono, true, false), false },
        { "no input bus", makeLayout (mono, stereo, false, true), false },
        { "quad to quad", makeLayout (juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic()), false },
        { "stereo to 5.1", makeLayout (stereo, juce::AudioChannelSet::create5point1()), false },
        { "LCR to LCR", makeLayout (juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR()), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (processor.checkBusesLayoutSupported (c.layout), c.accepted);
    }
}

TEST (ProcessorShell, HostAnswers)
{
    CairnV1AudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Tessary");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);

    processor.setCurrentProgram (5);
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    for (int index : { 0, 1, -3, 99 })
        EXPECT_EQ (processor.getProgramName (index), juce::String());

    // The default buses: one stereo "Input" and one stereo "Output", both enabled.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorShell, ConstructedAndDestroyedWithoutPreparation)
{
    // Several instances: each draws its own 24-bit link id and none touches the engine on the way out.
    for (int i = 0; i < 4; ++i)
    {
        auto processor = std::make_unique<CairnV1AudioProcessor>();
        EXPECT_FALSE (processor->isPrepared.load());
        EXPECT_GE (processor->instanceId.load(), 0);
        EXPECT_LE (processor->instanceId.load(), 16777215);
        EXPECT_GE (processor->getTailLengthSeconds(), 0.0);
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        processor.reset();
    }
}

TEST (ProcessorShell, PitchQuantisationAndRatios)
{
    CairnV1AudioProcessor processor;
    auto* quantization = processor.quantizationParam;

    struct Case
    {
        int choice;
        int semitones;
        int expected;
    };
    const Case cases[] = {
        { 0, -12, -12 }, { 0, 5, 5 }, { 0, 12, 12 },
        { 1, 7, 12 }, { 1, 6, 0 }, { 1, -6, 0 }, { 1, -7, -12 },
        { 2, 10, 12 }, { 2, 9, 7 }, { 2, 5, 7 }, { 2, 4, 0 }, { 2, -4, 0 }, { 2, -5, -7 }, { 2, -9, -7 }, { 2, -10, -12 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.choice) + " / " + juce::String (c.semitones));
        quantization->setValueNotifyingHost (quantization->convertTo0to1 ((float) c.choice));
        EXPECT_EQ (processor.getQuantizedPitch (c.semitones), c.expected);
    }

    EXPECT_DOUBLE_EQ (processor.getPitchRatio (0), 1.0);
    EXPECT_DOUBLE_EQ (processor.getPitchRatio (7), 1.498307);
    EXPECT_DOUBLE_EQ (processor.getPitchRatio (12), 2.0);
    EXPECT_DOUBLE_EQ (processor.getPitchRatio (-7), 1.0 / 1.498307);
    EXPECT_DOUBLE_EQ (processor.getPitchRatio (-12), 0.5);
}
