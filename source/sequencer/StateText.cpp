/*
 * Converts between saved-state text and ints, doubles and memory blocks. parseInt and decodeBlock
 * both go through parseLeadingInteger, whose 64-bit result can be checked against a limit before
 * it is narrowed or trusted as a size. The functions keep no state between calls.
 */
#include "StateText.h"

#include <cmath>
#include <limits>

juce::int64 StateText::parseLeadingInteger (juce::String::CharPointerType text) noexcept
{
    constexpr juce::int64 limit = (juce::int64) 1 << 62;

    auto p = text.findEndOfWhitespace();
    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    juce::int64 value = 0;

    for (;;)
    {
        const auto c = p.getAndAdvance();
        if (c < '0' || c > '9')
            break;
        // The test comes before the multiplication, so value * 10 + 9 cannot pass the limit. Once
        // there, the value stays at the limit for further digits, and negating it cannot overflow.
        value = value > (limit - 9) / 10 ? limit : value * 10 + (juce::int64) (c - '0');
    }

    return negative ? -value : value;
}

int StateText::parseInt (const juce::String& text) noexcept
{
    const auto value = parseLeadingInteger (text.getCharPointer());
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

double StateText::parseDouble (const juce::String& text, double fallback) noexcept
{
    auto p = text.getCharPointer();
    const double value = juce::CharacterFunctions::readDoubleValue (p);
    return std::isfinite (value) ? value : fallback;
}

juce::String StateText::encodeBlock (const juce::MemoryBlock& block)
{
    return block.toBase64Encoding();
}

juce::MemoryBlock StateText::decodeBlock (const juce::String& text)
{
    const int dot = text.indexOfChar ('.');
    if (dot < 0)
        return {};

    // The framework sizes the block from this count before it looks at anything else.
    const auto count = parseLeadingInteger (text.substring (0, dot).getCharPointer());
    if (count < 0 || count > (juce::int64) maxBlockBytes)
        return {};

    juce::MemoryBlock block;
    // A failed decode returns a fresh empty block, not whatever the attempt left in this one.
    if (! block.fromBase64Encoding (text))
        return {};
    return block;
}
