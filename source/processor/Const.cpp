/*
 * Fetches a short text reply over HTTP, works out which address to ask about versions, and reads
 * version numbers and JSON out of text. Size, depth and number limits are applied while reading,
 * so oversized input is refused or clamped instead of growing memory, recursion or integers
 * without bound. The host override is the one piece of shared mutable state and is used only under
 * its mutex.
 */
#include "Const.h"

#include "WebRequestCanceller.h"

#include <cstdlib>
#include <limits>
#include <mutex>

#ifndef TESSARY_UPDATE_SERVICE_URL
 #define TESSARY_UPDATE_SERVICE_URL ""
#endif

namespace Const
{
namespace
{
// Function-local, so other files' static initialisers may set the override safely.
struct ServiceHostOverride
{
    std::mutex lock;
    std::optional<juce::String> host;
};

ServiceHostOverride& serviceHostOverride()
{
    static ServiceHostOverride instance;
    return instance;
}

// Walks the text in a loop, so its own stack use does not grow with the nesting. Brackets inside
// strings do not count: with a limit of 1, ["[["] passes and [[1]] fails at its second bracket.
bool isNestingWithin (const juce::String& text, int depthLimit)
{
    int depth = 0;
    bool inString = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            // Skips the escaped character, so \" does not end the string. The break keeps the
            // loop's own ++p from stepping past the terminator when the text ends in a backslash.
            if (c == '\\')
            {
                ++p;
                if (p.isEmpty())
                    break;
            }
            else if (c == '"')
            {
                inString = false;
            }
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > depthLimit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            // Stray closers must not buy extra depth: with a limit of 1, ]][[ still reaches 2 and
            // is refused.
            depth = juce::jmax (0, depth - 1);
        }
    }
    return true;
}
} // namespace

juce::String readReplyFromWebserver (juce::URL url, WebRequestCanceller* canceller, int* statusCode)
{
    if (statusCode != nullptr)
        *statusCode = 0;

    juce::WebInputStream stream (url, false);
    stream.withConnectionTimeout (webRequestTimeoutMs).withNumRedirectsToFollow (5).withCustomRequestCommand ("GET");

    // Registered before the connection opens, and declared after stream so that it is destroyed
    // first.
    const WebRequestCanceller::Registration registration (canceller, stream);
    if (! registration.isActive() || ! stream.connect (nullptr))
        return {};

    if (statusCode != nullptr)
        *statusCode = stream.getStatusCode();

    juce::MemoryOutputStream reply;
    char buffer[8192];

    for (;;)
    {
        if (canceller != nullptr && canceller->isCancelled())
            return {};

        // Zero or less means either the end or a failure; isError() after the loop tells them
        // apart.
        const auto bytesRead = stream.read (buffer, (int) sizeof (buffer));
        if (bytesRead <= 0)
            break;

        // Tested before writing: with 60000 bytes held, another 8192 would pass 65536, and the
        // whole reply is dropped rather than cut short.
        if (reply.getDataSize() + (size_t) bytesRead > (size_t) maxWebReplyBytes)
            return {};
        reply.write (buffer, (size_t) bytesRead);
    }

    if (stream.isError() || (canceller != nullptr && canceller->isCancelled()))
        return {};

    return reply.toString();
}

juce::String getVersionCheckUrl()
{
    juce::String host = TESSARY_UPDATE_SERVICE_URL;

    // Processes that load the built plug-in (host tests, scripts) point it elsewhere, or nowhere.
    if (const auto* fromEnvironment = std::getenv ("TESSARY_UPDATE_SERVICE_URL"))
        host = juce::String::fromUTF8 (fromEnvironment);

    {
        auto& slot = serviceHostOverride();
        const std::lock_guard<std::mutex> guard (slot.lock);
        // Tests for presence, not content, so an empty override still replaces the host and leads
        // to the empty result below.
        if (slot.host.has_value())
            host = *slot.host;
    }

    host = host.trim();
    if (host.isEmpty())
        return {};
    return host.trimCharactersAtEnd ("/") + versionCheckPath;
}

void overrideUpdateServiceHost (std::optional<juce::String> host)
{
    auto& slot = serviceHostOverride();
    const std::lock_guard<std::mutex> guard (slot.lock);
    slot.host = std::move (host);
}

// For example, "2.-3x.7" gives 2, -3, 0: the x stands where a dot is needed, so the third number
// is not read.
std::array<int, 3> parseVersion (const juce::String& text)
{
    std::array<int, 3> parts { 0, 0, 0 };
    auto p = text.getCharPointer();

    for (size_t part = 0; part < parts.size(); ++part)
    {
        if (part > 0)
        {
            if (*p != '.')
                break;
            ++p;
        }

        p = p.findEndOfWhitespace();
        bool negative = false;
        if (*p == '+' || *p == '-')
        {
            negative = *p == '-';
            ++p;
        }

        if (! juce::CharacterFunctions::isDigit (*p))
            break;

        // One above the largest int, so that a negated value can still reach the smallest int.
        // Capping at each digit keeps the product far inside 64 bits: 3000000000 stops at
        // 2147483648 and is then clamped to 2147483647.
        constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;
        juce::int64 value = 0;
        for (; juce::CharacterFunctions::isDigit (*p); ++p)
            value = juce::jmin (limit, value * 10 + (*p - '0'));

        value = negative ? -value : value;
        parts[part] = (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                          (juce::int64) std::numeric_limits<int>::max(), value);
    }
    return parts;
}

// Compares numbers, not text: 1.10.0 is newer than 1.9.9, while 1.2 equals 1.2.0 and is not newer.
bool isNewerVersion (const juce::String& latest, const juce::String& current)
{
    // Lexicographic over the three numbers: the first that differs decides.
    return parseVersion (latest) > parseVersion (current);
}

bool parseJson (const juce::String& text, juce::var& result)
{
    // A refusal here leaves result untouched.
    if (text.getNumBytesAsUTF8() > (size_t) maxWebReplyBytes || ! isNestingWithin (text, maxJsonDepth))
        return false;
    return juce::JSON::parse (text, result).wasOk();
}
} // namespace Const
