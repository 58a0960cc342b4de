#include "PresetName.h"

namespace PresetName
{
Problem fileNameProblem (const juce::String& name)
{
    if (name.isEmpty())
        return Problem::empty;
    if (name.startsWithChar ('.'))
        return Problem::startsWithDot;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return Problem::forbiddenCharacter;
    }

    if (name.getNumBytesAsUTF8() > (size_t) maxBytes)
        return Problem::tooLong;
    return Problem::none;
}

Problem typedNameProblem (const juce::String& name)
{
    const auto problem = fileNameProblem (name);
    if (problem == Problem::none && name.containsChar ('_'))
        return Problem::holdsUnderscore;
    return problem;
}
} // namespace PresetName
