/*
 * Tests a preset name against a series of rules and returns the first one it breaks, or none when
 * it passes. The check for typed names wraps the one for file names, looking for a visible
 * character before it and for an underscore after it.
 */
#include "PresetName.h"

#include <utility>

namespace PresetName
{
Problem fileNameProblem (const juce::String& name, int maxNameBytes)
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

    // Counted in bytes, not characters: 67 characters of three bytes each make 201 and break a
    // limit of 200.
    if (name.getNumBytesAsUTF8() > (size_t) maxNameBytes)
        return Problem::tooLong;
    return Problem::none;
}

bool isInvisible (juce::juce_wchar c)
{
    // Both ends of a range belong to it, so a lone character is a pair of equal values.
    static constexpr std::pair<juce::juce_wchar, juce::juce_wchar> ranges[] = {
        { 0x0000, 0x0020 }, { 0x007F, 0x00A0 }, { 0x00AD, 0x00AD }, { 0x034F, 0x034F }, { 0x061C, 0x061C },
        { 0x115F, 0x1160 }, { 0x17B4, 0x17B5 }, { 0x180B, 0x180F }, { 0x1680, 0x1680 }, { 0x2000, 0x200F },
        { 0x2028, 0x202F }, { 0x205F, 0x206F }, { 0x2800, 0x2800 }, { 0x3000, 0x3000 }, { 0x3164, 0x3164 },
        { 0xFE00, 0xFE0F }, { 0xFEFF, 0xFEFF }, { 0xFFA0, 0xFFA0 }, { 0x1D159, 0x1D159 }, { 0x1D173, 0x1D17A },
        { 0xE0000, 0xE0FFF },
    };
    for (const auto& [first, last] : ranges)
        if (c >= first && c <= last)
            return true;
    return false;
}

Problem typedNameProblem (const juce::String& name)
{
    const auto hasVisible = [&name]
    {
        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
            if (! isInvisible (*p))
                return true;
        return false;
    };
    if (! hasVisible())
        return Problem::empty;

    const auto problem = fileNameProblem (name);
    // Asked last, so a broken file-name rule wins: ".a_b" gives startsWithDot, "a_b" gives
    // holdsUnderscore.
    if (problem == Problem::none && name.containsChar ('_'))
        return Problem::holdsUnderscore;
    return problem;
}
} // namespace PresetName
