// A host that exits right after first preparing the built plug-in, as a validator, a short render or
// a host quitting just after opening a session does: the first preparation starts the update check
// on a thread of ours, and the exit must never meet that thread half way through setting up the
// network library. Each round is a child process that has not used the network library before;
// the check asks a local port that refuses connections, so no round waits for the network. Many
// rounds run, a few at a time, since one exit meets the window only now and then.
#include "ExitAfterPreparationTests.h"
#include "BuiltPluginRound.h"
#include "support/IsolatedTestMain.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
constexpr const char* childFlag = "--exit-after-preparation";
constexpr const char* processedLine = "processed a block";
constexpr int roundsAtATime = 4;
constexpr auto hangGuard = std::chrono::seconds (120);

// A port on 127.0.0.1 that refuses every connection: bound but never listening, and held for the
// test, so that nothing else can take it meanwhile.
class RefusingPort
{
public:
    RefusingPort()
    {
        socket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (socket >= 0 && ::bind (socket, (sockaddr*) &address, sizeof (address)) == 0
            && ::getsockname (socket, (sockaddr*) &address, &length) == 0)
            port = ntohs (address.sin_port);
    }

    ~RefusingPort()
    {
        if (socket >= 0)
            ::close (socket);
    }

    int getPort() const noexcept { return port; }
    juce::String getBaseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

private:
    int socket = -1;
    int port = 0;
};

// One round in the child: load, prepare, process a block; then exit at once with the instance open,
// or destroy it, shut the framework down and return from main.
int runRound (const juce::String& formatName, bool exitWithInstanceOpen)
{
    juce::ScopedJuceInitialiser_GUI framework;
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
    juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    std::printf ("%s\n", processedLine);
    std::fflush (stdout);

    if (exitWithInstanceOpen)
        std::exit (0); // the instance, the framework and the check's thread are all still there

    instance.reset();
    return 0;
}

struct Tally
{
    int rounds = 0, processed = 0, crashed = 0, failed = 0, hung = 0;
    std::map<int, int> signals;
    juce::String firstBadOutput;

    juce::String describe() const
    {
        juce::String text;
        text << crashed << " of " << rounds << " rounds crashed";
        for (const auto& [signal, count] : signals)
            text << ", " << count << " by " << ::strsignal (signal);
        text << "; " << failed << " ended with another exit code, " << hung << " hung, " << processed << " processed a block";
        if (firstBadOutput.isNotEmpty())
            text << "\nthe first such round's output:\n" << firstBadOutput.getLastCharacters (3000);
        return text;
    }
};

// Runs `rounds` children of this program, a few at a time, each in a folder of its own below `folder`.
Tally runRounds (const juce::StringArray& arguments, int rounds, const juce::File& folder)
{
    struct Running
    {
        pid_t pid;
        juce::File output;
        std::chrono::steady_clock::time_point started;
    };

    Tally tally;
    std::vector<Running> running;
    const auto program = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName();
    int started = 0;

    const auto finish = [&tally] (const Running& r, int status)
    {
        ++tally.rounds;
        const auto output = r.output.loadFileAsString();
        if (output.contains (processedLine))
            ++tally.processed;
        const auto signalled = WIFSIGNALED (status);
        const auto otherExit = ! signalled && (! WIFEXITED (status) || WEXITSTATUS (status) != 0);
        if (signalled)
        {
            ++tally.crashed;
            ++tally.signals[WTERMSIG (status)];
        }
        if (otherExit)
            ++tally.failed;
        if ((signalled || otherExit) && tally.firstBadOutput.isEmpty())
            tally.firstBadOutput = output.isNotEmpty() ? output : juce::String ("(nothing)");
    };

    while (started < rounds || ! running.empty())
    {
        while (started < rounds && (int) running.size() < roundsAtATime)
        {
            const auto home = folder.getChildFile ("round-" + juce::String (started));
            const auto output = folder.getChildFile ("round-" + juce::String (started) + ".log");
            auto args = arguments;
            args.insert (0, program);
            args.add (home.getFullPathName());
            std::vector<char*> argv;
            for (auto& arg : args)
                argv.push_back (const_cast<char*> (arg.toRawUTF8()));
            argv.push_back (nullptr);

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);
            pid_t pid = 0;
            const auto error = ::posix_spawn (&pid, program.toRawUTF8(), &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy (&actions);
            ++started;
            if (error != 0)
            {
                ++tally.rounds;
                ++tally.failed;
                if (tally.firstBadOutput.isEmpty())
                    tally.firstBadOutput = "could not start: " + juce::String (std::strerror (error));
                continue;
            }
            running.push_back ({ pid, output, std::chrono::steady_clock::now() });
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        for (auto it = running.begin(); it != running.end();)
        {
            int status = 0;
            if (::waitpid (it->pid, &status, WNOHANG) == it->pid)
            {
                finish (*it, status);
                it = running.erase (it);
            }
            else if (std::chrono::steady_clock::now() - it->started > hangGuard)
            {
                ::kill (it->pid, SIGKILL);
                ::waitpid (it->pid, &status, 0);
                ++tally.rounds;
                ++tally.hung;
                it = running.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
    return tally;
}

// The exit with a VST3 instance open met the window in about a quarter of the rounds before libcurl
// was set up ahead of the request thread. The LV2 one and the destroy-and-return one are guards: they
// met it too rarely to fail reliably.
struct ExitCase
{
    const char* format;
    bool exitWithInstanceOpen; // else: destroyed, the framework shut down, and main returns
    int rounds;
};

void PrintTo (const ExitCase& c, std::ostream* os)
{
    *os << c.format << (c.exitWithInstanceOpen ? ", exit with the instance open, " : ", destroy and return, ") << c.rounds << " rounds";
}

class ExitAfterPreparation : public ::testing::TestWithParam<ExitCase>
{
};
} // namespace

int runExitAfterPreparationChildIfAsked (int argc, char** argv)
{
    if (argc != 6 || std::strcmp (argv[1], childFlag) != 0)
        return -1;

    // A crash is told by the signal that ended the round; it leaves no core file behind.
    const rlimit noCoreFile { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCoreFile);

    if (! IsolatedTests::pointFoldersAt (argv[5]))
    {
        std::printf ("no folders of its own at %s\n", argv[5]);
        return 3;
    }
    ::setenv ("TESSARY_UPDATE_SERVICE_URL", argv[4], 1);

    const auto result = runRound (argv[2], std::strcmp (argv[3], "exit") == 0);
    std::fflush (stdout);
    return result;
}

TEST_P (ExitAfterPreparation, NoRoundCrashes)
{
    const auto& c = GetParam();

    const RefusingPort port;
    ASSERT_GT (port.getPort(), 0);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("exit-rounds", "");
    ASSERT_TRUE (folder.createDirectory());

    const auto tally = runRounds ({ childFlag, c.format, c.exitWithInstanceOpen ? "exit" : "return", port.getBaseUrl() }, c.rounds, folder);
    folder.deleteRecursively();

    EXPECT_EQ (tally.crashed, 0) << tally.describe();
    EXPECT_EQ (tally.failed, 0) << tally.describe();
    EXPECT_EQ (tally.hung, 0) << tally.describe();
    EXPECT_EQ (tally.processed, c.rounds) << tally.describe();
}

INSTANTIATE_TEST_SUITE_P (BuiltPlugins, ExitAfterPreparation,
                          ::testing::Values (ExitCase { "VST3", true, 40 }, ExitCase { "LV2", true, 24 },
                                             ExitCase { "VST3", false, 24 }),
                          [] (const auto& info)
                          {
                              return std::string (info.param.format) + (info.param.exitWithInstanceOpen ? "_ExitWithInstanceOpen" : "_DestroyAndReturn");
                          });
