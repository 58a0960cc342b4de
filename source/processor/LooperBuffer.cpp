#include "LooperBuffer.h"

float LooperBuffer::readAt (int channel, double position) const noexcept
{
    // The record's own length may only be trusted as far as its buffer reaches.
    const auto readable = juce::jmin (length, capacity());

    if (! (position >= 0.0 && position < (double) readable))
        return 0.0f;

    const auto* samples = audio->getReadPointer (channel);
    const auto i0 = (int) position;
    const auto fraction = position - (double) i0;
    const auto i1 = i0 + 1 >= readable ? 0 : i0 + 1;

    return (float) ((double) samples[i0] * (1.0 - fraction) + (double) samples[i1] * fraction);
}
