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

void WebRequestCanceller::cancelStreams()
{
    // A stream that registers after the mark sees it (it reads the flag under this lock, which is
    // taken after the mark); one registered before is found here. Under the lock, so no stream goes
    // away while it is cancelled.
    cancelled = true;
    const std::lock_guard<std::mutex> guard (lock);
    for (auto* stream : streams)
        stream->cancel();
}
