#include "SoakPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link/IpcManager.h"
#include "link/TandemMessage.h"
#include "sequencer/ModuleRegistry.h"
#include "sequencer/ModulatorManager.h"

extern char** environ;

namespace
{
double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// What a pitch module of each kind sends as its settings when freshly made.
std::vector<juce::MemoryBlock> moduleSettings()
{
    PlaybackInfo info;
    std::vector<juce::MemoryBlock> settings;
    for (int kind = ModuleRegistry::firstKind; kind <= ModuleRegistry::lastKind; ++kind)
    {
        const auto module = ModuleRegistry::create (kind, info, nullptr);
        settings.push_back (module != nullptr ? module->serializeData() : juce::MemoryBlock());
    }
    return settings;
}

juce::String hex (const juce::MemoryBlock& block)
{
    return juce::String::toHexString (block.getData(), (int) block.getSize(), 0);
}
} // namespace

SoakPeer::SoakPeer (juce::File peerProgram, IpcManager& instanceLink, juce::int64 seed, Count counter)
    : program (std::move (peerProgram)), link (instanceLink), random (seed), count (std::move (counter))
{
}

SoakPeer::~SoakPeer()
{
    stop();
}

juce::File SoakPeer::findProgram()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("tessary-peer");
}

void SoakPeer::stop()
{
    if (child >= 0)
        kill();
}

void SoakPeer::step()
{
    const auto now = nowSeconds();

    if (const auto linked = link.isLinked(); linked != wasLinked)
    {
        count (linked ? "link connected" : "link lost");
        wasLinked = linked;
    }

    if (child >= 0)
    {
        if (childExited())
        {
            // It could not open the pipe, or the instance made a new one under it.
            count ("peer left by itself");
            killedAt = now;
        }
        else if (now >= killAt)
        {
            kill();
            count ("peer killed without Goodbye");
            killedAt = now;
        }
        else if (wasLinked && random.nextInt (6) == 0)
        {
            sendSomething();
        }
        return;
    }

    // The next child comes once the instance has noticed that the last one went silent (10 s at
    // most), and opens the pipe the instance has open now.
    const auto pipeName = link.getCurrentPipeName();
    if (pipeName.isEmpty() || ! link.isConnected() || now - killedAt < 0.5 || (wasLinked && now - killedAt < 10.0))
        return;

    if (spawn (pipeName))
    {
        count ("peer started");
        killAt = now + 2.0 + 6.0 * random.nextDouble();
    }
    else
    {
        count ("peer could not be started");
        killedAt = now;
    }
}

bool SoakPeer::spawn (const juce::String& pipeName)
{
    int sockets[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    const auto path = program.getFullPathName().toStdString();
    const auto pipe = pipeName.toStdString();
    std::string connect = "connect";
    char* argv[] = { const_cast<char*> (path.c_str()), connect.data(), const_cast<char*> (pipe.c_str()), nullptr };

    pid_t pid = -1;
    const auto result = ::posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (sockets[1]);

    if (result != 0)
    {
        ::close (sockets[0]);
        return false;
    }

    child = pid;
    input = sockets[0];
    pending.clear();
    return true;
}

void SoakPeer::kill()
{
    ::kill (child, SIGKILL);
    int status = 0;
    ::waitpid (child, &status, 0);
    child = -1;
    ::close (input);
    input = -1;
}

bool SoakPeer::childExited()
{
    int status = 0;
    if (::waitpid (child, &status, WNOHANG) != child)
        return false;
    child = -1;
    ::close (input);
    input = -1;
    return true;
}

void SoakPeer::sendLine (const juce::String& line)
{
    // A child that reads slowly (it waits for nothing the soak sends, but the machine may stall it)
    // gets the rest later; past 64 kB of backlog lines are dropped rather than queued for ever.
    if (pending.size() < 64 * 1024)
        pending += line.toStdString() + "\n";

    while (! pending.empty())
    {
        const auto sent = ::send (input, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0)
            break;
        pending.erase (0, (size_t) sent);
    }
}

void SoakPeer::sendSomething()
{
    static const auto settings = moduleSettings();
    const auto choice = random.nextInt (10);

    if (choice < 4)
    {
        // A pitch module of any kind, now and then with a few of its bytes changed on the way.
        const auto kind = ModuleRegistry::firstKind + random.nextInt (ModuleRegistry::lastKind - ModuleRegistry::firstKind + 1);
        auto data = settings[(size_t) (kind - ModuleRegistry::firstKind)];
        if (random.nextInt (4) == 0)
            for (int i = 0; i < 4 && data.getSize() > 0; ++i)
                data[random.nextInt ((int) data.getSize())] = (char) random.nextInt (256);
        count ("peer module");
        sendLine ("module 0 0 " + juce::String (kind) + " " + hex (data));
    }
    else if (choice < 5)
    {
        // A modulator slot's record: the right size for its type, any bytes.
        const auto type = 1 + random.nextInt (ModulatorManager::numTypes);
        juce::MemoryBlock record (ModulatorManager::getRecordSize (type));
        for (size_t i = 0; i < record.getSize(); ++i)
            record[i] = (char) random.nextInt (256);
        count ("peer module");
        sendLine ("module " + juce::String (1 + random.nextInt (4)) + " " + juce::String (random.nextInt (14)) + " "
                  + juce::String (type) + " " + hex (record));
    }
    else if (choice < 8)
    {
        count ("peer MIDI");
        sendLine ("midi " + juce::String (random.nextInt (1024)) + " " + juce::String (36 + random.nextInt (48)));
    }
    else
    {
        // Modes 0..2, and now and then one the instance must refuse.
        juce::String line ("reverse");
        for (int i = 0; i < TandemMessage::ReverseMessage::numModes; ++i)
            line << " " << (random.nextInt (20) == 0 ? 7 : random.nextInt (3));
        count ("peer reverse modes");
        sendLine (line);
    }
}
