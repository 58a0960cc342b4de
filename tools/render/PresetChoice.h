#pragma once

#include "RenderOptions.h"
#include "processor/PluginProcessor.h"

// The preset the render's options name (--preset-file, or --preset by name), loaded into the
// processor. A preset that cannot be loaded as asked fails the render with the reason, whichever
// way it was named: rendering with the defaults instead would look like success.
namespace PresetChoice
{
// Empty when nothing was asked or the preset was loaded; otherwise why it was not.
juce::String apply (CairnV1AudioProcessor& processor, const RenderOptions& options);
} // namespace PresetChoice
