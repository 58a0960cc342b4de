#pragma once

#include <juce_core/juce_core.h>

// Runs the processor for a long time as busy hosts do, with a peer connecting over the live link
// again and again, and reports what went wrong:
//   tessary-render soak --seconds S [--seed N]
// Fails on non-finite output, on a hang (no block for 30 s) or on memory growth of 5 MB or more.
int runSoak (const juce::StringArray& args);
