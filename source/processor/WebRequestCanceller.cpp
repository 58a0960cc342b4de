#include "WebRequestCanceller.h"

WebRequestCanceller::Registration::Registration (WebRequestCanceller* canceller, juce::WebInputStream& webStream)
    : owner (canceller), stream (webStream)
{
    if (owner == nullptr)
    {
        active = true;
        return;
    }

    const std::lock_guard<std::mutex> guard (owner->lock);
    active = ! owner->cancelled.load();
    if (active)
        owner->streams.add (&stream);
}

WebRequestCanceller::Registration::~Registration()
{
    if (owner == nullptr)
        return;

    const std::lock_guard<std::mutex> guard (owner->lock);
    owner->streams.removeFirstMatchingValue (&stream);
}

void WebRequestCanceller::cancelAll()
{
    // Under the lock, so a stream can neither register after this nor go away while it is cancelled.
    const std::lock_guard<std::mutex> guard (lock);
    cancelled = true;
    for (auto* stream : streams)
        stream->cancel();
}
