// Changing the program and restoring the current one, as hosts do when they build a program menu.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"

namespace
{
class ProgramsCheck : public HostConformanceCheck
{
public:
    ProgramsCheck() : HostConformanceCheck ("Programs") {}

    void run (const ConformanceSubject& subject, ConformanceContext&) override
    {
        auto instance = subject.create();
        ASSERT_NE (instance, nullptr);
        conformance::prepare (*instance, 48000.0, 256);

        const auto count = instance->getNumPrograms();
        EXPECT_TRUE (subject.acceptsProgramCount (count)) << count << " programs";

        conformance::setPlain (*instance, "Wet volume", 80.0f);
        conformance::setPlain (*instance, "Looper num", 5.0f);
        const auto before = conformance::saveState (*instance);
        const auto current = instance->getCurrentProgram();

        // Every program, an index past the end, then back to the current one.
        for (int program = 0; program <= count; ++program)
        {
            instance->setCurrentProgram (program);
            (void) instance->getProgramName (program);
        }
        instance->setCurrentProgram (current);
        EXPECT_EQ (instance->getCurrentProgram(), current);

        if (! subject.hosted)
        {
            EXPECT_EQ (instance->getProgramName (0), juce::String());
            EXPECT_EQ (instance->getProgramName (5), juce::String());
            instance->changeProgramName (0, "renamed");
            EXPECT_EQ (instance->getProgramName (0), juce::String());
        }

        // With a single program, choosing it changes no setting.
        juce::AudioBuffer<float> buffer (conformance::channelsOf (*instance), 256);
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            conformance::processBlock (*instance, buffer, 256);
        }
        if (subject.programChangeKeepsSettings)
            EXPECT_TRUE (conformance::saveState (*instance) == before) << "the program change altered the state";
        instance->releaseResources();
    }
};

TESSARY_REGISTER_HOST_CHECK (ProgramsCheck)
} // namespace
