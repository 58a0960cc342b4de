#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

struct ModulatorProgression;

// Helpers and names shared by the pitch sequencer, its modules and the settings panels.
// Static members only; never instantiated.
struct TandemCommon
{
    TandemCommon() = delete;

    static inline const juce::String psmChildElementName { "PSM" };
    static inline const juce::String moduleChildElementName { "MODULE" };

    // State keys shared with the peer product; each one's text is its own name.
    static inline const juce::String saveStateVersionNumber { "saveStateVersionNumber" };
    static inline const juce::String saveStateConnectedToClient { "saveStateConnectedToClient" };
    static inline const juce::String saveStateConnectedClientId { "saveStateConnectedClientId" };
    static inline const juce::String saveStateConnectedClientType { "saveStateConnectedClientType" };
    static inline const juce::String saveStatePlaybackSyncing { "saveStatePlaybackSyncing" };
    static inline const juce::String saveStateRootNote { "saveStateRootNote" };
    static inline const juce::String saveStateOctave { "saveStateOctave" };
    static inline const juce::String saveStateActiveLooperOrOutputCount { "saveStateActiveLooperOrOutputCount" };
    static inline const juce::String saveStateSequenceLengthBars { "saveStateSequenceLengthBars" };
    static inline const juce::String saveStateSequencerLengthType { "saveStateSequencerLengthType" };
    static inline const juce::String saveStateScaleOption { "saveStateScaleOption" };
    static inline const juce::String saveStateScaleHasBeenSet { "saveStateScaleHasBeenSet" };
    static inline const juce::String saveStateQuantizedPitch { "saveStateQuantizedPitch" };
    static inline const juce::String saveStateSlideTimeSeconds { "saveStateSlideTimeSeconds" };
    static inline const juce::String saveStateLooperReverse { "saveStateLooperReverse" };
    static inline const juce::String saveStateModuleType { "saveStateModuleType" };
    static inline const juce::String saveStatePlaybackNoteControlActive { "saveStatePlaybackNoteControlActive" };
    static inline const juce::String saveStateStartPlaybackNote { "saveStateStartPlaybackNote" };
    static inline const juce::String saveStateStopPlaybackNote { "saveStateStopPlaybackNote" };
    static inline const juce::String saveStateLatchingNotePlayback { "saveStateLatchingNotePlayback" };
    static inline const juce::String saveStateCcControlPlaybackNote { "saveStateCcControlPlaybackNote" };
    static inline const juce::String saveStatePlaybackNotePauseOnStop { "saveStatePlaybackNotePauseOnStop" };

    static inline const juce::String XML_ID_ATTR { "id" };
    static inline const juce::String XML_VALUE_ATTR { "value" };
    static inline const juce::String XML_INDEX_ATTR { "index" };

    // The low 24 bits of value as six upper-case hexadecimal digits (255 -> "0000FF").
    static juce::String toHexString (int value);

    // Snaps a note (semitones) to the nearest allowed pitch class within its own octave; an empty
    // list rounds to the nearest integer (halves to even). Never loops on its input: a note that is
    // not finite counts as 0 and the result is limited to the int range.
    static int quantizeNote (double note, const std::vector<int>& pitchClasses);
    static int quantizeNote (double note, const juce::Array<int>& pitchClasses);

    // Step length in samples: seconds times the rate, or the tempo division of a four-beat whole note.
    static double getRegularDuration (const ModulatorProgression& progression, double tempo, double sampleRate);

    // Sets "value" on the first child with this tag (any letter case), id (exact) and, when given,
    // index; appends such a child when there is none.
    static void addOrSetXmlChild (juce::XmlElement* parent, const juce::String& tagName, const juce::String& id,
                                  const juce::String& value, std::optional<juce::String> index);

    // Major-scale degree of a semitone above the root and back (floor division per octave).
    static int transformSemitoneToScaleDegree (int semitone);
    static int transformScaleDegreeToSemitone (int degree);

private:
    static int quantizeNote (double note, const int* pitchClasses, size_t numPitchClasses);
};
