/*
 * Checks and cuts UTF-8 bytes one sequence at a time. sequenceLength judges the start of a buffer,
 * isWellFormed repeats it to the end, and decode uses both to choose between a direct conversion
 * and a repaired copy. startWithin works on a string that is already decoded and steps over it by
 * characters.
 */
#include "Utf8Text.h"

size_t Utf8Text::sequenceLength (const juce::uint8* bytes, size_t size) noexcept
{
    if (size == 0 || bytes[0] == 0)
        return 0;

    const auto lead = bytes[0];
    if (lead < 0x80)
        return 1;

    size_t length = 0;
    juce::uint8 low = 0x80, high = 0xbf; // allowed range of the second byte

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        // A smaller second byte would make an overlong form: e0 9f bf would spell U+07FF, which
        // fits in two bytes. After ed, a0 and above would spell the surrogates from U+D800.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    }
    else
        return 0;

    // The size is tested first, so a sequence cut off by the end of the buffer is refused before
    // its missing bytes are read.
    if (size < length || bytes[1] < low || bytes[1] > high)
        return 0;

    for (size_t i = 2; i < length; ++i)
        if ((bytes[i] & 0xc0) != 0x80)
            return 0;

    return length;
}

bool Utf8Text::isWellFormed (const void* data, size_t size) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    size_t position = 0;

    while (position < size)
    {
        const auto length = sequenceLength (bytes + position, size - position);
        if (length == 0)
            return false;
        position += length;
    }

    return true;
}

juce::String Utf8Text::decode (const void* data, size_t size)
{
    if (size == 0)
        return {};

    if (isWellFormed (data, size))
        return juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);

    static constexpr juce::uint8 replacement[] { 0xef, 0xbf, 0xbd };
    const auto* bytes = static_cast<const juce::uint8*> (data);
    juce::MemoryOutputStream cleaned (size + 16);

    for (size_t position = 0; position < size;)
    {
        const auto length = sequenceLength (bytes + position, size - position);
        if (length == 0)
        {
            cleaned.write (replacement, sizeof (replacement));
            // One byte at a time, so a good character after a broken sequence survives: e2 82 41
            // becomes two U+FFFD and then "A".
            ++position;
        }
        else
        {
            cleaned.write (bytes + position, length);
            position += length;
        }
    }

    return juce::String::fromUTF8 (static_cast<const char*> (cleaned.getData()), (int) cleaned.getDataSize());
}

juce::String Utf8Text::startWithin (const juce::String& text, size_t maxBytes)
{
    auto end = text.getCharPointer();
    for (auto p = end; ! p.isEmpty(); ++p)
    {
        auto next = p;
        ++next;
        if ((size_t) (next.getAddress() - text.getCharPointer().getAddress()) > maxBytes)
            break;
        // Moves only past characters that fit whole: "aé" with maxBytes 2 gives "a", since é would
        // end at byte 3.
        end = next;
    }
    return juce::String (text.getCharPointer(), end);
}
