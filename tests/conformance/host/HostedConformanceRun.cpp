// The host checks on the built VST3 and LV2 run in the hosting test program, which carries its own
// copy of the framework compiled with plug-in hosting; this runs it, so one filter runs every check.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

TEST (HostConformanceHosted, Vst3AndLv2PassInTheFrameworksHosting)
{
#ifndef TESSARY_HOST_TESTS_PROGRAM
    GTEST_SKIP() << "this build has no hosting test program (sanitizer builds leave it out)";
#else
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { TESSARY_HOST_TESTS_PROGRAM, "--gtest_filter=HostConformance*", "--gtest_brief=1" }));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
#endif
}
