#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

class WebRequestCanceller;

// Downloads an update into a folder. The file is written beside its target under a short hidden
// temporary name of our own and renamed over the target only once it is complete, so a failed
// download leaves no partial file and never touches an existing file of the same name. A body
// that came without a length may have been cut short unnoticed: it never replaces an existing file
// and is kept under a free numbered name ("Name (1).ext") beside it instead.
class UpdateDownloader
{
public:
    // The file name for an address: its last path segment (without the query) with every "%20"
    // turned into a space; empty when that segment is empty, "." or "..".
    static juce::String fileNameFor (const juce::URL& address);

    // The longest file name a Linux file system takes, in bytes.
    static constexpr int maxFileNameBytes = 255;

    // True for an address download would try: on the web (http or https) and naming a file whose
    // name fits in maxFileNameBytes.
    static bool acceptsAddress (const juce::URL& address);

    // True when the whole body, at least one byte, arrived with a success status (a partial reply,
    // a 205 or a 226 is not one) and is in place in folder, every byte of it on disk.
    static bool download (const juce::URL& address, const juce::File& folder, WebRequestCanceller* canceller);

    // Not 0: the seed of the temporary file's random names, so a test can plant something at one.
    static std::atomic<juce::int64> temporarySeedForTests;

    // Test seam: the rename that refuses to replace fails as on a file system without it (EINVAL),
    // so the move beside an older file takes its fallback.
    static std::atomic<bool> renameWithoutReplacingUnsupportedForTests;
};
