// The built plug-ins destroyed while an update request hangs, then their library released, as a
// host or a scanner does: no thread of ours may be left running (it would run code that may be
// unmapped). Each round runs in a child process of its own, so that a crash fails the test instead
// of ending the program, and the library is truly released (nothing else in the process holds it).
#include "ModuleReleaseTests.h"
#include "BuiltPluginRound.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <sched.h>
#include <set>
#include <thread>
#include <vector>

using namespace BuiltPluginRound;

namespace
{
constexpr const char* childFlag = "--release-module";
// The child's exit code when it cannot cut itself off from the network.
constexpr int noNetworkNamespace = 77;

// A web server on 127.0.0.1 that accepts connections and never answers; counts them.
class SilentServer
{
public:
    SilentServer()
    {
        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (listener < 0 || ::bind (listener, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (listener, 8) != 0
            || ::getsockname (listener, (sockaddr*) &address, &length) != 0)
            return;

        port = ntohs (address.sin_port);
        acceptor = std::thread ([this]
        {
            while (! stopping.load())
            {
                pollfd ready { listener, POLLIN, 0 };
                if (::poll (&ready, 1, 50) <= 0)
                    continue;
                const auto connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0)
                {
                    connections.push_back (connection); // held open, never answered
                    ++accepted;
                }
            }
        });
    }

    ~SilentServer()
    {
        stopping = true;
        if (acceptor.joinable())
            acceptor.join();
        for (auto connection : connections)
            ::close (connection);
        if (listener >= 0)
            ::close (listener);
    }

    juce::String getBaseUrl() const { return "http://127.0.0.1:" + juce::String (port); }
    int getConnectionCount() const noexcept { return accepted.load(); }

private:
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> accepted { 0 };
    std::vector<int> connections; // the acceptor's own until it is joined
    std::thread acceptor;
};

bool libraryIsMapped()
{
    return juce::File ("/proc/self/maps").loadFileAsString().contains ("Tessary.so");
}

// One round in the child: load, prepare, run, let the update check start, destroy, release the
// library, wait, and compare the process's threads with those before the load.
int runRound (const juce::String& formatName)
{
    const auto before = taskIds();

    {
        juce::ScopedJuceInitialiser_GUI framework;
        {
            juce::AudioPluginFormatManager manager;
            manager.addFormat (new juce::VST3PluginFormat());
            manager.addFormat (new juce::LV2PluginFormat());

            auto instance = loadBuilt (manager, formatName);
            if (instance == nullptr)
            {
                std::printf ("could not load the built %s plug-in\n", formatName.toRawUTF8());
                return 2;
            }

            instance->enableAllBuses();
            instance->prepareToPlay (44100.0, 512);
            juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
            juce::MidiBuffer midi;
            for (int block = 0; block < 10; ++block)
            {
                buffer.clear();
                instance->processBlock (buffer, midi);
            }

            // The check starts with the preparation; by now it waits for an answer that never comes.
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            instance->releaseResources();
            instance.reset();
        }

        // The VST3 host keeps its libraries in a cache that goes with the framework's other singletons;
        // the LV2 host closed its library with the last instance and its world.
        juce::DeletedAtShutdown::deleteAll();
    }

    std::printf ("library mapped after release: %s\n", libraryIsMapped() ? "yes" : "no");

    std::this_thread::sleep_for (std::chrono::milliseconds (1500));

    const int left = printThreadsLeft (before);
    std::printf ("threads left: %d\n", left);
    return left == 0 ? 0 : 1;
}

struct ReleaseCase
{
    const char* format;
    bool defaultAddress; // the build's own service address with no network, or a silent local server
};

class ModuleRelease : public ::testing::TestWithParam<ReleaseCase>
{
};
} // namespace

int runModuleReleaseChildIfAsked (int argc, char** argv)
{
    if (argc != 4 || std::strcmp (argv[1], childFlag) != 0)
        return -1;

    const juce::String formatName (argv[2]);
    const juce::String address (argv[3]);

    if (address == "default")
    {
        // A network of its own with nothing in it (not even a working loopback): the build's address
        // cannot be reached, as on a studio machine offline. Done before any thread exists.
        if (::unshare (CLONE_NEWUSER | CLONE_NEWNET) != 0)
        {
            std::printf ("no network namespace: %s\n", std::strerror (errno));
            return noNetworkNamespace;
        }
        ::unsetenv ("TESSARY_UPDATE_SERVICE_URL");
    }
    else
    {
        ::setenv ("TESSARY_UPDATE_SERVICE_URL", address.toRawUTF8(), 1);
    }

    std::fflush (stdout);
    const auto result = runRound (formatName);
    std::fflush (stdout);
    return result;
}

TEST_P (ModuleRelease, NoThreadOfOursOutlivesTheReleasedLibrary)
{
    const auto& c = GetParam();

    const SilentServer server;

    juce::StringArray command { juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName(), childFlag, c.format,
                                c.defaultAddress ? juce::String ("default") : server.getBaseUrl() };

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000)) << output;
    const auto exitCode = (int) child.getExitCode();

    if (exitCode == noNetworkNamespace)
        GTEST_SKIP() << output;

    // A crash (a signal) gives no exit code of 0 either.
    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("threads left: 0")) << output;
    // Linked never to be unmapped: a thread of ours that outlived its instance would still find its code.
    EXPECT_TRUE (output.contains ("library mapped after release: yes")) << output;
    if (! c.defaultAddress)
    {
        // Each processor asks once, in its first preparation; the framework's LV2 host makes a
        // second processor when it prepares, so one or two asked, as the timing fell. A connection
        // the child made may still wait in the listener's queue for a moment.
        for (int waited = 0; server.getConnectionCount() == 0 && waited < 5000; waited += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const auto asked = server.getConnectionCount();
        EXPECT_GE (asked, 1) << "the update check never asked the silent server\n" << output;
        EXPECT_LE (asked, 2) << "the silent server was asked " << asked << " times, more than once per processor\n" << output;
    }
}

namespace
{
// The DF_1_NODELETE flag of a 64-bit shared library's dynamic section; false when it is absent or the
// file cannot be read as such a library.
bool isMarkedNeverToBeUnloaded (const juce::File& library)
{
    juce::MemoryBlock bytes;
    if (! library.loadFileAsData (bytes) || bytes.getSize() < sizeof (Elf64_Ehdr))
        return false;

    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();
    Elf64_Ehdr header;
    std::memcpy (&header, data, sizeof (header));
    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof (Elf64_Shdr) || header.e_shoff + (size_t) header.e_shnum * sizeof (Elf64_Shdr) > size)
        return false;

    for (size_t i = 0; i < header.e_shnum; ++i)
    {
        Elf64_Shdr section;
        std::memcpy (&section, data + header.e_shoff + i * sizeof (Elf64_Shdr), sizeof (section));
        if (section.sh_type != SHT_DYNAMIC || section.sh_offset + section.sh_size > size)
            continue;

        for (size_t at = 0; at + sizeof (Elf64_Dyn) <= section.sh_size; at += sizeof (Elf64_Dyn))
        {
            Elf64_Dyn entry;
            std::memcpy (&entry, data + section.sh_offset + at, sizeof (entry));
            if (entry.d_tag == DT_FLAGS_1)
                return (entry.d_un.d_val & DF_1_NODELETE) != 0;
        }
    }
    return false;
}
} // namespace

// Whether a released library stays mapped without the flag depends on what the compiler emitted (a
// build with GNU-unique symbols stays mapped anyway), so the flag itself is checked in every build.
TEST (BuiltPluginLibraries, AreMarkedNeverToBeUnloaded)
{
    const juce::File libraries[] = { juce::File (TESSARY_LV2_PATH).getChildFile ("libTessary.so"),
                                     juce::File (TESSARY_VST3_PATH).getChildFile ("Contents/x86_64-linux/Tessary.so") };
    for (const auto& library : libraries)
    {
        SCOPED_TRACE (library.getFullPathName().toStdString());
        ASSERT_TRUE (library.existsAsFile());
        EXPECT_TRUE (isMarkedNeverToBeUnloaded (library));
    }
}

INSTANTIATE_TEST_SUITE_P (BuiltPlugins, ModuleRelease,
                          ::testing::Values (ReleaseCase { "VST3", false }, ReleaseCase { "LV2", false },
                                             ReleaseCase { "VST3", true }, ReleaseCase { "LV2", true }),
                          [] (const auto& info)
                          {
                              return std::string (info.param.format) + (info.param.defaultAddress ? "_DefaultAddressOffline" : "_SilentServer");
                          });
