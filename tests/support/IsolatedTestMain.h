#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace IsolatedTests
{
// The folders a test may leave things in: HOME (with the user configuration, presets and the
// link's registry under it), the temporary folder and the folder of the link's FIFOs.
inline bool pointFoldersAt (const std::string& home)
{
    const auto temporary = home + "/tmp";
    const auto fifos = home + "/fifos";
    for (const auto& folder : { home, home + "/.config", temporary, fifos })
        if (::mkdir (folder.c_str(), 0700) != 0)
            return false;

    // Every variable is set once before any test runs and only overwritten later, so the
    // environment's table never moves under a thread that reads it.
    ::setenv ("HOME", home.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv ("TMPDIR", temporary.c_str(), 1);
    ::setenv ("TESSARY_LINK_FIFO_FOLDER", fifos.c_str(), 1);
    ::setenv ("TESSARY_UPDATE_SERVICE_URL", "", 1);
    return true;
}

// Gives each test folders of its own, so that what one test stores (a window scale, presets,
// registry lines, FIFOs) never reaches another, whatever the order; a developer runs every test
// in one process. A test's folders go when it ends.
class FreshFoldersForEachTest : public ::testing::EmptyTestEventListener
{
public:
    explicit FreshFoldersForEachTest (std::string processFolder) : root (std::move (processFolder)) {}

    void OnTestStart (const ::testing::TestInfo&) override
    {
        current = root + "/test-" + std::to_string (++numStarted);
        if (! pointFoldersAt (current))
            ADD_FAILURE() << "no folders of its own for this test under " << root;
    }

    void OnTestEnd (const ::testing::TestInfo&) override
    {
        juce::File (current).deleteRecursively();
    }

private:
    const std::string root;
    std::string current;
    int numStarted = 0;
};
} // namespace IsolatedTests

// Runs the tests of a process in a temporary folder of its own, so nothing touches the real user
// folders and test processes running side by side never share a file of a fixed name, and with
// no update service, so nothing reaches the network; the folder goes when the tests end.
// afterTests runs once they have, with the framework still up; false fails the program.
inline int runIsolatedTests (int argc, char** argv, const std::function<bool()>& afterTests = {})
{
    char folderTemplate[] = "/tmp/tessary-test-home-XXXXXX";
    const char* root = ::mkdtemp (folderTemplate);
    if (root == nullptr || ! IsolatedTests::pointFoldersAt (std::string (root) + "/process"))
        return 2;

    // Without a display named, the framework tries ":0.0": an X server that another program starts
    // and stops there meanwhile would end this process. The tests draw off-screen; name one that
    // never answers.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        ::setenv ("DISPLAY", "unix:65000", 1);

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new IsolatedTests::FreshFoldersForEachTest (root));

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();

        if (afterTests && ! afterTests() && result == 0)
            result = 1;
    }

    juce::File (root).deleteRecursively();
    return result;
}
