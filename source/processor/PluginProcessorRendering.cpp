#include "PluginProcessor.h"
#include "SampleCounts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Rendering the records into the wet signal: reading, fades, passes and the display columns.

namespace
{
using SampleCounts::steps;
} // namespace

void CairnV1AudioProcessor::addToBuffer (LooperBuffer& record, int startSample, int numSamples,

                                         int numInputChannelsToRender, int wetChannels, int looperIndex, bool reverse,
                                         bool linked, float startGain, float endGain)
{
    auto& sequencer = tandemManager.pitchSequencer;
    auto* module = linked ? sequencer.firstModule() : nullptr;

    const auto skipChance = randomSkipPercentageParam->load() / 100.0f;
    const auto slop = slopCoefficientParam->load() / 100.0f;
    const auto macroModeOn = macroModeParam->get();

    // A position left beyond the pass by a change of bounds starts the next pass.
    if (reverse)
    {
        if (record.readPosition < 0.0)
        {
            record.readPosition = record.passEnd - record.crossfadeLength;
            startNextPassFlags (record, skipChance);
        }
    }
    else if (record.readPosition > (double) (record.passEnd - record.crossfadeLength))
    {
        record.readPosition = 0.0;
        startNextPassFlags (record, skipChance);
    }

    record.playbackRate.setTargetValue (module != nullptr ? sequencerPitchRatio (looperIndex)
                                                          : currentPitchRatio.load (std::memory_order_relaxed));

    const auto useRamp = ! (startGain == 1.0f && endGain == 1.0f);
    const auto blockLength = juce::jmax (1, currentBlockSize);
    const auto rampGain = [&] (int n)
    {
        // In a block of one sample the ramp is already at its end.
        if (blockLength <= 1)
            return endGain;
        return startGain + (endGain - startGain) * (float) n / (float) (blockLength - 1);
    };

    const auto channels = juce::jmax (0, juce::jmin (numInputChannelsToRender, record.numChannels(), wetChannels, 2));
    const auto monoToStereo = wetChannels == 2 && numInputChannelsToRender == 1;

    std::array<const float*, 2> sources {};
    std::array<float*, 2> targets {};
    for (int channel = 0; channel < channels; ++channel)
        sources[(size_t) channel] = record.audio->getReadPointer (channel);
    for (int channel = 0; channel < juce::jmin (wetChannels, 2); ++channel)
        targets[(size_t) channel] = wetBuffer.getWritePointer (channel);

    auto readable = record.readableLength();
    const auto read = [&sources, &readable] (int channel, double position)
    {
        return LooperBuffer::interpolate (sources[(size_t) channel], readable, position);
    };
    const auto holdIsForever = holdForever.load (std::memory_order_relaxed);
    const auto hold = holdSamples.load (std::memory_order_relaxed);
    auto live = record.state != LooperState::empty;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto n = startSample + i;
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

                        sample += old * (float) (blockLength - n) / (float) blockLength;
                    }
                    break;

                case LooperState::playing:
                    if (! holdIsForever && record.samplesPlayed > hold)
                    {
                        record.state = LooperState::fadingOut;
                        record.fadeLength = fadeLengthFor (record);
                        record.fadePosition = 0;
                    }
                    break;

                default:
                    break;
            }

            if (useRamp)
                sample *= rampGain (n);

            targets[(size_t) channel][n] += sample;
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
                    clearOutBuffer (record, linked);
                live = false;
                readable = record.readableLength();
            }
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
            startNextPassFlags (record, skipChance);
            record.previousPassEnd = record.passEnd;

            if (module != nullptr && module->getProgressionStyle() == MidiModule::PER_PASS
                && module->runState.load() == MidiModule::running)
            {
                const juce::ScopedLock moduleLock (module->moduleLock);
                module->advance (looperIndex);
            }

            newPassBounds (record, reverse, slop, macroModeOn);

            if (! reverse)
                record.readPosition = record.passStart;
        }
    }

    // The resume ramps across the whole block, however many segments the block is split into.
    if ((record.state == LooperState::resuming || record.state == LooperState::resumingCrossfade)
        && startSample + numSamples >= currentBlockSize)
        record.state = LooperState::playing;
}

void CairnV1AudioProcessor::startNextPassFlags (LooperBuffer& record, float skipChance)
{
    record.skippedPreviousPass = record.skipThisPass;
    record.skipThisPass = record.skipNextPass;
    record.skipNextPass = skipChance > engineRandom.nextFloat();

    if (record.state != LooperState::empty)
        chooseNewDisplayColumn (record);
}

void CairnV1AudioProcessor::newPassBounds (LooperBuffer& record, bool reverse, float slop, bool macroModeOn)
{
    const auto length = record.length;
    const auto crossfade = record.crossfadeLength;
    const auto window = length - 2 * crossfade;

    if (slop == 0.0f || &record == recordingBuffer)
    {
        record.passStart = 0;
        record.passEnd = length;
        return;
    }

    if (! macroModeOn)
    {
        record.passStart = 0;
        record.passEnd = window > 0 ? length - drawBelow ((int) (slop * (float) window)) : length;
    }
    else
    {
        auto span = (1.0f - slop) * (float) window;
        const auto shorter = engineRandom.nextBool();
        const auto factor = 1.0f + 0.5f * engineRandom.nextFloat();
        span = shorter ? span / factor : span * factor;

        const auto drawn = (int) span;
        auto pass = drawn > window ? window : drawn;
        if (drawn < 2 * crossfade)
            pass = 2 * crossfade;

        const auto isShort = (float) pass <= (float) (window / 3);

        if (! reverse)
        {
            const auto upper = window - pass;
            const auto previousStart = record.passStart;
            const auto start = isShort ? previousStart + (drawBelow (2 * pass) - pass) : drawBelow (upper);
            record.passStart = start < 0 ? 0 : juce::jmin (start, upper);
            record.passEnd = pass + record.passStart;
        }
        else
        {
            const auto previousEnd = record.passEnd;
            record.passStart = previousEnd - pass < 0 ? 0 : juce::jmin (previousEnd - pass, length - crossfade - pass);
            const auto end = isShort ? previousEnd + drawBelow (2 * pass) - pass : drawBelow (window - pass) + pass;
            record.passEnd = end < pass ? pass : juce::jmin (end, window);
        }
    }

    // Whatever the draws gave, a pass lies inside the record and is not empty.
    record.passStart = juce::jlimit (0, juce::jmax (0, length - 1), record.passStart);
    record.passEnd = juce::jlimit (juce::jmin (record.passStart + 1, juce::jmax (0, length)), juce::jmax (0, length), record.passEnd);
}

int CairnV1AudioProcessor::drawBelow (int range)
{
    // The same draw as the generator's nextInt, which gives 0 for an empty range instead of failing.
    const auto raw = (juce::uint32) engineRandom.nextInt();
    return range > 0 ? (int) (((juce::uint64) raw * (juce::uint64) range) >> 32) : 0;
}

int CairnV1AudioProcessor::takeFreeDisplayColumn()
{
    const auto index = drawBelow (numFreeDisplayColumns);
    if (numFreeDisplayColumns <= 0)
        return 0;

    const auto column = freeDisplayColumns[(size_t) index];
    std::copy (freeDisplayColumns.begin() + index + 1, freeDisplayColumns.begin() + numFreeDisplayColumns,
               freeDisplayColumns.begin() + index);
    --numFreeDisplayColumns;
    return column;
}

void CairnV1AudioProcessor::chooseNewDisplayColumn (LooperBuffer& record)
{
    const auto column = takeFreeDisplayColumn();

    if (record.displayColumn >= 0)
        giveBackDisplayColumn (record.displayColumn);

    record.displayColumn = column;
}

void CairnV1AudioProcessor::giveBackDisplayColumn (int column)
{
    const auto begin = freeDisplayColumns.begin();
    const auto end = begin + numFreeDisplayColumns;

    if (std::find (begin, end, column) == end && numFreeDisplayColumns < (int) freeDisplayColumns.size())
        freeDisplayColumns[(size_t) numFreeDisplayColumns++] = column;
}

int CairnV1AudioProcessor::fadeLengthFor (const LooperBuffer& record) const
{
    return fadeLengthFor (record, currentFadeRule());
}

int CairnV1AudioProcessor::fadeLengthFor (const LooperBuffer& record, const FadeRule& rule) const
{
    if (rule.inSeconds)
        return (int) ((float) preparedSampleRate.load() * rule.seconds);

    return (int) ((float) record.length * rule.percentage / 100.0f);
}

FadeRule CairnV1AudioProcessor::currentFadeRule() const
{
    FadeRule rule;
    rule.inSeconds = fadeTimeModeParam->getCurrentChoiceName().equalsIgnoreCase (secondsLabel);
    rule.seconds = fadeTimeSecondsParam->load();
    rule.percentage = fadeTimePercentageParam->load();
    return rule;
}

double CairnV1AudioProcessor::sequencerPitchRatio (int looperIndex)
{
    const auto pitch = juce::jlimit (-12, 12, tandemManager.pitchSequencer.getPitch (looperIndex));
    return getPitchRatio (getQuantizedPitch (pitch));
}

void CairnV1AudioProcessor::clearOutBuffer (LooperBuffer& record, bool linked)
{
    record.state = LooperState::empty;
    record.inStartCrossfade = false;
    record.readPosition = 0.0;
    record.samplesPlayed = 0;
    record.fadePosition = 0;

    const auto looperLength = (float) preparedSampleRate.load() * looperBufferLengthSecondsParam->load();
    record.length = (int) looperLength;
    record.passEnd = record.previousPassEnd = (int) (looperLength - 1.0f);

    if (record.displayColumn >= 0)
    {
        giveBackDisplayColumn (record.displayColumn);
        record.displayColumn = -1;
    }

    if (&record == recordingBuffer)
    {
        checkRecordingBufferSize (linked);
        return;
    }

    if (record.shrinkPending && ! macroModeParam->get())
        requestLooperShrink (record);
}

void CairnV1AudioProcessor::emptyLooperForModeChange (LooperBuffer& record, bool macroModeOn, bool linked,
                                                      std::optional<FadeRule> rule)
{
    const auto oversized = ! macroModeOn && record.capacity() > normalCapacity.load();

    switch (record.state)
    {
        case LooperState::empty:
        case LooperState::paused:
            record.state = LooperState::empty;

            // The audio thread never allocates: the smaller buffer comes from the resizing thread.
            if (oversized)
            {
                record.shrinkPending = true;
                if (&record == recordingBuffer)
                    checkRecordingBufferSize (linked);
                else
                    requestLooperShrink (record);
            }
            return;

        case LooperState::fadingIn:
            cutFadeInShort (record);
            return;

        case LooperState::fadingOut:
        case LooperState::pausing:
            record.state = LooperState::fadingOut;
            break;

        case LooperState::playing:
        case LooperState::replaced:
        case LooperState::resuming:
        case LooperState::resumingCrossfade:
            record.state = LooperState::fadingOut;
            record.fadeLength = (int) juce::jmin ((juce::int64) 5 * preparedSampleRate.load(), (juce::int64) fadeLengthFor (record, rule.value_or (currentFadeRule())));
            record.fadePosition = 0;
            break;

        default:
            return;
    }

    if (oversized)
        record.shrinkPending = true;
}

void CairnV1AudioProcessor::cutFadeInShort (LooperBuffer& record)
{
    // The 0.1 s fade-out starts at the level the fade-in had reached, so the level never jumps.
    const auto fade = (int) ((float) preparedSampleRate.load() * 0.1f);
    const auto reached = record.fadeLength > 0
                             ? juce::jlimit (0.0f, 1.0f, (float) record.samplesPlayed / (float) record.fadeLength)
                             : 1.0f;
    record.state = LooperState::fadingOut;
    record.fadePosition = (int) ((float) fade * (1.0f - reached));
    record.fadeLength = fade;
}
