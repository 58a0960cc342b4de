#pragma once

#include <juce_core/juce_core.h>

// What a preset name must be. A preset file keeps no name of its own: the list reads the name back
// from the file name, with every "_" shown as a space. So a name is refused when its file could not
// be written beside the writer's temporary sibling, would be hidden, or (for a name the user types)
// would come back other than typed and could overwrite another preset.
namespace PresetName
{
enum class Problem
{
    none,
    empty,
    startsWithDot,
    forbiddenCharacter,
    holdsUnderscore,
    tooLong
};

// The longest name the user may type, in UTF-8 bytes. Its file adds ".tessary" and the temporary
// sibling about 31 bytes more, which keeps both well inside the 255 bytes a file name may have.
constexpr int maxBytes = 200;

// The longest file name the file system takes, in bytes. An imported file keeps its own name, which
// may be longer than a typed one: whatever its file name is, it fits here.
constexpr int maxFileNameBytes = 255;

// For every preset file written, imports included: an empty name, one starting with "." (a hidden
// file, "." and ".." among them), a path separator or control character, or more than maxNameBytes.
Problem fileNameProblem (const juce::String& name, int maxNameBytes = maxBytes);

// For a name the user types (already trimmed): the file-name rules, and no "_", which the list
// would show as a space. A name with no visible character (only no-break or zero-width spaces,
// say, or combining marks with nothing to sit on) counts as empty, as a name of only spaces does:
// its row would be blank.
Problem typedNameProblem (const juce::String& name);

// Characters that draw nothing of their own: spaces of every width, fillers, variation selectors,
// control characters, and every format character (joiners, direction marks, annotation and
// layout controls).
bool isInvisible (juce::juce_wchar c);

// Marks drawn on the character before them (accents and the like), nothing of their own.
bool isCombiningMark (juce::juce_wchar c);
} // namespace PresetName
