#pragma once

#include <juce_core/juce_core.h>

// Keeps processes of this product from rewriting the link's files at once (two hosts, or a host
// that runs each plug-in in a process of its own): an advisory lock on the link's folder itself,
// so that the peer product's folder gains no file. It is held around each read-change-rename, and
// always taken inside the in-process lock. A process that takes no lock is not held back by it.
class LinkFolderLock
{
public:
    // How long a rewrite waits for another process's: that process may be stopped in a debugger.
    static constexpr int waitBoundMs = 2000;

    // Takes the lock, trying again for at most waitBoundMs while another process holds it.
    // Whatever stands at the folder's path is never opened when it is no folder, so this never
    // blocks on a FIFO or a device.
    explicit LinkFolderLock (const juce::File& folder);
    ~LinkFolderLock();

    bool isHeld() const noexcept { return descriptor >= 0; }

    // Why the lock is not held; empty when it is.
    const juce::String& whyNotHeld() const noexcept { return failure; }

private:
    int descriptor = -1;
    juce::String failure;

    JUCE_DECLARE_NON_COPYABLE (LinkFolderLock)
};
