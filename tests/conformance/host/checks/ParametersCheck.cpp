// Every parameter as the parameter table gives it, and text that reads back as the value it shows.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"
#include "conformance/host/HostParameterTable.h"

namespace
{
class ParametersCheck : public HostConformanceCheck
{
public:
    ParametersCheck() : HostConformanceCheck ("Parameters") {}

    void run (const ConformanceSubject& subject, ConformanceContext& context) override
    {
        auto instance = subject.create();
        ASSERT_NE (instance, nullptr);
        const auto& table = hostParameterTable();

        // The table's parameters in host order, and the wrapper's bypass where a format adds one.
        juce::StringArray names, expected;
        auto bypassCount = 0;
        for (auto* parameter : instance->getParameters())
        {
            if (subject.hosted && parameter->getName (1024) == "Bypass")
                ++bypassCount;
            else
                names.add (parameter->getName (1024));
        }
        for (const auto& row : table)
            expected.add (row.name);
        EXPECT_EQ (bypassCount, subject.hosted ? 1 : 0);
        if (subject.fixedLayout)
        {
            // An LV2 host lists the control ports in its own order.
            names.sort (false);
            expected.sort (false);
        }
        EXPECT_EQ (names, expected);

        juce::Random random (context.seed);
        for (const auto& row : table)
        {
            SCOPED_TRACE (row.name);
            auto* parameter = conformance::findParameter (*instance, row.name);
            ASSERT_NE (parameter, nullptr);
            checkAttributes (subject, row, *parameter);
            checkTextRoundTrips (row, *parameter, random, subject.linearNormalisation);
        }
    }

private:
    static void checkAttributes (const ConformanceSubject& subject, const HostParameterRow& row,
                                 juce::AudioProcessorParameter& parameter)
    {
        EXPECT_NEAR (parameter.getDefaultValue(), row.normalise (row.defaultValue, subject.linearNormalisation), 1.0e-4f);
        EXPECT_NEAR (parameter.getValue(), row.normalise (row.defaultValue, subject.linearNormalisation), 1.0e-4f);
        EXPECT_EQ (parameter.getLabel(), juce::String());

        // Choices and switches are discrete to every host; the framework's int parameter shows its
        // steps to the plug-in but not as discrete, so wrappers pass it on as continuous.
        const auto steps = (int) std::lround ((row.end - row.start) / row.interval) + 1;
        const auto choiceOrSwitch = row.kind == HostParameterRow::Kind::choice || row.kind == HostParameterRow::Kind::boolean;
        if (choiceOrSwitch)
        {
            EXPECT_EQ (parameter.getNumSteps(), steps);
            EXPECT_TRUE (parameter.isDiscrete());
        }
        else if (row.kind == HostParameterRow::Kind::integer && ! subject.hosted)
        {
            EXPECT_EQ (parameter.getNumSteps(), steps);
        }
        // Formats carry neither the switch nor the meta-parameter flag to the host.
        if (! subject.hosted)
        {
            EXPECT_EQ (parameter.isBoolean(), row.kind == HostParameterRow::Kind::boolean);
            EXPECT_TRUE (parameter.isMetaParameter());
        }

        if (! subject.fixedLayout)
        {
            EXPECT_EQ (parameter.isAutomatable(), row.automatable);
        }

        // Choice labels are what the host shows for each choice.
        for (size_t index = 0; index < row.choices.size(); ++index)
            EXPECT_EQ (parameter.getText (row.normalise ((float) index, subject.linearNormalisation), 1024), juce::String (row.choices[index]))
                << "choice " << index;
    }

    // Five random values each: value, its text, the value that text reads back as. The text must read
    // back to a value that shows the same text and lies within one step of the first.
    static void checkTextRoundTrips (const HostParameterRow& row, juce::AudioProcessorParameter& parameter,
                                     juce::Random& random, bool linear)
    {
        for (int round = 0; round < 5; ++round)
        {
            const auto value = random.nextFloat();
            const auto text = parameter.getText (value, 1024);
            const auto readBack = parameter.getValueForText (text);
            SCOPED_TRACE (juce::String (value) + " -> \"" + text + "\" -> " + juce::String (readBack));

            EXPECT_FALSE (text.isEmpty());
            EXPECT_EQ (parameter.getText (readBack, 1024), text);
            const auto tolerance = juce::jmax (row.interval, 0.001f * (row.end - row.start));
            EXPECT_NEAR (row.denormalise (readBack, linear), row.denormalise (value, linear), tolerance);
        }
    }
};

TESSARY_REGISTER_HOST_CHECK (ParametersCheck)
} // namespace
