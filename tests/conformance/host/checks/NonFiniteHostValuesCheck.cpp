// A host value that is no number, as a host with a broken automation lane or a damaged project sends
// it: every parameter keeps the value it had, in the plug-in's own saved state. Formats reach the
// plug-in differently (an LV2 host sends the value in the parameter's own units, which the wrapper
// converts; a VST3 host sends it normalised), so each is judged as the host has it.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"
#include "conformance/host/HostParameterTable.h"

#include <limits>
#include <map>

namespace
{
// The parameters' values, by ID, as the plug-in saves them inside the host's state.
std::map<juce::String, float> savedValues (const ConformanceSubject& subject, juce::AudioProcessor& instance)
{
    return conformance::savedParameterValues (subject.unwrapState (conformance::saveState (instance)));
}

class NonFiniteHostValuesCheck : public HostConformanceCheck
{
public:
    NonFiniteHostValuesCheck() : HostConformanceCheck ("NonFiniteHostValues") {}

    void run (const ConformanceSubject& subject, ConformanceContext&) override
    {
        auto instance = subject.create();
        ASSERT_NE (instance, nullptr);
        conformance::prepare (*instance, 48000.0, 256);
        juce::AudioBuffer<float> buffer (conformance::channelsOf (*instance), 256);
        // Enough blocks for values the host has sent to reach the plug-in and show.
        const auto settle = [&]
        {
            for (int block = 0; block < juce::jmax (4, subject.blocksUntilRestoredValuesShow); ++block)
            {
                buffer.clear();
                conformance::processBlock (*instance, buffer, 256);
            }
        };

        // Every parameter away from its default and from its range's start, where a value that was
        // lost used to land (a looper count of 3 became 1 and two loops faded out).
        std::map<juce::String, float> chosen;
        const auto linear = subject.linearNormalisation;
        for (const auto& row : hostParameterTable())
        {
            auto plain = row.denormalise (0.7f, linear);
            if (plain == row.defaultValue)
                plain = row.denormalise (0.3f, linear);
            chosen[row.id] = plain;
            auto* parameter = conformance::findParameter (*instance, row.name);
            ASSERT_NE (parameter, nullptr) << row.name;
            parameter->setValueNotifyingHost (row.normalise (plain, linear));
        }
        settle();

        const auto before = savedValues (subject, *instance);
        for (const auto& row : hostParameterTable())
        {
            ASSERT_EQ (before.count (row.id), 1u) << row.id;
            EXPECT_NEAR (before.at (row.id), chosen[row.id], 1.0e-3f * (row.end - row.start)) << row.id << " was not set";
        }

        for (const auto notANumber : { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN() })
        {
            SCOPED_TRACE (std::signbit (notANumber) ? "-NaN" : "NaN");
            for (const auto& row : hostParameterTable())
                conformance::findParameter (*instance, row.name)->setValueNotifyingHost (notANumber);
            settle();

            const auto after = savedValues (subject, *instance);
            for (const auto& row : hostParameterTable())
            {
                ASSERT_EQ (after.count (row.id), 1u) << row.id;
                EXPECT_EQ (after.at (row.id), before.at (row.id)) << row.id << " moved";
            }
        }

        // A good value afterwards is taken as usual.
        for (const auto& row : hostParameterTable())
            conformance::findParameter (*instance, row.name)->setValueNotifyingHost (row.normalise (row.defaultValue, linear));
        settle();
        const auto restored = savedValues (subject, *instance);
        for (const auto& row : hostParameterTable())
        {
            ASSERT_EQ (restored.count (row.id), 1u) << row.id;
            EXPECT_NEAR (restored.at (row.id), row.defaultValue, 1.0e-3f * (row.end - row.start)) << row.id;
        }

        instance->releaseResources();
    }
};

TESSARY_REGISTER_HOST_CHECK (NonFiniteHostValuesCheck)
} // namespace
