/*
 * Holds the panel's words as plain string literals, which need no construction at start-up, and
 * builds the one text that depends on a value. holdText relies on approximatelyEqual to tell
 * whether a hold knob stands at its maximum. The ranges named in the help texts are fixed words: a
 * change of a parameter's range has to be repeated here by hand.
 */
#include "MainPanelTexts.h"

#include <cmath>
#include <limits>

const char* const MainPanelTexts::productName = "Tessary";

const char* const MainPanelTexts::thresholdLabel = "Threshold";
const char* const MainPanelTexts::looperSizeLabel = "Looper size";
const char* const MainPanelTexts::jitterLabel = "Jitter";
const char* const MainPanelTexts::holdLabel = "Hold time";
const char* const MainPanelTexts::dryLabel = "Dry volume";
const char* const MainPanelTexts::wetLabel = "Wet volume";
const char* const MainPanelTexts::reverseButtonText = "Reverse";

const char* const MainPanelTexts::thresholdHelp =
    "Threshold is the volume that your input signal must reach to trigger recording. Set this level right below "
    "the volume of the input you want to record.";
const char* const MainPanelTexts::looperSizeHelp =
    "Looper size is the size of each loop. It ranges from 100ms to 3 seconds.";
// Differs from looperSizeHelp only in the upper limit, 60 seconds instead of 3.
const char* const MainPanelTexts::macroLooperSizeHelp =
    "Looper size is the size of each loop. It ranges from 100ms to 60 seconds.";
const char* const MainPanelTexts::looperSizeSyncedHelp =
    "Looper size (beat synced) is the size of each loop relative to the current BPM. It ranges from 64th notes to "
    "whole notes.";
const char* const MainPanelTexts::macroLooperSizeSyncedHelp =
    "Looper size (beat synced) is the size of each loop relative to the current BPM. It ranges from quarter notes "
    "to eight bars.";
const char* const MainPanelTexts::jitterHelp =
    "Jitter randomly shortens loops. The higher the value is, the shorter the loops can be.";
// The wording differs from jitterHelp on purpose of meaning: there loops can be shorter, here all
// of them will be.
const char* const MainPanelTexts::macroJitterHelp =
    "Jitter randomly shortens loops. The higher the value is, the shorter all loops will be.";
// The "forever" at maximum is what holdText shows as infinite, so the two texts belong together.
const char* const MainPanelTexts::holdHelp =
    "Hold time is how long loops will be held before fading out. At maximum value, loops will be held forever.";
const char* const MainPanelTexts::dryHelp =
    "Dry volume is the level of your unaffected input signal. This level will not affect recording or the volume "
    "threshold.";
const char* const MainPanelTexts::wetHelp = "Wet volume is the level of the looped audio.";
const char* const MainPanelTexts::pitchHelp =
    "This is the playback pitch of all loopers. It ranges from minus one octave to plus octave. This can be "
    "restricted by the \"Pitch quantization\" setting in the Settings menu.";
const char* const MainPanelTexts::looperCountHelp = "This is the number of active loopers. It ranges from 1 to 5.";
const char* const MainPanelTexts::reverseHelp = "This toggles reverse playback for all loopers.";

const char* const MainPanelTexts::updateNotice = "New version available!\nDownload from the settings menu.";

bool MainPanelTexts::approximatelyEqual (double a, double b) noexcept
{
    // Infinities are settled first: the scaled tolerance below would itself be infinite, and 5
    // would count as equal to infinity.
    if (std::isinf (a) || std::isinf (b))
        return a == b;

    // The tolerance grows with the values, about 6.7e-15 at 30. Next to zero it would vanish, so
    // the fixed smallest normal double takes over there.
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::numeric_limits<double>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}

juce::String MainPanelTexts::holdText (double value, double maximum, int decimalPlaces)
{
    // Compares the unrounded value, so with a maximum of 30 and no decimals 29.9 still reads "30
    // seconds".
    if (approximatelyEqual (value, maximum))
        return "Infinite (never decay)";

    // Without decimals the value is rounded, not cut off: 12.7 gives "13".
    const auto number = decimalPlaces > 0 ? juce::String (value, decimalPlaces) : juce::String (juce::roundToInt (value));
    return number + " seconds";
}
