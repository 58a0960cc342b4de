// tessary-peer: the connecting side of the link, by hand. "list" shows the registry; "connect
// [PIPE]" claims a pipe, greets, keeps heartbeats going, prints every frame or message it
// receives as a line starting with its kind name, and sends one command per input line.
#include <juce_core/juce_core.h>

#include "PeerSimulator.h"
#include "WireBuilder.h"
#include "common/BoundedFileReader.h"
#include "common/UserFolders.h"
#include "link/LinkTextFile.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

namespace
{
// Indexed by the frame's kind in readLoop, so the order has to follow the numbering of the kinds.
const char* frameNames[] = { "Hello", "HelloReply", "Goodbye", "Heartbeat", "IdentifyRequest", "IdentifyReply", "Data" };
// Indexed by TandemMessage's kind, in that order; describe and readLoop let through any kind below
// numKinds, so a new kind needs its name here.
const char* messageNames[] = { "ModulatorUpdate", "StateRequest", "State", "Midi", "Reverse", "GlideTime",
                               "QuantizePitches", "Playback", "PlaybackSync", "ParametersRequest", "Parameters", "LoadPreset" };

// Files the tool reads are bounded generously: an oversized one is a way to probe the plug-in's limits.
constexpr size_t maxInputFileBytes = 16 * 1024 * 1024;

juce::File linkFolder()
{
    return UserFolders::applicationData().getChildFile ("Application Support/Norvane/Vantor");
}

// A pipe is a pair of FIFOs and counts as present only when both exist. This does not tell whether
// a process still serves them.
bool fifosPresent (const juce::String& name)
{
    const auto folder = IpcManager::defaultFifoFolder();
    return folder.getChildFile (name + "_in").exists() && folder.getChildFile (name + "_out").exists();
}

// One registry line: the name up to the first space, then the time in milliseconds since the
// epoch, which list compares with the current time.
struct Entry
{
    juce::String name;
    juce::int64 time = 0;
};

std::vector<Entry> readRegistry()
{
    std::vector<Entry> entries;
    LinkTextFile::Lines lines;
    LinkTextFile::readLines (linkFolder().getChildFile (".connections.registry"), lines, (juce::int64) maxInputFileBytes);
    for (const auto& line : lines)
    {
        const auto text = juce::String::fromUTF8 (line.data(), (int) line.size());
        // "abc 1500" gives the name "abc" and the time 1500. A line without a space becomes a name
        // with time 0, so it counts as the oldest.
        entries.push_back ({ text.upToFirstOccurrenceOf (" ", false, false), text.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue() });
    }
    return entries;
}

int list()
{
    const auto now = juce::Time::currentTimeMillis();
    for (const auto& entry : readRegistry())
        std::cout << entry.name << "  age " << juce::String ((double) (now - entry.time) / 1000.0, 1) << " s  FIFOs "
                  << (fifosPresent (entry.name) ? "present" : "absent") << std::endl;
    return 0;
}

// Adds the pipe's name to the lock file or takes it out. The lock is held from the read to the
// write, so that another thread of this process using it cannot change the list in between and
// lose its change.
void changeLockFile (const juce::String& name, bool claim)
{
    const juce::ScopedLock sl (LinkTextFile::getLock());
    const auto file = linkFolder().getChildFile (".connections.lock");
    file.getParentDirectory().createDirectory();
    LinkTextFile::Lines lines;
    // Without the present lines, writing would replace the other claims with ours alone, so a
    // failed read leaves the file as it is.
    if (! LinkTextFile::readLines (file, lines))
        return;
    const auto line = name.toStdString();
    // Taken out in both cases: claiming a name twice still leaves one line, and releasing a name
    // that is not there does no harm.
    lines.erase (std::remove (lines.begin(), lines.end(), line), lines.end());
    if (claim)
        lines.push_back (line);
    LinkTextFile::writeLines (file, lines, "_tmp");
}

// The line printed for a message, starting with its kind name. A State lists its types and the
// byte size of each data block; Parameters show the length and just the first line of the XML, or
// all of it when it has no CRLF.
juce::String describe (const TandemMessage& m)
{
    juce::String text = m.kind >= 0 && m.kind < TandemMessage::numKinds ? messageNames[m.kind] : "Unknown";
    if (m.kind == TandemMessage::State)
    {
        text << " looperCount " << m.looperCount << " types";
        for (auto t : m.stateTypes)
            text << " " << t;
        text << " sizes";
        for (auto& d : m.stateData)
            text << " " << (int) d.getSize();
    }
    else if (m.kind == TandemMessage::Parameters)
        text << " " << m.parameterXml.length() << " characters: " << m.parameterXml.upToFirstOccurrenceOf ("\r\n", false, false);
    return text;
}

// One connection, used by three threads: the caller's sends commands, reader prints what arrives,
// and heartbeats sends once a second. Writes to the peer go through send, which keeps them apart;
// the reply counts link readLoop to a waiting request. After a successful start, stop has to run
// before the session is destroyed, because destroying a thread that is still joinable terminates
// the program.
class Session
{
public:
    bool start (const juce::String& pipeName)
    {
        name = pipeName;
        // The claim comes after the connection, so a pipe that cannot be opened leaves no line in
        // the lock file.
        if (! peer.connect (name, 2000))
            return false;
        changeLockFile (name, true);
        std::cout << "connected to " << name << std::endl;
        // Reading begins before Hello goes out, so the answer is printed as soon as it arrives.
        reader = std::thread ([this] { readLoop(); });
        send ([this] { return peer.sendHello(); });
        heartbeats = std::thread ([this] { heartbeatLoop(); });
        return true;
    }

    void stop (bool releaseClaim)
    {
        // Both threads use the peer, so they are joined before it disconnects. The notification
        // cuts the heartbeat's one-second wait short; the reader sees done when its current
        // receiveFrame, called with 200 ms, returns. With releaseClaim false the name stays in the
        // lock file.
        done = true;
        cv.notify_all();
        if (heartbeats.joinable())
            heartbeats.join();
        if (reader.joinable())
            reader.join();
        peer.disconnect();
        if (releaseClaim)
            changeLockFile (name, false);
    }

    bool closed() const { return instanceClosed; }

    template <typename Fn>
    bool send (Fn&& fn)
    {
        // Held for the whole write, so a heartbeat cannot land in the middle of a command's bytes.
        // Code that calls the peer's send methods directly would lose that.
        const std::lock_guard<std::mutex> l (writeLock);
        return fn();
    }

    bool sendMessage (const TandemMessage& m) { return send ([&] { return peer.sendMessage (m); }); }

    // Sends a request and waits for the reply of that kind.
    void request (int kind, int replyKind)
    {
        TandemMessage m;
        m.kind = kind;
        std::unique_lock<std::mutex> l (mutex);
        // The count is taken before sending, or a quick reply could be counted first and the wait
        // would miss it. If it was 2, the wait ends at 3. The mutex is free during the write, so
        // readLoop can go on counting.
        const auto before = replies[replyKind];
        l.unlock();
        sendMessage (m);
        l.lock();
        // Any message of the reply's kind ends the wait, even one that was not an answer to this
        // request. A closed pipe ends it too, without the timeout line.
        if (! cv.wait_for (l, std::chrono::seconds (3), [&] { return replies[replyKind] != before || instanceClosed; }))
            std::cout << "no " << messageNames[replyKind] << " within 3 s" << std::endl;
    }

    // Holds back the timed heartbeats only; the heartbeat command still sends. A later call
    // replaces the earlier one, so "silence 0" resumes them at the next tick.
    void pauseHeartbeats (double seconds) { silentUntil = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0; }

    PeerSimulator peer;

private:
    void readLoop()
    {
        while (! done)
        {
            // The short timeout lets the loop look at done about five times a second while nothing
            // arrives.
            const auto frame = peer.receiveFrame (200);
            if (! frame)
            {
                // No frame can mean a timeout or the end of the pipe; only the end finishes the
                // loop. It also wakes a request that would otherwise wait out its 3 seconds.
                if (peer.reachedEndOfStream())
                {
                    std::cout << "Closed: the instance ended its pipe" << std::endl;
                    instanceClosed = true;
                    cv.notify_all();
                    return;
                }
                continue;
            }

            if (frame->kind != IpcManager::IpcMessage::data)
            {
                std::cout << frameNames[frame->kind] << " sender " << frame->senderId << " type " << frame->clientType
                          << " value " << frame->value << std::endl;
                continue;
            }

            // Only data frames carry a message to decode. A payload that cannot be decoded is
            // printed as rejected and counts as no reply.
            const auto message = TandemMessage::tryFromMemoryBlock (frame->payload);
            std::cout << (message ? describe (*message) : juce::String ("Rejected message")) << std::endl;
            // The range check protects the index into replies, which has numKinds elements.
            if (message && message->kind >= 0 && message->kind < TandemMessage::numKinds)
            {
                const std::lock_guard<std::mutex> l (mutex);
                ++replies[message->kind];
            }
            cv.notify_all();
        }
    }

    void heartbeatLoop()
    {
        std::unique_lock<std::mutex> l (mutex);
        // The wait is both timer and stop signal: it returns false after a second, which sends a
        // heartbeat, and true once done is set. readLoop's notifications wake it as well, but the
        // predicate is still false then and the wait goes on to the same deadline.
        while (! cv.wait_for (l, std::chrono::milliseconds (1000), [this] { return done.load(); }))
        {
            if (juce::Time::getMillisecondCounterHiRes() < silentUntil)
                continue;
            // A write may block, and holding the mutex through it would stop readLoop from
            // counting replies.
            l.unlock();
            send ([this] { return peer.sendHeartbeat(); });
            l.lock();
        }
    }

    juce::String name;
    std::thread reader, heartbeats;
    // mutex guards replies and serves the waits on cv; writeLock guards writing to the peer. No
    // method holds both at once.
    std::mutex mutex, writeLock;
    std::condition_variable cv;
    std::atomic<bool> done { false }, instanceClosed { false };
    std::atomic<double> silentUntil { 0.0 };
    // Messages received per kind since the start. The counts are not reset; request looks for a
    // change.
    int replies[TandemMessage::numKinds] {};
};

juce::String newestLivePipe()
{
    Entry best;
    // Entries without both FIFOs are passed over. With >=, the later line wins among equal times,
    // and an entry with time 0 can still be chosen. The name stays empty when nothing fits.
    for (const auto& entry : readRegistry())
        if (entry.name.startsWith ("norvane_tessary_") && fifosPresent (entry.name) && entry.time >= best.time)
            best = entry;
    return best.name;
}

void help()
{
    std::cout << "commands: state | parameters | reverse M0..M6 | glide SECONDS | quantize C... | playback 0-2 | sync 0-2\n"
                 "          module ADDRESS TARGET TYPE [HEX] | midi POSITION NOTE | preset NAME FILE | identify VALUE\n"
                 "          hello | heartbeat | goodbye | silence SECONDS | flood N | raw HEX | magic | oversize | half"
              << std::endl;
}

int connect (juce::String pipeName)
{
    // A pipe named by the user is tried as given, without a look at the registry.
    if (pipeName.isEmpty())
        pipeName = newestLivePipe();
    if (pipeName.isEmpty())
    {
        std::cerr << "no live pipe in the registry" << std::endl;
        return 1;
    }

    Session session;
    if (! session.start (pipeName))
    {
        std::cerr << "cannot open " << pipeName << std::endl;
        return 1;
    }

    std::string input;
    // closed() is looked at between input lines, so once the instance has ended its pipe the tool
    // still waits for the pending getline to return.
    while (! session.closed() && std::getline (std::cin, input))
    {
        // There is no quoting, so a preset's NAME and FILE cannot contain spaces. A missing word
        // reads as an empty string and thus as 0: "reverse 1 2" sets the first two modes and
        // leaves the others 0.
        const auto words = juce::StringArray::fromTokens (juce::String (input), " ", "");
        const auto command = words[0];
        TandemMessage m;

        if (command.isEmpty())
            continue;
        if (command == "state")
            session.request (TandemMessage::StateRequest, TandemMessage::State);
        else if (command == "parameters")
            session.request (TandemMessage::ParametersRequest, TandemMessage::Parameters);
        else if (command == "reverse")
        {
            m.kind = TandemMessage::Reverse;
            for (int i = 0; i < TandemMessage::ReverseMessage::numModes; ++i)
                m.reverse.modes[(size_t) i] = words[i + 1].getIntValue();
            session.sendMessage (m);
        }
        else if (command == "glide")
        {
            m.kind = TandemMessage::GlideTime;
            m.glideSeconds = words[1].getDoubleValue();
            session.sendMessage (m);
        }
        else if (command == "quantize")
        {
            m.kind = TandemMessage::QuantizePitches;
            // "quantize" without numbers sends an empty list of pitch classes.
            for (int i = 1; i < words.size(); ++i)
                m.pitchClasses.add (words[i].getIntValue());
            session.sendMessage (m);
        }
        else if (command == "playback" || command == "sync")
        {
            m.kind = command == "playback" ? TandemMessage::Playback : TandemMessage::PlaybackSync;
            // The same word fills both fields and the kind tells which command it was. Values are
            // clamped first, so "sync 7" becomes 2.
            m.playbackStatus = (TandemMessage::PlaybackMessage::PlaybackStatus) juce::jlimit (0, 2, words[1].getIntValue());
            m.playbackSyncType = (TandemMessage::PlaybackSyncMessage::PlaybackSyncType) juce::jlimit (0, 2, words[1].getIntValue());
            session.sendMessage (m);
        }
        else if (command == "module")
        {
            m.kind = TandemMessage::ModulatorUpdate;
            m.address = words[1].getIntValue();
            m.targetType = words[2].getIntValue();
            m.type = words[3].getIntValue();
            m.data.loadFromHexString (words[4]);
            session.sendMessage (m);
        }
        else if (command == "midi")
        {
            m.kind = TandemMessage::Midi;
            // Sends a note-on alone, on channel 1 with velocity 100; no note-off follows. Note 200
            // is clamped to 127, while the position is passed on unclamped.
            m.midi.addEvent (juce::MidiMessage::noteOn (1, juce::jlimit (0, 127, words[2].getIntValue()), (juce::uint8) 100),
                             words[1].getIntValue());
            session.sendMessage (m);
        }
        else if (command == "preset")
        {
            // A relative FILE is resolved against the directory the tool was started in; an
            // absolute path is used as it is.
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (words[2]);
            const auto read = BoundedFileReader::read (file, maxInputFileBytes);
            if (read.wasRefused())
            {
                std::cerr << "refused " << file.getFullPathName() << ": " << BoundedFileReader::describe (read, maxInputFileBytes) << std::endl;
                // A refused file ends only this command; the session and its heartbeats go on.
                continue;
            }
            m.kind = TandemMessage::LoadPreset;
            m.presetName = words[1];
            m.presetXml = juce::String::fromUTF8 (static_cast<const char*> (read.bytes.getData()), (int) read.bytes.getSize());
            session.sendMessage (m);
        }
        else if (command == "identify")
            session.send ([&] { return session.peer.sendIdentifyRequest (words[1].getIntValue()); });
        else if (command == "hello")
            session.send ([&] { return session.peer.sendHello(); });
        else if (command == "heartbeat")
            session.send ([&] { return session.peer.sendHeartbeat(); });
        else if (command == "goodbye")
        {
            // Goodbye has to go out before stop, which disconnects the peer. This is the one way
            // out that also removes the claim from the lock file.
            session.send ([&] { return session.peer.sendGoodbye(); });
            session.stop (true);
            return 0;
        }
        else if (command == "silence")
            session.pauseHeartbeats (words[1].getDoubleValue());
        else if (command == "flood")
        {
            // Each Hello takes the write lock on its own, so a heartbeat can still get in between
            // two of them.
            for (int i = 0; i < words[1].getIntValue(); ++i)
                session.send ([&] { return session.peer.sendHello(); });
        }
        else if (command == "raw")
        {
            juce::MemoryBlock bytes;
            // The words after the command are joined, so the hex may be typed in groups: "raw 01
            // 02" sends two bytes.
            bytes.loadFromHexString (words.joinIntoString ("", 1));
            session.send ([&] { return session.peer.sendRaw (bytes); });
        }
        else if (command == "magic")
            session.send ([&] { return session.peer.sendBody (PeerSimulator::makeFrame (0).toMemoryBlock(), 0x12345678u); });
        else if (command == "oversize")
            session.send ([&] { return session.peer.sendRaw (WireBuilder().int32 (IpcManager::messageMagic).int32 ((juce::int64) IpcManager::maxFrameBytes + 1).get()); });
        else if (command == "half")
        {
            // Half a frame, then gone: the instance drops it once it is not whole in time.
            session.send ([&] { return session.peer.sendRaw (WireBuilder().int32 (IpcManager::messageMagic).int32 (20).int32 (0).get()); });
            // Unlike after goodbye, the claim stays in the lock file.
            session.stop (false);
            return 0;
        }
        else
            help();
    }

    // End of input: leave without Goodbye; the instance notices the silence.
    session.stop (false);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Exit codes: 0 after a list or a session that ran, 1 when no pipe was found or opened, 2 for
    // a missing or unknown command.
    const juce::String command = argc > 1 ? argv[1] : "";
    if (command == "list")
        return list();
    if (command == "connect")
        return connect (argc > 2 ? juce::String (argv[2]) : juce::String());

    std::cerr << "usage: tessary-peer list | connect [PIPE]" << std::endl;
    help();
    return 2;
}
