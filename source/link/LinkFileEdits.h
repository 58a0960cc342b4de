#pragma once

#include <juce_core/juce_core.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "LinkTextFile.h"

// The read-change-rename of the link's registry and lock file. A rewrite works only on what it is
// given (copied when it is queued), so it can run on the file writer after its instance has gone.
// Each holds the in-process lock and, inside it, the link folder's lock between processes.
namespace LinkFileEdits
{
// The closed-pipe check of a registry rewrite looks at this many lines at most (two file lookups
// each); the next rewrite goes on where it stopped, so an over-full registry empties over passes.
constexpr size_t maxClosedPipeChecksPerPass = 16384;

// An over-full registry is still read, up to this, so that the lines of closed pipes can go.
constexpr juce::int64 maxRegistryReadBytes = 16 * 1024 * 1024;

// What one instance's rewrites remember between passes: which refusals, which full registry and
// which rewrite without the folder's lock were already logged (each is said once while it lasts), and where the closed-pipe check stopped.
struct Notes
{
    std::mutex lock;
    std::map<juce::String, juce::String> loggedRefusals; // path -> the reason last logged
    bool registryFullLogged = false;
    bool unlockedRewriteLogged = false;
    size_t nextClosedPipeCheck = 0;
};

struct Context
{
    juce::File folder;     // the link's folder, where both files live
    juce::File fifoFolder; // where the pipes' FIFOs are
    juce::String registryFileName, lockFileName, temporaryFileSuffix;
    std::string productPrefix; // this product's pipe names start with it
    std::shared_ptr<Notes> notes;
};

// The file of that name in the folder, created empty when nothing stands there.
juce::File makeFile (const juce::File& folder, const juce::String& fileName);

// Writes the pipe's registry line (name and time) or refreshes it in place; closed pipes' lines of
// this product are dropped on the way.
void addOrUpdateEntry (const Context& context, const std::string& pipeName, juce::int64 timeMs);

// Removes every registry line whose first word is the pipe's name.
void removeEntry (const Context& context, const std::string& pipeName);

// Removes every lock-file line equal to the pipe's name; the file is rewritten even when none was.
void removeFromLockFile (const Context& context, const std::string& pipeName);
} // namespace LinkFileEdits
