#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <functional>
#include <string>

class IpcManager;

// The soak's peer: a tessary-peer child process that connects to the soak's instance over the
// live link, is fed modules, MIDI and reverse modes through its standard input, and is killed
// without a Goodbye after a few seconds; once the instance has noticed the loss, a new child
// connects. Everything runs on the soak's message thread, one step per call of step().
class SoakPeer
{
public:
    using Count = std::function<void (const char* kind)>;

    SoakPeer (juce::File program, IpcManager& link, juce::int64 seed, Count count);
    ~SoakPeer();

    // The peer tool beside this executable, where the build puts both.
    static juce::File findProgram();

    void step();

    // Kills a running child and waits for it.
    void stop();

private:
    bool spawn (const juce::String& pipeName);
    void kill();
    bool childExited();
    void sendLine (const juce::String& line);
    void sendSomething();

    juce::File program;
    IpcManager& link;
    juce::Random random;
    Count count;

    pid_t child = -1;
    int input = -1; // our end of the child's standard input (a socket, so a dead child raises no SIGPIPE)
    std::string pending; // written to the child when its input has room
    bool wasLinked = false;
    double killAt = 0.0, killedAt = -1.0e9;
};
