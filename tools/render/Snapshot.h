#pragma once

#include <juce_core/juce_core.h>

// The editor without a host: "snapshot" writes it as PNG images, "show" opens it in a window on a
// processor that plays a fixed input. args[0] is the command.
int runEditorCommand (const juce::StringArray& args);
