#include "OutputFile.h"

#include "common/CompleteFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace OutputFile
{
namespace
{
juce::String whatTheSystemSaid (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

// The temporary being filled, for the signal handler, which may only unlink a path made ready
// before it runs.
char pendingPath[PATH_MAX] {};
std::atomic<bool> pending { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void removeTemporaryAndEnd (int signal)
{
    if (pending.load())
        ::unlink (pendingPath);
    ::signal (signal, SIG_DFL);
    ::raise (signal);
}

// For the signals that end the tool from outside (Ctrl-C, kill, a closed terminal, Ctrl-\) where
// they would end it anyway (not where they are ignored or handled by someone else): ends it the
// same way, without the temporary.
void removeTemporaryOnSignals()
{
    static std::once_flag installed;
    std::call_once (installed, []
    {
        for (const auto signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        {
            struct sigaction current {};
            if (::sigaction (signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = removeTemporaryAndEnd;
            sigemptyset (&action.sa_mask);
            ::sigaction (signal, &action, nullptr);
        }
    });
}

void setPending (const juce::File& path)
{
    pending = false;
    const auto text = path.getFullPathName().toStdString();
    if (text.size() >= sizeof (pendingPath))
        return;
    std::memcpy (pendingPath, text.c_str(), text.size() + 1);
    pending = true;
}

// A test seam: with TESSARY_RENDER_HOLD_BEFORE_RENAME naming a file, the tool creates that file
// once a temporary is filled and waits, before the rename, until the file is gone, so that a test
// can change the target or stop the tool there.
void holdBeforeRenameForTests()
{
    const auto* marker = std::getenv ("TESSARY_RENDER_HOLD_BEFORE_RENAME");
    if (marker == nullptr || *marker == '\0')
        return;
    const auto descriptor = ::open (marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return;
    ::close (descriptor);
    // Bounded only for a test that never comes back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (5);
    while (::access (marker, F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
}
} // namespace

juce::String whyRefused (const juce::File& target)
{
    struct stat status {};
    if (::stat (target.getFullPathName().toRawUTF8(), &status) != 0)
        return errno == ENOENT ? juce::String() : "cannot write " + target.getFullPathName() + ": " + whatTheSystemSaid (errno);
    if (S_ISREG (status.st_mode))
        return {};
    return "cannot write " + target.getFullPathName() + ": it " + (S_ISDIR (status.st_mode) ? "is a folder" : "is not a regular file");
}

juce::String whyRefused (const juce::String& argument, const juce::File& target)
{
    if (argument.endsWith (juce::File::getSeparatorString()))
        return "cannot write " + argument + ": it names a folder";
    return whyRefused (target);
}

Temporary::Temporary (const juce::File& targetFile) : target (targetFile)
{
    removeTemporaryOnSignals();
    // Joined by hand: getChildFile would take a name starting with "~" for a home folder's path.
    const auto folder = target.getParentDirectory().getFullPathName();
    juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const juce::File candidate (folder + juce::File::getSeparatorString() + ".tessary-render-"
                                    + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8));
        // Made ready before the file exists, so that no signal finds a file it does not know of.
        setPending (candidate);
        descriptor = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const auto openError = errno;
        if (descriptor >= 0)
        {
            file = candidate;
            return;
        }
        pending = false;
        if (openError != EEXIST)
        {
            error = "cannot write " + target.getFullPathName() + ": " + whatTheSystemSaid (openError);
            return;
        }
    }
    error = "cannot write " + target.getFullPathName() + ": no temporary name is free beside it";
}

Temporary::~Temporary()
{
    if (descriptor >= 0)
        ::close (descriptor);
    if (file != juce::File())
    {
        ::unlink (file.getFullPathName().toRawUTF8());
        pending = false;
    }
}

// Writes at its own position, so the writer may seek back and forth without the framework's
// buffering between it and the file.
class TemporaryStream : public juce::OutputStream
{
public:
    explicit TemporaryStream (Temporary& t) : temporary (t) {}

    void flush() override {}
    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jmax ((juce::int64) 0, newPosition);
        return true;
    }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t size) override
    {
        const auto wrote = temporary.writeAt (position, data, size);
        position += (juce::int64) size;
        return wrote;
    }

private:
    Temporary& temporary;
    juce::int64 position = 0;
};

std::unique_ptr<juce::OutputStream> Temporary::createStream()
{
    return std::make_unique<TemporaryStream> (*this);
}

void Temporary::write (const void* data, size_t size)
{
    writeAt (written, data, size);
}

bool Temporary::writeAt (juce::int64 position, const void* data, size_t size)
{
    if (descriptor < 0 || writeError != 0)
        return false;
    writeError = CompleteFile::writeAllAt (descriptor, data, size, position);
    if (writeError != 0)
        return false;
    written = juce::jmax (written, position + (juce::int64) size);
    return true;
}

juce::String Temporary::whyNotWritten() const
{
    const auto refusal = "cannot write " + target.getFullPathName();
    if (file == juce::File() && error.isNotEmpty())
        return error;
    return writeError != 0 ? refusal + ": " + whatTheSystemSaid (writeError) : refusal;
}

juce::String Temporary::removeAndRefuse (const juce::String& refusal)
{
    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;
    ::unlink (file.getFullPathName().toRawUTF8());
    pending = false;
    file = juce::File();
    return refusal;
}

juce::String Temporary::moveOver()
{
    if (file == juce::File())
        return error.isNotEmpty() ? error : "cannot write " + target.getFullPathName();
    holdBeforeRenameForTests();

    // Only a whole file replaces the target: every write went through, and the file on disk holds
    // what they wrote.
    if (writeError != 0)
        return removeAndRefuse (whyNotWritten());
    if (auto why = CompleteFile::whyNotWhole (descriptor, written); why.isNotEmpty())
        return removeAndRefuse ("cannot write " + target.getFullPathName() + ": " + why);
    const auto closed = ::close (descriptor);
    const auto closeError = errno;
    descriptor = -1;
    if (closed != 0)
        return removeAndRefuse ("cannot write " + target.getFullPathName() + ": " + whatTheSystemSaid (closeError));

    // The framework's move deletes the target first, an empty folder included; a rename replaces
    // only what the check let through (a link itself, as the move did), and never a folder.
    auto refusal = whyRefused (target);
    if (refusal.isEmpty())
    {
        if (std::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        {
            pending = false;
            file = juce::File();
            return {};
        }
        refusal = "cannot write " + target.getFullPathName() + ": " + whatTheSystemSaid (errno);
    }
    return removeAndRefuse (refusal);
}
} // namespace OutputFile
