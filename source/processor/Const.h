#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <optional>

class WebRequestCanceller;

// Values and helpers shared by the update check and the download.
namespace Const
{
// The version service's path and query, asked on the service host the build is configured with.
constexpr const char* versionCheckPath = "/api/version?product=0&platform=mac";
constexpr int webRequestTimeoutMs = 10000;
// A reply longer than this is not a version reply.
constexpr int maxWebReplyBytes = 64 * 1024;
constexpr int maxJsonDepth = 64;

// The whole reply to a GET request as text, whatever its status code; empty when no connection
// opened, the transfer broke off, the reply was longer than maxWebReplyBytes, or the canceller
// stopped it. statusCode (when given) receives the reply's status, 0 when there was none.
juce::String readReplyFromWebserver (juce::URL url, WebRequestCanceller* canceller = nullptr, int* statusCode = nullptr);

// The version-check address on the build's service host (TESSARY_UPDATE_SERVICE_URL), unless the
// environment variable of that name is set, unless overrideUpdateServiceHost put a host in place.
// An empty host means no check at all. Processors read it when they are constructed.
juce::String getVersionCheckUrl();
// For tests (a loopback server) and the host stand-in (no check); nullopt restores the build's host.
void overrideUpdateServiceHost (std::optional<juce::String> host);

// Reads "major.minor.patch" the way "%d.%d.%d" does: each number with an optional sign, reading
// stops at the first character that does not fit and parts not read are 0; numbers saturate.
std::array<int, 3> parseVersion (const juce::String& text);
bool isNewerVersion (const juce::String& latest, const juce::String& current);

// Parses JSON only when it nests no deeper than maxJsonDepth (the parser recurses per level).
bool parseJson (const juce::String& text, juce::var& result);
} // namespace Const
