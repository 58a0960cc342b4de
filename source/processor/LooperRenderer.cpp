#include "LooperRenderer.h"

#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

namespace
{
// How a steady run scales the record: the envelope of its state while no fade ends and no hold runs out.
enum class SteadyEnvelope
{
    none,     // playing with no hold time, or silent for the rest of the call
    hold,     // playing until the hold runs out
    rising,   // fading in
    falling   // fading out, pausing or replaced
};

struct SteadyRun
{
    const float* sources[2];
    float* const* targets;
    int channels;
    bool monoToStereo;
    bool reads;          // live and not skipping this pass
    int readable;
    double step;
    bool reverse;
    juce::uint64 holdSamples;
};

// Renders from sample n while nothing happens but the read position, the counters and the fade
// moving: it stops before a sample that would wrap, enter the loop-point crossfade, end a fade or
// find the hold over, and leaves that sample to the general path. Each sample is computed exactly
// as the general path computes it (the read is the record's own interpolation, with the work that
// depends only on the position done once for both channels). Returns the first sample not rendered.
template <SteadyEnvelope envelope, int channels, bool monoToStereo>
int renderSteadyRun (LooperBuffer& record, const SteadyRun& run, int n, int end)
{
    auto position = record.readPosition;
    auto samplesPlayed = record.samplesPlayed;
    auto fadePosition = record.fadePosition;

    const auto passStart = (double) record.passStart;
    const auto crossfade = record.crossfadeLength;
    const auto wrapAbove = (double) (record.passEnd - record.crossfadeLength);
    const auto fadeLength = record.fadeLength;
    const auto endsAtFadeEnd = envelope == SteadyEnvelope::falling && record.state != LooperState::replaced;
    const auto step = run.step;
    const auto reverse = run.reverse;
    const auto reads = run.reads;
    const auto readable = run.readable;
    const auto holdSamples = run.holdSamples;
    const float* const left = run.sources[0];
    const float* const right = channels == 2 ? run.sources[1] : nullptr;
    float* const leftOut = run.targets[0];
    float* const rightOut = channels == 2 || monoToStereo ? run.targets[1] : nullptr;
    const auto start = n;

    // Whether the sample at the current position would be an event the general path must see.
    const auto eventDue = [&]
    {
        const auto next = position + step;
        if (reverse ? next < passStart : next > wrapAbove)
            return true;

        const auto distance = position - passStart;
        if (crossfade > 0 && distance < (double) crossfade)
            return true;

        if (envelope == SteadyEnvelope::hold && samplesPlayed > holdSamples)
            return true;

        return endsAtFadeEnd && (juce::int64) fadePosition + 1 >= (juce::int64) fadeLength;
    };

    // How many samples from here surely hold no event and read well inside the record, so they
    // need no checks: positions are extrapolated with a margin of two samples, far more than the
    // rounding of the repeated additions could ever amount to.
    const auto samplesWithoutEvents = [&]
    {
        auto limit = (double) (end - n);

        if (! reverse)
        {
            if (! (step > 0.0) || (crossfade > 0 && position - passStart < (double) crossfade))
                return 0;
            limit = juce::jmin (limit, std::floor ((wrapAbove - position) / step) - 2.0);
            if (reads)
                limit = position >= 0.0 ? juce::jmin (limit, std::floor (((double) readable - 1.0 - position) / step) - 2.0) : 0.0;
        }
        else
        {
            if (! (step < 0.0))
                return 0;
            const auto down = -step;
            limit = juce::jmin (limit, std::floor ((position - passStart) / down) - 2.0);
            if (crossfade > 0)
                limit = juce::jmin (limit, std::floor ((position - passStart - (double) crossfade) / down) - 1.0);
            if (reads)
                limit = position < (double) readable - 1.0 ? juce::jmin (limit, std::floor (position / down) - 2.0) : 0.0;
        }

        if (envelope == SteadyEnvelope::hold)
            limit = samplesPlayed <= holdSamples ? juce::jmin (limit, (double) (holdSamples - samplesPlayed) + 1.0) : 0.0;

        if (endsAtFadeEnd)
            limit = juce::jmin (limit, (double) ((juce::int64) fadeLength - (juce::int64) fadePosition - 1));

        return limit >= 1.0 ? (int) limit : 0;
    };

    // One sample; without checks its position is known to lie inside the record.
    const auto renderSample = [&] (auto checked)
    {
        auto gain = 1.0f;
        if constexpr (envelope == SteadyEnvelope::falling)
            gain = fadeLength > 0 ? juce::jlimit (0.0f, 1.0f, (float) (fadeLength - fadePosition) / (float) fadeLength) : 0.0f;
        else if constexpr (envelope == SteadyEnvelope::rising)
            gain = fadeLength > 0 ? juce::jlimit (0.0f, 1.0f, (float) samplesPlayed / (float) fadeLength) : 1.0f;

        auto leftSample = 0.0f, rightSample = 0.0f;
        if (reads && (! decltype (checked)::value || (position >= 0.0 && position < (double) readable)))
        {
            const auto i0 = (int) position;
            const auto fraction = position - (double) i0;
            const auto i1 = decltype (checked)::value && i0 + 1 >= readable ? 0 : i0 + 1;
            leftSample = (float) ((double) left[i0] * (1.0 - fraction) + (double) left[i1] * fraction);
            if constexpr (channels == 2)
                rightSample = (float) ((double) right[i0] * (1.0 - fraction) + (double) right[i1] * fraction);
        }

        if constexpr (envelope == SteadyEnvelope::falling || envelope == SteadyEnvelope::rising)
        {
            leftSample *= gain;
            rightSample *= gain;
        }

        leftOut[n] += leftSample;
        if constexpr (monoToStereo)
            rightOut[n] += leftSample;
        if constexpr (channels == 2)
            rightOut[n] += rightSample;

        if constexpr (envelope == SteadyEnvelope::falling)
            if (fadePosition < std::numeric_limits<juce::int32>::max())
                ++fadePosition;

        position += step;
        ++samplesPlayed;
    };

    while (n < end)
    {
        if (const auto clear = samplesWithoutEvents(); clear > 0)
        {
            for (const auto stop = n + clear; n < stop; ++n)
                renderSample (std::false_type {});
            continue;
        }

        if (eventDue())
            break;

        renderSample (std::true_type {});
        ++n;
    }

    if (n > start)
        record.inStartCrossfade = false;

    record.readPosition = position;
    record.samplesPlayed = samplesPlayed;
    record.fadePosition = fadePosition;
    return n;
}

template <SteadyEnvelope envelope>
int renderSteadyRun (LooperBuffer& record, const SteadyRun& run, int n, int end)
{
    if (run.channels == 2)
        return renderSteadyRun<envelope, 2, false> (record, run, n, end);
    if (run.channels == 1)
        return run.monoToStereo ? renderSteadyRun<envelope, 1, true> (record, run, n, end)
                                : renderSteadyRun<envelope, 1, false> (record, run, n, end);
    return n; // a record with no channels goes the general way
}
} // namespace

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
    // A paused record is silent: the audio block renders one only when a pause fade ended in the
    // first of the two calls of a direction change, and the second must not bring it back.
    auto live = record.state != LooperState::empty && record.state != LooperState::paused;
    // The audio a resume leaves falls from the level its pause fade had reached.
    const auto pausedLevel = record.fadeOutLevel();

    const auto end = stretch.startSample + stretch.numSamples;
    for (int i = 0; i < stretch.numSamples; ++i)
    {
        // Most samples change nothing but positions and counters: those go the short way.
        if (stretch.steadyRuns && ! useRamp && ! record.playbackRate.isSmoothing())
        {
            SteadyRun run { { sources[0], sources[1] }, targets, channels, monoToStereo,
                            live && ! record.skipThisPass, readable,
                            reverse ? -record.playbackRate.getTargetValue() : record.playbackRate.getTargetValue(),
                            reverse, stretch.holdSamples };
            auto next = stretch.startSample + i;

            switch (live ? record.state : LooperState::empty)
            {
                case LooperState::playing:
                    // Rising back from a fade goes the general way.
                    if (record.fadePosition > 0)
                        break;
                    next = stretch.holdForever ? renderSteadyRun<SteadyEnvelope::none> (record, run, next, end)
                                               : renderSteadyRun<SteadyEnvelope::hold> (record, run, next, end);
                    break;
                case LooperState::fadingIn:
                    next = renderSteadyRun<SteadyEnvelope::rising> (record, run, next, end);
                    break;
                case LooperState::fadingOut:
                case LooperState::replaced:
                case LooperState::pausing:
                    next = renderSteadyRun<SteadyEnvelope::falling> (record, run, next, end);
                    break;
                case LooperState::empty:
                case LooperState::paused:
                    next = renderSteadyRun<SteadyEnvelope::none> (record, run, next, end);
                    break;
                default:
                    break;
            }

            i = next - stretch.startSample;
            if (i >= stretch.numSamples)
                break;
        }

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
                    {
                        record.fadeOutFromCurrentLevel (LooperState::fadingOut, owner.holdFadeLength (record));
                        record.holdFade = true;
                    }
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
