#include "AtomicFileWriter.h"

#include <cstdio>
#include <unistd.h>

namespace AtomicFileWriter
{
namespace
{
juce::File uniqueSibling (const juce::File& target, const juce::String& tempStem)
{
    static std::atomic<juce::uint32> counter { 0 };
    const auto suffix = juce::String ((int) ::getpid()) + "_" + juce::String (++counter) + "_"
                        + juce::String::toHexString (juce::Random().nextInt());
    return target.getSiblingFile (target.getFileName() + tempStem + suffix);
}
} // namespace

bool writeBytes (const juce::File& target, const void* data, size_t size, const juce::String& tempStem)
{
    if (target.getFullPathName().isEmpty() || target.isDirectory())
        return false;

    const auto temp = uniqueSibling (target, tempStem);
    bool written = false;
    {
        juce::FileOutputStream out (temp, 16384);
        if (out.openedOk())
        {
            written = (size == 0 || out.write (data, size));
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    if (written && temp.getSize() == (juce::int64) size
        && std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    temp.deleteFile();
    return false;
}

bool writeText (const juce::File& target, const juce::String& text, const juce::String& tempStem)
{
    const auto utf8 = text.toUTF8();
    return writeBytes (target, utf8.getAddress(), utf8.sizeInBytes() - 1, tempStem);
}
} // namespace AtomicFileWriter
