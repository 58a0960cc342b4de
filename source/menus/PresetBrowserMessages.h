#pragma once

#include <array>

#include "processor/PresetName.h"

// The browser's fixed messages, shown at the top of its column when a save did not happen.
namespace PresetBrowserMessages
{
inline constexpr const char* folderNotWritten = "Preset not saved: the presets folder could not be written.";
inline constexpr const char* forbiddenCharacter = "Preset not saved: a name may not hold /, \\ or control characters.";
inline constexpr const char* startsWithDot = "Preset not saved: a name may not start with a dot.";
inline constexpr const char* holdsUnderscore = "Preset not saved: \"_\" would come back as a space.";
inline constexpr const char* tooLong = "Preset not saved: the name is too long.";

// Every text above, for checks that go over all of them.
inline constexpr std::array<const char*, 5> all { folderNotWritten, forbiddenCharacter, startsWithDot, holdsUnderscore, tooLong };

// Why a typed name was refused; nullptr for an acceptable name and for an empty one (an empty
// name is no attempt to save, so it says nothing).
inline const char* forRefusedName (PresetName::Problem problem)
{
    switch (problem)
    {
        case PresetName::Problem::startsWithDot: return startsWithDot;
        case PresetName::Problem::forbiddenCharacter: return forbiddenCharacter;
        case PresetName::Problem::holdsUnderscore: return holdsUnderscore;
        case PresetName::Problem::tooLong: return tooLong;
        case PresetName::Problem::none:
        case PresetName::Problem::empty: break;
    }
    return nullptr;
}
} // namespace PresetBrowserMessages
