#pragma once

#include <juce_core/juce_core.h>

// The main panel's words: control labels, help texts and the value text of the hold knobs.
struct MainPanelTexts
{
    static const char* const productName;

    static const char* const thresholdLabel;
    static const char* const looperSizeLabel;
    static const char* const jitterLabel;
    static const char* const holdLabel;
    static const char* const dryLabel;
    static const char* const wetLabel;
    static const char* const reverseButtonText;

    static const char* const thresholdHelp;
    static const char* const looperSizeHelp;
    static const char* const macroLooperSizeHelp;
    static const char* const looperSizeSyncedHelp;
    static const char* const macroLooperSizeSyncedHelp;
    static const char* const jitterHelp;
    static const char* const macroJitterHelp;
    static const char* const holdHelp;
    static const char* const dryHelp;
    static const char* const wetHelp;
    static const char* const pitchHelp;
    static const char* const looperCountHelp;
    static const char* const reverseHelp;

    static const char* const updateNotice;

    // Value popup of a hold knob: "Infinite (never decay)" at the knob's maximum (the processor never
    // ends a hold there), else the value with the knob's decimals and " seconds".
    static juce::String holdText (double value, double maximum, int decimalPlaces);

    // Equal within the double epsilon scaled by the larger magnitude (or the smallest normal double);
    // infinities only equal themselves.
    static bool approximatelyEqual (double a, double b) noexcept;
};
