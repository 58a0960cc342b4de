#include "OutputFile.h"

#include <cstdio>
#include <sys/stat.h>

namespace OutputFile
{
juce::String whyRefused (const juce::File& target)
{
    struct stat status {};
    if (::stat (target.getFullPathName().toRawUTF8(), &status) != 0 || S_ISREG (status.st_mode))
        return {};
    return "cannot write " + target.getFullPathName() + ": it " + (S_ISDIR (status.st_mode) ? "is a folder" : "is not a regular file");
}

juce::File temporaryFor (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileName() + ".partial");
}

juce::String moveOver (const juce::File& temporary, const juce::File& target)
{
    // The framework's move deletes the target first, an empty folder included; a rename replaces
    // only what the check let through (a link itself, as the move did), and never a folder.
    auto error = whyRefused (target);
    if (error.isEmpty() && std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        error = "cannot write " + target.getFullPathName();
    if (error.isNotEmpty())
        temporary.deleteFile();
    return error;
}
} // namespace OutputFile
