// Loads the built VST3 and LV2 from disk through the framework's own hosting, as a host would.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <vector>

#include "ExitAfterPreparationTests.h"
#include "ModuleReleaseTests.h"
#include "SlowNameLookupTests.h"
#include "PrivateXServer.h"
#include "render/BareXServer.h"
#include "support/IsolatedTestMain.h"

namespace
{
struct FormatCase
{
    const char* name;
    const char* path;
};

const FormatCase formats[] = {
    { "VST3", TESSARY_VST3_PATH },
    { "LV2", TESSARY_LV2_PATH },
};

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& manager, const FormatCase& format)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* pluginFormat : manager.getFormats())
    {
        if (pluginFormat->getName() != format.name)
            continue;

        // LV2 plug-ins are found by URI once their bundle's folder has been searched; the search
        // also lists every other LV2 plug-in installed on the machine.
        if (juce::String (format.name) == "LV2")
        {
            const juce::FileSearchPath folder (juce::File (format.path).getParentDirectory().getFullPathName());
            for (const auto& uri : pluginFormat->searchPathsForPlugins (folder, false, false))
                if (uri == TESSARY_LV2_URI)
                    pluginFormat->findAllTypesForFile (found, uri);
        }
        else
        {
            pluginFormat->findAllTypesForFile (found, format.path);
        }
    }

    if (found.isEmpty())
        return {};

    juce::String error;
    auto instance = manager.createPluginInstance (*found[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

void process (juce::AudioPluginInstance& instance, int numBlocks, float inputValue, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    for (int block = 0; block < numBlocks; ++block)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, inputValue * std::sin (0.05f * (float) (i + block * buffer.getNumSamples())));
        instance.processBlock (buffer, midi);
    }
}

class PluginHosting : public ::testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        manager.addFormat (new juce::VST3PluginFormat());
        manager.addFormat (new juce::LV2PluginFormat());
    }

    juce::AudioPluginFormatManager manager;
};
} // namespace

TEST_P (PluginHosting, LoadsWithItsParametersAndPassesAudio)
{
    const auto& format = GetParam();
    auto instance = load (manager, format);
    ASSERT_NE (instance, nullptr) << "could not load " << format.path;

    EXPECT_EQ (instance->getName(), "Tessary");
    // The plug-in's 26 parameters in host order, plus the bypass parameter that the wrapper adds.
    juce::StringArray names;
    int bypassCount = 0;
    for (auto* parameter : instance->getParameters())
    {
        if (parameter->getName (100) == "Bypass")
            ++bypassCount;
        else
            names.add (parameter->getName (100));
    }
    EXPECT_EQ (bypassCount, 1);

    juce::StringArray expected { "Threshold (db)", "Dry volume", "Wet volume", "Tempo syncing", "Looper size",
                                 "Looper size (synced)", "Looper num", "Jitter", "Hold time", "Reverse playback", "Pitch",
                                 "Quantization", "Crossfade length", "Random skip", "Fade time mode", "Fade time (seconds)",
                                 "Fade time (percentage of loop)", "High-pass freq", "Low-pass freq", "Transport syncing",
                                 "Macro-looper mode", "Macro-looper size", "Macro-looper size (synced)", "Macro hold time",
                                 "Performance mode", "Recording enabled" };

    // The LV2 host lists its control ports in its own order; VST3 keeps the host order.
    if (juce::String (format.name) == "LV2")
    {
        names.sort (false);
        expected.sort (false);
    }
    EXPECT_EQ (names, expected);

    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
    process (*instance, 20, 0.25f, buffer);

    float peak = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        peak = juce::jmax (peak, buffer.getMagnitude (channel, 0, buffer.getNumSamples()));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
    }
    EXPECT_GT (peak, 0.01f) << "audio passes";
    instance->releaseResources();
}

TEST_P (PluginHosting, SavedStateRestoresIntoASecondInstance)
{
    const auto& format = GetParam();
    auto first = load (manager, format);
    ASSERT_NE (first, nullptr);

    auto* wet = findParameter (*first, "Wet volume");
    auto* loopers = findParameter (*first, "Looper num");
    ASSERT_NE (wet, nullptr);
    ASSERT_NE (loopers, nullptr);
    // Normalised values: 80 % wet, five loopers.
    wet->setValueNotifyingHost (0.8f);
    loopers->setValueNotifyingHost (1.0f);

    first->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    process (*first, 4, 0.0f, buffer);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = load (manager, format);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    // A restored LV2 parameter shows only after a few blocks.
    second->prepareToPlay (48000.0, 256);
    process (*second, 8, 0.0f, buffer);

    auto* restoredWet = findParameter (*second, "Wet volume");
    auto* restoredLoopers = findParameter (*second, "Looper num");
    ASSERT_NE (restoredWet, nullptr);
    ASSERT_NE (restoredLoopers, nullptr);
    EXPECT_NEAR (restoredWet->getValue(), 0.8f, 0.005f);
    EXPECT_NEAR (restoredLoopers->getValue(), 1.0f, 0.001f);

    first->releaseResources();
    second->releaseResources();
}

// A host closes a session, or makes the plug-in anew for another rate, while automation moves: the
// plug-in's own message thread may be copying parameter values into its state at that moment.
TEST_P (PluginHosting, DestroyedOftenWhileItsParametersMove)
{
    const auto& format = GetParam();
    const juce::StringArray moving { "Dry volume", "Wet volume", "Jitter", "High-pass freq" };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    constexpr int rounds = 150;
    constexpr int blockSize = 32;

    juce::AudioBuffer<float> buffer;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        auto instance = load (manager, format);
        ASSERT_NE (instance, nullptr) << "could not load " << format.path;

        std::vector<juce::AudioProcessorParameter*> parameters;
        for (const auto& name : moving)
        {
            parameters.push_back (findParameter (*instance, name));
            ASSERT_NE (parameters.back(), nullptr) << name;
        }

        const auto rate = rates[round % 3];
        instance->enableAllBuses();
        instance->prepareToPlay (rate, 512);
        buffer.setSize (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);

        // A tenth of a second of audio in blocks of 32 samples, with the host's messages handled now and
        // then, so that the plug-in's message thread copies values into its state while the instance lives.
        const auto numBlocks = (int) (rate / 10.0) / blockSize;
        for (int block = 0; block < numBlocks; ++block)
        {
            for (size_t i = 0; i < parameters.size(); ++i)
                parameters[i]->setValue ((float) ((block * 7 + (int) i * 13 + round) % 100) / 100.0f);
            process (*instance, 1, 0.25f, buffer);
            if (block % 4 == 3)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        // The last blocks' changes may still be on their way into the plug-in's state when it goes.
        instance->releaseResources();
        instance.reset();
    }
}

INSTANTIATE_TEST_SUITE_P (BuiltPlugins, PluginHosting, ::testing::ValuesIn (formats),
                          [] (const auto& info) { return std::string (info.param.name); });

int main (int argc, char** argv)
{
    if (const auto childResult = runModuleReleaseChildIfAsked (argc, argv); childResult >= 0)
        return childResult;
    if (const auto childResult = runSlowLookupChildIfAsked (argc, argv); childResult >= 0)
        return childResult;
    if (const auto childResult = runExitAfterPreparationChildIfAsked (argc, argv); childResult >= 0)
        return childResult;

    // The hosted windows open on the display given, or on a private one.
    const PrivateXServer display;
    prepareBareXServer();
    return runIsolatedTests (argc, argv);
}
