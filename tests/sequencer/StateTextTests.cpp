/*
 * Checks the text forms used for saved state: blocks written as a byte count, a dot and encoded
 * data, and numbers read from arbitrary text. Malformed input must give an empty block or a
 * defined number.
 */
#include <gtest/gtest.h>

#include "sequencer/StateText.h"

#include <limits>

TEST (StateText, BlockTextIsTheFrameworksOwnForm)
{
    juce::MemoryBlock block (47, true);
    const auto text = StateText::encodeBlock (block);
    EXPECT_TRUE (text.startsWith ("47."));
    // 47 bytes are 376 bits, and at 6 bits a character that takes 62.67, rounded up to 63.
    EXPECT_EQ (text.fromFirstOccurrenceOf (".", false, false).length(), 63);

    const unsigned char bytes[] { 0x01, 0xFF, 0x80 };
    const juce::MemoryBlock small (bytes, sizeof (bytes));
    EXPECT_EQ (StateText::decodeBlock (StateText::encodeBlock (small)), small);
}

TEST (StateText, DecodeRefusesCountsItCannotHonour)
{
    // The count before the dot sets the size. Anything from 1048577 up is refused, as are negative
    // counts and text without a leading number, while leading spaces are skipped.
    const struct { const char* text; size_t expectedSize; } cases[] {
        { "", 0 },
        { "no dot here", 0 },
        { "-1.AAAA", 0 },
        { "-2147483648.AAAA", 0 },
        { "1048577.AAAA", 0 },
        { "4294967297.AAAA", 0 },       // would wrap to 1 in a 32-bit reader
        { "99999999999999999999999.A", 0 },
        { "3.", 3 },                     // a short text leaves zeros
        { "1048576.", 1048576 },         // the limit itself is accepted
        { "  2.zz", 2 },
        { "x.AAAA", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (StateText::decodeBlock (c.text).getSize(), c.expectedSize);
    }
}

TEST (StateText, NumbersParseSafely)
{
    // Trailing text is ignored, and values beyond the int range stop at its nearest end.
    const struct { const char* text; int expected; } ints[] {
        { "12", 12 }, { "  -7x", -7 }, { "true", 0 }, { "", 0 }, { "+5", 5 },
        { "2147483648", std::numeric_limits<int>::max() }, { "-2147483648", std::numeric_limits<int>::min() },
        { "-99999999999999999999999999", std::numeric_limits<int>::min() },
    };
    for (const auto& c : ints)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (StateText::parseInt (c.text), c.expected);
    }

    // The -1.0 passed as fallback is returned for infinities and NaN, but text with no number in
    // it gives 0.0.
    const struct { const char* text; double expected; } doubles[] {
        { "0.8", 0.8 }, { "1", 1.0 }, { "abc", 0.0 }, { "1e999", -1.0 }, { "-1e999", -1.0 }, { "nan", -1.0 }, { "2.5e-3", 0.0025 },
    };
    for (const auto& c : doubles)
    {
        SCOPED_TRACE (c.text);
        EXPECT_DOUBLE_EQ (StateText::parseDouble (c.text, -1.0), c.expected);
    }
}
