// A choice a host sets by the name it shows is the choice the plug-in saves: the host turns the name
// into a value by the format's own description of the choices (an LV2 host by the scale points of the
// bundle's Turtle file), so a wrong description sets a different choice than the one picked.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"
#include "conformance/host/HostParameterTable.h"

#include <algorithm>
#include <cstring>

namespace
{
struct ChoiceByName
{
    const char* id;
    const char* text;
};

// Choices of more than two values, and names away from both ends of their lists.
const ChoiceByName choicesByName[] {
    { "looperBufferLengthSynced", "Half note (1/2 bar)" },
    { "macroLooperBufferLengthSynced", "Two bars" },
    { "transportControl", "Pause" },
    { "transportControl", "Restart" },
    { "quantization", "Octaves" },
};

class ChoiceByNameCheck : public HostConformanceCheck
{
public:
    ChoiceByNameCheck() : HostConformanceCheck ("ChoiceByName") {}

    void run (const ConformanceSubject& subject, ConformanceContext&) override
    {
        auto instance = subject.create();
        ASSERT_NE (instance, nullptr);
        conformance::prepare (*instance, 48000.0, 256);
        juce::AudioBuffer<float> buffer (conformance::channelsOf (*instance), 256);

        for (const auto& choice : choicesByName)
        {
            SCOPED_TRACE (std::string (choice.id) + " set to \"" + choice.text + "\"");
            const auto& table = hostParameterTable();
            const auto row = std::find_if (table.begin(), table.end(), [&] (const HostParameterRow& r)
                                           { return std::strcmp (r.id, choice.id) == 0; });
            ASSERT_NE (row, table.end());
            const auto named = std::find_if (row->choices.begin(), row->choices.end(), [&] (const char* name)
                                             { return std::strcmp (name, choice.text) == 0; });
            ASSERT_NE (named, row->choices.end());
            const auto index = (float) (named - row->choices.begin());

            auto* parameter = conformance::findParameter (*instance, row->name);
            ASSERT_NE (parameter, nullptr);
            parameter->setValueNotifyingHost (parameter->getValueForText (choice.text));

            // Values a format passes along with audio reach the plug-in within some blocks.
            for (int block = 0; block < std::max (4, subject.blocksUntilRestoredValuesShow); ++block)
            {
                buffer.clear();
                conformance::processBlock (*instance, buffer, 256);
            }

            const auto saved = conformance::savedParameterValues (subject.unwrapState (conformance::saveState (*instance)));
            ASSERT_EQ (saved.count (choice.id), 1u);
            EXPECT_EQ (saved.at (choice.id), index);
        }
        instance->releaseResources();
    }
};

TESSARY_REGISTER_HOST_CHECK (ChoiceByNameCheck)
} // namespace
