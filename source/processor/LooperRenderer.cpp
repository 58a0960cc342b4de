#include "LooperRenderer.h"

#include <array>
#include <limits>

void LooperRenderer::render (LooperBuffer& record, const Stretch& stretch, const Output& output, Owner& owner)
{
    const auto reverse = stretch.reverse;

    // A position left beyond the pass by a change of bounds starts the next pass.
    if (reverse)
    {
        if (record.readPosition < 0.0)
        {
            record.readPosition = record.passEnd - record.crossfadeLength;
            owner.passBegins (record);
        }
    }
    else if (record.readPosition > (double) (record.passEnd - record.crossfadeLength))
    {
        record.readPosition = 0.0;
        owner.passBegins (record);
    }

    record.playbackRate.setTargetValue (stretch.rate);

    const auto startGain = stretch.startGain;
    const auto endGain = stretch.endGain;
    const auto useRamp = ! (startGain == 1.0f && endGain == 1.0f);
    const auto blockLength = juce::jmax (1, stretch.blockSize);
    const auto rampGain = [&] (int n)
    {
        // In a block of one sample the ramp is already at its end.
        if (blockLength <= 1)
            return endGain;
        return startGain + (endGain - startGain) * (float) n / (float) (blockLength - 1);
    };

    const auto channels = juce::jlimit (0, 2, juce::jmin (output.numChannels, record.numChannels()));
    const auto monoToStereo = output.monoToStereo;

    std::array<const float*, 2> sources {};
    for (int channel = 0; channel < channels; ++channel)
        sources[(size_t) channel] = record.audio->getReadPointer (channel);
    const auto& targets = output.targets;

    auto readable = record.readableLength();
    const auto read = [&sources, &readable] (int channel, double position)
    {
        return LooperBuffer::interpolate (sources[(size_t) channel], readable, position);
    };
    auto live = record.state != LooperState::empty;
    // The audio a resume leaves falls from the level its pause fade had reached.
    const auto pausedLevel = record.fadeOutLevel();

    for (int i = 0; i < stretch.numSamples; ++i)
    {
        const auto n = stretch.startSample + i;
        const auto rate = record.playbackRate.getNextValue();
        const auto step = reverse ? -rate : rate;
        const auto crossfade = record.crossfadeLength;

        for (int channel = 0; channel < channels; ++channel)
        {
            auto sample = (live && ! record.skipThisPass) ? read (channel, record.readPosition) : 0.0f;

            // Loop-point crossfade; a crossfade of no length has nothing to fade.
            const auto distance = record.readPosition - (double) record.passStart;
            if (crossfade > 0 && distance < (double) crossfade)
            {
                if (live)
                {
                    if (! record.inStartCrossfade)
                        record.tailReadPosition = (double) ((reverse ? record.passEnd : record.previousPassEnd) - crossfade) + distance;

                    const auto weight = juce::jlimit (0.0f, 1.0f, (float) (distance / (double) crossfade));
                    sample *= weight;

                    const auto neighbourSkipped = reverse ? record.skipNextPass : record.skippedPreviousPass;
                    const auto tail = record.tailReadPosition;
                    if (! neighbourSkipped && weight != 1.0f && tail >= 0.0 && tail < (double) readable)
                    {
                        sample += read (channel, tail) * (1.0f - weight);
                        if (channel == channels - 1)
                            record.tailReadPosition += step;
                    }

                    record.inStartCrossfade = true;
                }
            }
            else
            {
                record.inStartCrossfade = false;
            }

            switch (record.state)
            {
                case LooperState::fadingOut:
                case LooperState::replaced:
                case LooperState::pausing:
                    // A fade of no length is over.
                    sample *= record.fadeLength > 0
                                  ? juce::jlimit (0.0f, 1.0f, (float) (record.fadeLength - record.fadePosition) / (float) record.fadeLength)
                                  : 0.0f;
                    break;

                case LooperState::fadingIn:
                    sample *= record.fadeLength > 0
                                  ? juce::jlimit (0.0f, 1.0f, (float) record.samplesPlayed / (float) record.fadeLength)
                                  : 1.0f;
                    break;

                case LooperState::resuming:
                case LooperState::resumingCrossfade:
                    sample *= juce::jlimit (0.0f, 1.0f, (float) n / (float) blockLength);

                    if (record.state == LooperState::resumingCrossfade)
                    {
                        const auto p = record.preResumePosition;
                        auto old = read (channel, p);

                        if (crossfade > 0 && p < (double) crossfade)
                        {
                            const auto edge = (double) (reverse ? record.passEnd : record.previousPassEnd);
                            old = (float) ((double) read (channel, p) * p / (double) crossfade
                                           + (double) read (channel, edge - p) * ((double) crossfade - p) / (double) crossfade);
                        }

                        sample += old * pausedLevel * (float) (blockLength - n) / (float) blockLength;
                    }
                    break;

                case LooperState::playing:
                    // Rising back after a hold change brought it out of a fade.
                    if (record.fadePosition > 0)
                        sample *= record.envelopeLevel();

                    if (! stretch.holdForever && record.samplesPlayed > stretch.holdSamples)
                        record.fadeOutFromCurrentLevel (LooperState::fadingOut, owner.holdFadeLength (record));
                    break;

                default:
                    break;
            }

            if (useRamp)
                sample *= rampGain (n);

            targets[channel][n] += sample;
            if (monoToStereo)
                targets[1][n] += sample;
        }

        // Fades.
        if (record.state == LooperState::replaced || record.state == LooperState::fadingOut
            || record.state == LooperState::pausing)
        {
            if (record.fadePosition < std::numeric_limits<juce::int32>::max())
                ++record.fadePosition;

            if (record.state != LooperState::replaced && record.fadePosition >= record.fadeLength)
            {
                if (record.state == LooperState::pausing)
                    record.state = LooperState::paused;
                else
                    owner.fadedOut (record);
                live = false;
                readable = record.readableLength();
            }
        }
        else if (record.state == LooperState::playing && record.fadePosition > 0)
        {
            --record.fadePosition;
        }

        if (record.state == LooperState::resumingCrossfade)
            record.preResumePosition += step;

        record.readPosition += step;
        ++record.samplesPlayed;

        // Pass wrap.
        auto wrapped = false;
        if (! reverse)
        {
            wrapped = record.readPosition > (double) (record.passEnd - record.crossfadeLength);
        }
        else if (record.readPosition < (double) record.passStart)
        {
            record.readPosition = record.passEnd - record.crossfadeLength;
            wrapped = true;
        }

        if (wrapped)
        {
            owner.passBegins (record);
            record.previousPassEnd = record.passEnd;
            owner.passWrapped (record, reverse);

            if (! reverse)
                record.readPosition = record.passStart;
        }
    }

    // The resume ramps across the whole block, however many segments the block is split into.
    if ((record.state == LooperState::resuming || record.state == LooperState::resumingCrossfade)
        && stretch.startSample + stretch.numSamples >= stretch.blockSize)
    {
        record.state = LooperState::playing;
        record.fadePosition = 0; // at full level: nothing left to rise
    }
}
