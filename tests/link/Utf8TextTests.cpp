/*
 * Pins down how the UTF-8 decoder treats malformed bytes, first alone and then inside a message
 * that is read and written back. Raw bytes are given as hex, decoded to text and compared as hex
 * again, so a failure shows the exact bytes. The message test relies on the replacement rule the
 * table test fixes.
 */
#include <gtest/gtest.h>

#include "LinkTestBytes.h"
#include "link/TandemMessage.h"
#include "common/Utf8Text.h"

using LinkTestBytes::fromHex;
using LinkTestBytes::toHex;

TEST (Utf8Text, MalformedBytesBecomeReplacementCharacters)
{
    struct Case
    {
        const char* name;
        const char* hex;
        bool wellFormed;
        // One EFBFBD (U+FFFD) is expected for each rejected byte, not for each bad sequence: the
        // cut-off E282 after 41 gives two. A zero byte is replaced as well.
        const char* decodedHex;
    };
    const Case cases[] = {
        { "ASCII", "414243", true, "414243" },
        { "two, three and four bytes", "C3A9" "E282AC" "F09F8EB5", true, "C3A9E282ACF09F8EB5" },
        { "stray continuation byte", "4180", false, "41EFBFBD" },
        { "overlong zero", "C080", false, "EFBFBDEFBFBD" },
        { "overlong three-byte form", "E08080", false, "EFBFBDEFBFBDEFBFBD" },
        { "surrogate", "EDA080", false, "EFBFBDEFBFBDEFBFBD" },
        { "above U+10FFFF", "F4908080", false, "EFBFBDEFBFBDEFBFBDEFBFBD" },
        { "lead byte F8", "F8", false, "EFBFBD" },
        { "cut-off sequence at the end", "41E282", false, "41EFBFBDEFBFBD" },
        { "zero byte", "410042", false, "41EFBFBD42" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = fromHex (c.hex);
        EXPECT_EQ (Utf8Text::isWellFormed (bytes.getData(), bytes.getSize()), c.wellFormed);

        const auto text = Utf8Text::decode (bytes.getData(), bytes.getSize());
        const auto utf8 = text.toUTF8();
        // sizeInBytes() counts the terminating zero, which the expected bytes leave out.
        EXPECT_EQ (toHex (juce::MemoryBlock (utf8.getAddress(), utf8.sizeInBytes() - 1)), toHex (fromHex (c.decodedHex)));
    }
}

TEST (Utf8Text, MalformedMessageTextIsWrittenBackWellFormed)
{
    // A LoadPreset whose name holds a stray continuation byte and whose XML holds bytes FF.
    const auto payload = fromHex ("0B000000" "04806573657400" "3C4E5256FFFFFF7F3E00");
    const auto message = TandemMessage::fromMemoryBlock (payload);
    EXPECT_EQ (message.presetName, juce::String::fromUTF8 ("\x04\xef\xbf\xbd" "eset"));
    // Four good bytes 3C4E5256, three replaced FF bytes and then 7F 3E make 4 + 3 + 2 = 9
    // characters.
    EXPECT_EQ (message.presetXml.length(), 9);

    const auto written = message.toMemoryBlock();
    EXPECT_EQ (toHex (written), toHex (fromHex ("0B000000" "04EFBFBD6573657400" "3C4E5256EFBFBDEFBFBDEFBFBD7F3E00")));
    EXPECT_EQ (toHex (TandemMessage::fromMemoryBlock (written).toMemoryBlock()), toHex (written));
}
