#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <sys/stat.h>
#include <string>

// Runs the tests of a process in a temporary HOME, so nothing touches the real user folders, with a
// temporary folder of its own inside it, so test processes running side by side never share a
// file of a fixed name, and with no update service, so nothing reaches the network; the folder
// goes when the tests end.
inline int runIsolatedTests (int argc, char** argv)
{
    char folderTemplate[] = "/tmp/tessary-test-home-XXXXXX";
    const char* home = ::mkdtemp (folderTemplate);
    if (home == nullptr)
        return 2;

    ::setenv ("HOME", home, 1);
    ::setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);
    const auto temporary = std::string (home) + "/tmp";
    if (::mkdir (temporary.c_str(), 0700) != 0)
        return 2;
    ::setenv ("TMPDIR", temporary.c_str(), 1);
    ::setenv ("TESSARY_UPDATE_SERVICE_URL", "", 1);

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
