// The built plug-ins destroyed while their update check's name lookup gets no answer (a name server
// that never replies: a firewall, a captive portal, a stale resolver). The host's thread must not
// wait for the lookup; once it has ended, no thread of ours may be left; and a host that exits right
// after the destroy, the lookup still waiting, must exit cleanly. Each round runs in a child process
// with a preloaded name lookup that waits ten seconds and then fails (SlowLookupShim.cpp).
#include "SlowNameLookupTests.h"
#include "BuiltPluginRound.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
constexpr const char* childFlag = "--slow-lookup";
constexpr int destroyLimitMs = 3000;

int slowLookups (const char* counterName)
{
    using Counter = int (*)();
    const auto counter = reinterpret_cast<Counter> (::dlsym (RTLD_DEFAULT, counterName));
    return counter != nullptr ? counter() : -1;
}

template <typename Predicate>
bool waitUntil (Predicate&& predicate, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! predicate())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

// One round in the child: load, prepare, wait until the check's lookup hangs, destroy (timed) and
// release the library; then either exit at once, or wait for the lookups to end and count threads.
int runRound (const juce::String& formatName, bool exitAtOnce)
{
    if (slowLookups ("tessarySlowLookupsStarted") < 0)
    {
        std::printf ("the slow name lookup is not preloaded\n");
        return 3;
    }

    const auto before = BuiltPluginRound::taskIds();

    {
        juce::ScopedJuceInitialiser_GUI framework;
        {
            juce::AudioPluginFormatManager manager;
            manager.addFormat (new juce::VST3PluginFormat());
            manager.addFormat (new juce::LV2PluginFormat());

            auto instance = BuiltPluginRound::loadBuilt (manager, formatName);
            if (instance == nullptr)
            {
                std::printf ("could not load the built %s plug-in\n", formatName.toRawUTF8());
                return 2;
            }

            instance->enableAllBuses();
            instance->prepareToPlay (44100.0, 512);

            if (! waitUntil ([] { return slowLookups ("tessarySlowLookupsStarted") > 0; }, 5000))
            {
                std::printf ("the update check never looked its server's name up\n");
                return 4;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (200));

            instance->releaseResources();
            const auto start = std::chrono::steady_clock::now();
            instance.reset();
            const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
            std::printf ("destroy took %d ms, lookups still waiting: %d\n", (int) tookMs,
                         slowLookups ("tessarySlowLookupsStarted") - slowLookups ("tessarySlowLookupsEnded"));
            std::fflush (stdout);
        }

        juce::DeletedAtShutdown::deleteAll();
    }

    if (exitAtOnce)
    {
        std::printf ("exiting while lookups wait: %d\n",
                     slowLookups ("tessarySlowLookupsStarted") - slowLookups ("tessarySlowLookupsEnded"));
        std::fflush (stdout);
        return 0;
    }

    // Every lookup ends ten seconds after it began; what they held ends soon after.
    if (! waitUntil ([] { return slowLookups ("tessarySlowLookupsEnded") >= slowLookups ("tessarySlowLookupsStarted"); }, 20000))
        std::printf ("the lookups never ended\n");

    waitUntil ([&before] { return BuiltPluginRound::taskIds().size() <= before.size(); }, 5000);
    const auto left = BuiltPluginRound::printThreadsLeft (before);
    std::printf ("threads left: %d\n", left);
    return left == 0 ? 0 : 1;
}

struct LookupCase
{
    const char* format;
    bool exitAtOnce;
};

class SlowNameLookup : public ::testing::TestWithParam<LookupCase>
{
};
} // namespace

int runSlowLookupChildIfAsked (int argc, char** argv)
{
    if (argc != 4 || std::strcmp (argv[1], childFlag) != 0)
        return -1;

    // The preload takes effect only from the start of a process: start this one again with it.
    const auto* preloaded = std::getenv ("LD_PRELOAD");
    if (preloaded == nullptr || std::strstr (preloaded, TESSARY_SLOW_LOOKUP_LIBRARY) == nullptr)
    {
        ::setenv ("LD_PRELOAD", TESSARY_SLOW_LOOKUP_LIBRARY, 1);
        ::setenv ("TESSARY_UPDATE_SERVICE_URL", "http://updates.example.test", 1);
        ::execv ("/proc/self/exe", argv);
        std::printf ("could not start again with the slow name lookup: %s\n", std::strerror (errno));
        return 3;
    }

    const auto result = runRound (argv[2], std::strcmp (argv[3], "exit") == 0);
    std::fflush (stdout);
    return result;
}

TEST_P (SlowNameLookup, TheHostNeverWaitsForTheLookupAndNoThreadOfOursOutlivesIt)
{
    const auto& c = GetParam();

    juce::StringArray command { juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName(), childFlag, c.format,
                                c.exitAtOnce ? "exit" : "wait" };

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000)) << output;

    // A crash (a signal) gives no exit code of 0 either.
    EXPECT_EQ ((int) child.getExitCode(), 0) << output;

    const auto took = output.fromFirstOccurrenceOf ("destroy took ", false, false).getIntValue();
    ASSERT_TRUE (output.contains ("destroy took ")) << output;
    EXPECT_LT (took, destroyLimitMs) << "the host's thread waited for the name lookup\n" << output;

    if (c.exitAtOnce)
        EXPECT_FALSE (output.contains ("exiting while lookups wait: 0")) << "the lookup had ended before the exit\n" << output;
    else
        EXPECT_TRUE (output.contains ("threads left: 0")) << output;
}

INSTANTIATE_TEST_SUITE_P (BuiltPlugins, SlowNameLookup,
                          ::testing::Values (LookupCase { "VST3", false }, LookupCase { "LV2", false },
                                             LookupCase { "VST3", true }, LookupCase { "LV2", true }),
                          [] (const auto& info)
                          {
                              return std::string (info.param.format) + (info.param.exitAtOnce ? "_HostExitsAtOnce" : "_LookupEnds");
                          });
