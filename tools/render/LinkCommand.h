#pragma once

#include <juce_core/juce_core.h>

// "link --seconds S": keeps one instance running in real time with a message loop, so that a peer
// (tessary-peer connect) can reach it, and prints what the link does to it. args[0] is the command.
int runLinkCommand (const juce::StringArray& args);
