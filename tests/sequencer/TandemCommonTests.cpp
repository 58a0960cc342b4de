/*
 * Checks the TandemCommon helpers against tables of literal results: hex text, snapping a note to
 * pitch classes, step length in samples, writing XML children, and converting between semitones
 * and scale degrees. A table test loops over rows of input and expected result, and SCOPED_TRACE
 * puts the row's input into a failure message. The tests share only the constants below. NaN,
 * infinities, out-of-range indices and a null parent are part of the contract and need a defined
 * outcome.
 */
#include <gtest/gtest.h>

#include "sequencer/ModulatorProgression.h"
#include "sequencer/TandemCommon.h"

#include <cmath>
#include <limits>

namespace
{
const std::vector<int> triad { 0, 4, 7 };
const std::vector<int> chromatic { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr int intMax = std::numeric_limits<int>::max();
constexpr int intMin = std::numeric_limits<int>::min();
} // namespace

TEST (TandemCommon, HexStringKeepsTheLowTwentyFourBits)
{
    // Bits above the low 24 are dropped: -1 has all its bits set and gives six Fs, while (1 << 24)
    // + 255 loses bit 24 and gives 0000FF.
    const struct { int value; const char* text; } cases[] {
        { 255, "0000FF" }, { 0, "000000" }, { -1, "FFFFFF" }, { (1 << 24) + 255, "0000FF" }, { 0xABCDEF, "ABCDEF" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (TandemCommon::toHexString (c.value), c.text);
    }
}

TEST (TandemCommon, QuantizeNoteSnapsWithinTheOctave)
{
    // A note splits into a multiple of 12 and a remainder, and the class nearest the remainder is
    // added back. 14.9 is 12 + 2.9, which lies 1.1 from 4 but 2.9 from 0, so the result is 12 + 4
    // = 16.
    const struct { double note; std::vector<int> classes; int expected; } cases[] {
        { 13.4, triad, 12 },
        { 14.9, triad, 16 },
        { -0.5, triad, -5 },   // folded to 11.5 an octave down, nearest entry 7
        { 12.0, triad, 12 },
        { -12.0, triad, -12 },
        { 11.8, { 0, 7 }, 7 }, // no wrap into the next octave
        { 2.0, { 1, 3 }, 1 },  // a tie keeps the earlier entry
        { 2.0, { 3, 1 }, 3 },
        { 2.5, {}, 2 },        // empty list: halves go to the even neighbour
        { 3.5, {}, 4 },
        { -2.5, {}, -2 },
        { -2.6, {}, -3 },
        { 5.0, chromatic, 5 },
        { -1.0e-17, triad, -5 }, // a tiny negative note folds to 12.0, as repeated adding would
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        EXPECT_EQ (TandemCommon::quantizeNote (c.note, c.classes), c.expected);
    }
}

TEST (TandemCommon, QuantizeNoteWithAllClassesIsIdempotentOnWholeNotes)
{
    for (int note = -40; note <= 40; ++note)
    {
        const int once = TandemCommon::quantizeNote (note, chromatic);
        EXPECT_EQ (once, note);
        EXPECT_EQ (TandemCommon::quantizeNote (once, chromatic), once);
    }
}

TEST (TandemCommon, QuantizeNoteNeverLoopsOrOverflowsOnHostileNotes)
{
    // Converting a double outside the int range to int is undefined in C++, so large finite notes
    // stop at the int limits, and NaN and the infinities give 0. In the last two rows no class is
    // near enough to be picked and only the octave remains: 29 is 24 + 5 and gives 24.
    const struct { double note; std::vector<int> classes; int expected; } cases[] {
        { std::nan (""), triad, 0 },
        { inf, triad, 0 },
        { -inf, triad, 0 },
        { std::nan (""), {}, 0 },
        { 1.0e300, triad, intMax },
        { -1.0e300, triad, intMin },
        { 1.0e300, {}, intMax },
        { -1.0e300, {}, intMin },
        { (double) intMax + 100.0, chromatic, intMax },
        // Every entry farther than the search's starting distance: the best entry starts at 0.
        { 5.0, { 5000000 }, 0 },
        { 29.0, { intMin, intMax }, 24 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        EXPECT_EQ (TandemCommon::quantizeNote (c.note, c.classes), c.expected);
    }
}

TEST (TandemCommon, RegularDurationFollowsTempoDivisions)
{
    ModulatorProgression p;
    p.synced = true;
    // At 120 beats per minute and 48000 samples per second a beat is 24000 samples, the result for
    // division 9. Division 4 gives 3/8 of that, 9000. Both -1 and 23 give 96000, four beats.
    const struct { int division; double expected; } cases[] {
        { 9, 24000.0 }, { 0, 1500.0 }, { 2, 4000.0 }, { 4, 9000.0 }, { 22, 16 * 96000.0 },
        { 23, 96000.0 }, { -1, 96000.0 }, { 11, 32000.0 }, { 15, 144000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.division);
        p.division = c.division;
        EXPECT_DOUBLE_EQ (TandemCommon::getRegularDuration (p, 120.0, 48000.0), c.expected);
    }
}

TEST (TandemCommon, RegularDurationInSeconds)
{
    ModulatorProgression p;
    p.synced = false;
    // Unsynced, the length is seconds times sample rate and the division plays no part: 2.0 s with
    // division -5 still gives 96000.
    const struct { double seconds; int division; double expected; } cases[] {
        { 0.5, 9, 24000.0 }, { 0.0, 9, 0.0 }, { 0.0, 22, 0.0 }, { 2.0, -5, 96000.0 },
        { std::nan (""), 9, 24000.0 }, // the field's default
        { inf, 9, 60.0 * 48000.0 },    // its limits
        { -inf, 9, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        p.seconds = c.seconds;
        p.division = c.division;
        EXPECT_DOUBLE_EQ (TandemCommon::getRegularDuration (p, 120.0, 48000.0), c.expected);
    }
}

TEST (TandemCommon, AddOrSetXmlChild)
{
    juce::XmlElement parent ("MODULE");

    TandemCommon::addOrSetXmlChild (&parent, "MODULE_PARAM", "a", "1", std::nullopt);
    TandemCommon::addOrSetXmlChild (&parent, "MODULE_PARAM", "a", "2", std::nullopt);
    ASSERT_EQ (parent.getNumChildElements(), 1);
    EXPECT_EQ (parent.getChildElement (0)->getStringAttribute ("value"), "2");
    EXPECT_EQ (parent.getChildElement (0)->getAttributeName (0), "id");
    EXPECT_EQ (parent.getChildElement (0)->getAttributeName (1), "value");

    // The tag matches in any letter case, the id only exactly.
    TandemCommon::addOrSetXmlChild (&parent, "module_param", "a", "3", std::nullopt);
    TandemCommon::addOrSetXmlChild (&parent, "MODULE_PARAM", "A", "4", std::nullopt);
    ASSERT_EQ (parent.getNumChildElements(), 2);
    EXPECT_EQ (parent.getChildElement (0)->getStringAttribute ("value"), "3");

    juce::XmlElement indexed ("X");
    TandemCommon::addOrSetXmlChild (&indexed, "P", "k", "x", juce::String ("0"));
    TandemCommon::addOrSetXmlChild (&indexed, "P", "k", "y", juce::String ("1"));
    TandemCommon::addOrSetXmlChild (&indexed, "P", "k", "z", juce::String ("1"));
    // Here the index is part of the match: 0 and 1 get a child each, and the second write to 1
    // replaces y with z.
    ASSERT_EQ (indexed.getNumChildElements(), 2);
    EXPECT_EQ (indexed.getChildElement (1)->getStringAttribute ("value"), "z");
    EXPECT_EQ (indexed.getChildElement (1)->getAttributeName (1), "index");

    // Without an index a child is found whatever index it carries.
    TandemCommon::addOrSetXmlChild (&indexed, "P", "k", "w", std::nullopt);
    EXPECT_EQ (indexed.getNumChildElements(), 2);
    // Both children match, and the first in document order takes the value.
    EXPECT_EQ (indexed.getChildElement (0)->getStringAttribute ("value"), "w");

    // A null parent has to be ignored; the check is that the call returns.
    TandemCommon::addOrSetXmlChild (nullptr, "P", "k", "v", std::nullopt);
}

TEST (TandemCommon, ScaleDegreeConversions)
{
    // Degrees count the major scale 0, 2, 4, 5, 7, 9, 11, seven to an octave, so 16 = 12 + 4 is
    // degree 7 + 2 = 9. Semitones between scale notes do not survive the round trip: 1 returns as
    // 2, and 6 as 5. Negative ones fold downwards: -4 is -12 + 8, hence degree 5 - 7 = -2.
    const struct { int semitone; int degree; int backToSemitone; } cases[] {
        { 4, 2, 4 }, { 16, 9, 16 }, { -1, -1, -1 }, { 14, 8, 14 }, { 0, 0, 0 },
        { 1, 1, 2 }, { 6, 3, 5 }, { 8, 5, 9 }, { -4, -2, -3 }, { -12, -7, -12 }, { -13, -8, -13 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.semitone);
        const int degree = TandemCommon::transformSemitoneToScaleDegree (c.semitone);
        EXPECT_EQ (degree, c.degree);
        EXPECT_EQ (TandemCommon::transformScaleDegreeToSemitone (degree), c.backToSemitone);
    }

    // The extremes stay inside the int range.
    EXPECT_LE (TandemCommon::transformScaleDegreeToSemitone (intMax), intMax);
    // Seven degrees span twelve semitones, so the result for intMin lies below the int range and
    // must stop at the limit instead of wrapping round.
    EXPECT_EQ (TandemCommon::transformScaleDegreeToSemitone (intMin), intMin);
    EXPECT_LT (TandemCommon::transformSemitoneToScaleDegree (intMin), 0);
}
