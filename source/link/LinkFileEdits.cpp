#include "LinkFileEdits.h"

#include "LinkFolderLock.h"
#include "common/Utf8Text.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace LinkFileEdits
{
namespace
{
bool fifoExists (const juce::File& folder, const juce::String& pipeName, const char* ending)
{
    return folder.getChildFile (juce::File::createLegalFileName (pipeName) + ending).exists();
}

// A refused file (not a regular file, too large, unreadable) is logged once for as long as it
// stays refused for the same reason, and must not be rewritten.
bool readLinkFile (const Context& context, const juce::File& file, LinkTextFile::Lines& lines, juce::int64 maxBytes)
{
    const auto result = LinkTextFile::read (file, lines, maxBytes);
    const auto path = file.getFullPathName();
    const std::lock_guard<std::mutex> lock (context.notes->lock);

    if (! result.wasRefused())
    {
        context.notes->loggedRefusals.erase (path);
        return true;
    }

    const auto reason = BoundedFileReader::describe (result, (size_t) maxBytes);
    auto& logged = context.notes->loggedRefusals[path];
    if (logged != reason)
    {
        logged = reason;
        juce::Logger::writeToLog ("Tessary link: refused " + path + ": " + reason + "; it is left as it is");
    }
    return false;
}

// Drops this product's lines whose two FIFOs are gone (pipes closed or left by a crashed process),
// so the file cannot fill up for good; other products' lines stay. At most
// maxClosedPipeChecksPerPass lines are looked at, from where the last pass stopped. True when a
// line went.
bool dropClosedPipes (const Context& context, LinkTextFile::Lines& lines, const std::string& ownName)
{
    const auto isCandidate = [&] (const std::string& line)
    {
        const auto word = LinkTextFile::firstWord (line);
        return word != ownName && word.compare (0, context.productPrefix.size(), context.productPrefix) == 0
               && Utf8Text::isWellFormed (word.data(), word.size());
    };

    size_t start;
    {
        const std::lock_guard<std::mutex> lock (context.notes->lock);
        start = lines.empty() ? 0 : context.notes->nextClosedPipeCheck % lines.size();
    }

    std::vector<bool> closed (lines.size(), false);
    size_t checks = 0, index = start, looked = 0;
    for (; looked < lines.size() && checks < maxClosedPipeChecksPerPass; ++looked, index = (index + 1) % lines.size())
    {
        if (! isCandidate (lines[index]))
            continue;

        ++checks;
        const auto word = LinkTextFile::firstWord (lines[index]);
        const auto name = juce::String::fromUTF8 (word.data(), (int) word.size());
        closed[index] = ! fifoExists (context.fifoFolder, name, "_in") && ! fifoExists (context.fifoFolder, name, "_out");
    }

    // The next pass starts at the first line not looked at, counted among the lines that stay.
    size_t kept = 0, keptBeforeStop = 0;
    const auto stop = looked < lines.size() ? index : start;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (closed[i])
            continue;
        if (i < stop)
            ++keptBeforeStop;
        if (kept != i)
            lines[kept] = std::move (lines[i]);
        ++kept;
    }
    const auto dropped = kept < lines.size();
    lines.resize (kept);

    {
        const std::lock_guard<std::mutex> lock (context.notes->lock);
        context.notes->nextClosedPipeCheck = keptBeforeStop;
    }
    return dropped;
}

// Said once for as long as the registry stays full.
void noteRegistryFull (const Context& context, bool full)
{
    bool say;
    {
        const std::lock_guard<std::mutex> lock (context.notes->lock);
        say = full && ! context.notes->registryFullLogged;
        context.notes->registryFullLogged = full;
    }
    if (say)
        juce::Logger::writeToLog ("Tessary link: the registry is full; this instance's pipe is not announced");
}

// Another process of this product may rewrite the same files; the folder's lock makes them take
// turns. A rewrite that cannot have it goes ahead without it, as with a process that takes no
// lock; that is said once for as long as it lasts.
void noteFolderLock (const Context& context, const LinkFolderLock& folderLock)
{
    bool say;
    {
        const std::lock_guard<std::mutex> lock (context.notes->lock);
        say = ! folderLock.isHeld() && ! context.notes->unlockedRewriteLogged;
        context.notes->unlockedRewriteLogged = ! folderLock.isHeld();
    }
    if (say)
        juce::Logger::writeToLog ("Tessary link: the link files are rewritten without the lock between processes: "
                                  + folderLock.whyNotHeld());
}

bool fitsCap (const LinkTextFile::Lines& lines)
{
    return (juce::int64) LinkTextFile::join (lines).size() <= LinkTextFile::maxFileBytes;
}
} // namespace

juce::File makeFile (const juce::File& folder, const juce::String& fileName)
{
    folder.createDirectory();

    // Made only where nothing stands, not even a link to nothing (its target is not ours to make);
    // whatever else stands there is judged when it is read.
    auto file = folder.getChildFile (fileName);
    const auto made = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (made >= 0)
        ::close (made);
    return file;
}

void addOrUpdateEntry (const Context& context, const std::string& pipeName, juce::int64 timeMs)
{
    const juce::ScopedLock sl (LinkTextFile::getLock());
    const auto registry = makeFile (context.folder, context.registryFileName);
    const LinkFolderLock folderLock (context.folder);
    noteFolderLock (context, folderLock);

    LinkTextFile::Lines lines;
    if (! readLinkFile (context, registry, lines, maxRegistryReadBytes))
        return;

    const auto dropped = dropClosedPipes (context, lines, pipeName);
    auto announced = lines;
    const auto entry = pipeName + " " + std::to_string (timeMs);
    bool replaced = false;

    for (auto& line : announced)
    {
        const auto word = LinkTextFile::firstWord (line);
        if (! word.empty() && word == pipeName)
        {
            line = entry;
            replaced = true;
            break;
        }
    }

    if (! replaced)
        announced.push_back (entry);

    const auto full = ! fitsCap (announced);
    noteRegistryFull (context, full);

    if (! full)
        LinkTextFile::writeLines (registry, announced, context.temporaryFileSuffix);
    else if (dropped)
        LinkTextFile::writeLines (registry, lines, context.temporaryFileSuffix); // still too full to announce, but smaller
}

void removeEntry (const Context& context, const std::string& pipeName)
{
    const juce::ScopedLock sl (LinkTextFile::getLock());
    const auto registry = makeFile (context.folder, context.registryFileName);
    const LinkFolderLock folderLock (context.folder);
    noteFolderLock (context, folderLock);

    LinkTextFile::Lines lines;
    if (! readLinkFile (context, registry, lines, maxRegistryReadBytes))
        return;

    const auto before = lines.size();
    lines.erase (std::remove_if (lines.begin(), lines.end(), [&] (const std::string& line)
    {
        const auto word = LinkTextFile::firstWord (line);
        return ! word.empty() && word == pipeName;
    }), lines.end());

    if (lines.size() == before)
        return;

    dropClosedPipes (context, lines, pipeName);
    const auto full = ! fitsCap (lines);
    noteRegistryFull (context, full);
    if (! full)
        LinkTextFile::writeLines (registry, lines, context.temporaryFileSuffix);
}

void removeFromLockFile (const Context& context, const std::string& pipeName)
{
    const juce::ScopedLock sl (LinkTextFile::getLock());
    const auto lockFile = makeFile (context.folder, context.lockFileName);
    const LinkFolderLock folderLock (context.folder);
    noteFolderLock (context, folderLock);

    LinkTextFile::Lines lines;
    if (! readLinkFile (context, lockFile, lines, LinkTextFile::maxFileBytes))
        return;

    lines.erase (std::remove (lines.begin(), lines.end(), pipeName), lines.end());
    LinkTextFile::writeLines (lockFile, lines, context.temporaryFileSuffix);
}
} // namespace LinkFileEdits
