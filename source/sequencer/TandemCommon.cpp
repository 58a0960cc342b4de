/*
 * Stateless helpers for colour-style hex text, snapping notes to pitch classes, step durations,
 * XML state children and scale degree conversion. The public quantizeNote overloads hand their
 * list to the private pointer version, which does the work. Integer results that could leave the
 * int range are computed in 64 bits and saturated by limitToInt rather than wrapped.
 */
#include "TandemCommon.h"

#include "ModulatorProgression.h"

#include <cmath>
#include <limits>

namespace
{
int limitToInt (juce::int64 value)
{
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

// Nearest integer with halves going to the even neighbour, limited to the int range.
int roundHalfEven (double value)
{
    if (! std::isfinite (value))
        return 0;

    // Limiting before the cast below keeps the conversion from double to a 64-bit integer defined
    // for huge values.
    const double limited = juce::jlimit ((double) std::numeric_limits<int>::min(),
                                         (double) std::numeric_limits<int>::max(), value);
    const double lower = std::floor (limited);
    const double fraction = limited - lower;
    double rounded = lower;

    // An exact half picks whichever neighbour is even: 2.5 gives 2 and 3.5 gives 4, while -2.5 has
    // lower = -3, which is odd, and so gives -2.
    if (fraction > 0.5)
        rounded = lower + 1.0;
    else if (fraction == 0.5)
        rounded = std::fmod (lower, 2.0) == 0.0 ? lower : lower + 1.0;

    return limitToInt ((juce::int64) juce::jmin (rounded, (double) std::numeric_limits<int>::max()));
}
} // namespace

juce::String TandemCommon::toHexString (int value)
{
    // The mask also makes negative values usable: -1 becomes FFFFFF.
    return juce::String::toHexString (value & 0xFFFFFF).toUpperCase().paddedLeft ('0', 6);
}

int TandemCommon::quantizeNote (double note, const std::vector<int>& pitchClasses)
{
    return quantizeNote (note, pitchClasses.data(), pitchClasses.size());
}

int TandemCommon::quantizeNote (double note, const juce::Array<int>& pitchClasses)
{
    return quantizeNote (note, pitchClasses.begin(), (size_t) pitchClasses.size());
}

int TandemCommon::quantizeNote (double note, const int* pitchClasses, size_t numPitchClasses)
{
    if (! std::isfinite (note))
        note = 0.0;

    if (numPitchClasses == 0)
        return roundHalfEven (note);

    // Fold into one octave in a single step. fmod is exact, and adding 12 to a tiny negative
    // remainder rounds exactly as repeatedly adding 12 would.
    double folded = std::fmod (note, 12.0);
    // fmod keeps the sign of the note, so -1 leaves -1 and becomes 11 here; the octave computed
    // below is then -1, and 12 * -1 + 11 gives the note back.
    if (folded < 0.0)
        folded += 12.0;

    // Octaves between the note and its folded form; whole and exact for every finite double, but
    // limited so the sum below stays well inside 64 bits.
    constexpr double octaveLimit = 1.0e12;
    const double octaves = juce::jlimit (-octaveLimit, octaveLimit, std::round ((note - folded) / 12.0));

    int best = 0;
    double bestDistance = 1000000.0;

    // Distance is measured along the octave, not around it: a folded 11.6 with classes 0 and 9
    // picks 9, never the 0 of the next octave. The strict comparison lets the class listed first
    // win a tie.
    for (size_t i = 0; i < numPitchClasses; ++i)
    {
        const double distance = std::abs (folded - (double) pitchClasses[i]);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = pitchClasses[i];
        }
    }

    // For 61.4 with classes 0, 4 and 7, folded is 1.4, octaves is 5 and the nearest class is 0,
    // giving 60.
    return limitToInt (12 * (juce::int64) octaves + (juce::int64) best);
}

double TandemCommon::getRegularDuration (const ModulatorProgression& progression, double tempo, double sampleRate)
{
    // Free-running steps ignore the tempo. Only non-finite seconds are replaced: NaN by the
    // default, positive infinity by the maximum, negative infinity by 0; finite values pass
    // through unchanged.
    if (! progression.synced)
    {
        double seconds = progression.seconds;
        if (std::isnan (seconds))
            seconds = ModulatorProgression::defaultSeconds;
        else if (std::isinf (seconds))
            seconds = seconds > 0 ? ModulatorProgression::maxSeconds : 0.0;
        return seconds * sampleRate;
    }

    // At tempo 120 and 48000 samples per second this is 0.5 * 4 * 48000 = 96000 samples.
    const double wholeNote = ((60.0 / tempo) * 4.0) * sampleRate;

    // Lengths grow with the index, mixing straight, dotted and triplet values. With a whole note
    // of 96000 samples, 9 is a quarter (24000), 10 a dotted quarter (36000) and 11 a half-note
    // triplet (32000). An unlisted index counts as a whole note.
    switch (progression.division)
    {
        case 0:  return wholeNote * (1.0 / 64.0);
        case 1:  return wholeNote * (1.0 / 32.0);
        case 2:  return wholeNote / 24.0;
        case 3:  return wholeNote * (1.0 / 16.0);
        case 4:  return wholeNote * 3.0 * (1.0 / 32.0);
        case 5:  return wholeNote / 12.0;
        case 6:  return wholeNote * (1.0 / 8.0);
        case 7:  return wholeNote * 3.0 * (1.0 / 16.0);
        case 8:  return wholeNote / 6.0;
        case 9:  return wholeNote * (1.0 / 4.0);
        case 10: return wholeNote * 3.0 * (1.0 / 8.0);
        case 11: return wholeNote / 3.0;
        case 12: return wholeNote * (1.0 / 2.0);
        case 13: return wholeNote * 3.0 * (1.0 / 4.0);
        case 14: return wholeNote;
        case 15: return wholeNote * 1.5;
        case 16: return wholeNote * 2.0;
        case 17: return wholeNote * 3.0;
        case 18: return wholeNote * 4.0;
        case 19: return wholeNote * 6.0;
        case 20: return wholeNote * 8.0;
        case 21: return wholeNote * 12.0;
        case 22: return wholeNote * 16.0;
        default: return wholeNote;
    }
}

void TandemCommon::addOrSetXmlChild (juce::XmlElement* parent, const juce::String& tagName, const juce::String& id,
                                     const juce::String& value, std::optional<juce::String> index)
{
    if (parent == nullptr)
        return;

    juce::XmlElement* target = nullptr;

    for (auto* child : parent->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase (tagName))
            continue;
        if (child->getStringAttribute (XML_ID_ATTR) != id)
            continue;
        // Without a requested index this test is skipped, so the first child with the tag and id
        // matches whatever index it carries.
        if (index.has_value() && child->getStringAttribute (XML_INDEX_ATTR) != *index)
            continue;

        target = child;
        break;
    }

    if (target == nullptr)
    {
        target = parent->createNewChildElement (tagName);
        target->setAttribute (XML_ID_ATTR, id);
        if (index.has_value())
            target->setAttribute (XML_INDEX_ATTR, *index);
    }

    target->setAttribute (XML_VALUE_ATTR, value);
}

int TandemCommon::transformSemitoneToScaleDegree (int semitone)
{
    // Notes outside the major scale share a degree with a neighbour, so the round trip is lossy
    // for them: 6 gives degree 3, which converts back to 5.
    static constexpr int semitoneToScaleDegree[12] { 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6 };

    const auto s = (juce::int64) semitone;
    // Plain division truncates towards zero, so negatives are rounded down by hand to keep the
    // table index within 0..11: -1 gives octave -1, index 11 and degree -7 + 6 = -1. In 64 bits,
    // -s is defined even for the smallest int.
    const auto octave = s >= 0 ? s / 12 : -((-s + 11) / 12);
    return limitToInt (7 * octave + semitoneToScaleDegree[s - 12 * octave]);
}

int TandemCommon::transformScaleDegreeToSemitone (int degree)
{
    static constexpr int intervals[7] { 0, 2, 4, 5, 7, 9, 11 };

    const auto d = (juce::int64) degree;
    const auto octave = d >= 0 ? d / 7 : -((-d + 6) / 7);
    // Twelve semitones per seven degrees can carry a large degree past the int range, hence the
    // limit. Degree -1 gives octave -1, index 6 and -12 + 11 = -1.
    return limitToInt (12 * octave + intervals[d - 7 * octave]);
}
