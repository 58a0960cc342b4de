/*
 * Supplies what the loop renderer needs from the plugin and carries out its decisions on the
 * records. addToBuffer packs one stretch of a block with its rate, gains and wet targets, and the
 * renderer calls back through LooperEvents when a pass begins or wraps or a record has faded out.
 * Those callbacks draw skips and pass bounds from the shared engineRandom and end in
 * clearOutBuffer, which empties the record. The display columns are a pool: what a record takes
 * must be given back once. The mode-change methods send a sounding record into a fade before its
 * buffer may shrink.
 */
#include "PluginProcessor.h"
#include "LooperRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Rendering the records into the wet signal: reading, fades, passes and the display columns.

// What rendering a record means beyond the record itself, for one call of addToBuffer.
class CairnV1AudioProcessor::LooperEvents final : public LooperRenderer::Owner
{
public:
    // The percentages become 0 to 1 and are read once, so every pass that wraps within one call
    // uses the same skip, slop and macro settings.
    LooperEvents (CairnV1AudioProcessor& processorToUse, int looperIndexToUse, bool linkedNow)
        : processor (processorToUse),
          module (linkedNow ? processorToUse.tandemManager.pitchSequencer.firstModule() : nullptr),
          looperIndex (looperIndexToUse),
          linked (linkedNow),
          skipChance (processorToUse.randomSkipPercentageParam->load() / 100.0f),
          slop (processorToUse.slopCoefficientParam->load() / 100.0f),
          macroModeOn (processorToUse.macroModeParam->get())
    {
    }

    double rateTarget() const
    {
        // Without a module, even when linked, the rate falls back to the ratio shared by all
        // loopers.
        return module != nullptr ? processor.sequencerPitchRatio (looperIndex)
                                 : processor.currentPitchRatio.load (std::memory_order_relaxed);
    }

    void passBegins (LooperBuffer& record) override { processor.startNextPassFlags (record, skipChance); }

    void passWrapped (LooperBuffer& record, bool reverse) override
    {
        // The sequencer moves on at a wrap only when it is running and set to progress per pass.
        // The lock is taken just for the step.
        if (module != nullptr && module->getProgressionStyle() == MidiModule::PER_PASS
            && module->runState.load() == MidiModule::running)
        {
            const juce::ScopedLock moduleLock (module->moduleLock);
            module->advance (looperIndex);
        }

        processor.newPassBounds (record, reverse, slop, macroModeOn);
    }

    int holdFadeLength (const LooperBuffer& record) override { return processor.fadeLengthFor (record); }

    void fadedOut (LooperBuffer& record) override { processor.clearOutBuffer (record, linked); }

private:
    CairnV1AudioProcessor& processor;
    MidiModule* module;
    int looperIndex;
    bool linked;
    float skipChance, slop;
    bool macroModeOn;
};

void CairnV1AudioProcessor::addToBuffer (LooperBuffer& record, int startSample, int numSamples,
                                         int numInputChannelsToRender, int wetChannels, int looperIndex, bool reverse,
                                         bool linked, float startGain, float endGain)
{
    LooperEvents events (*this, looperIndex, linked);

    LooperRenderer::Stretch stretch;
    stretch.startSample = startSample;
    stretch.numSamples = numSamples;
    stretch.blockSize = currentBlockSize;
    stretch.reverse = reverse;
    // Read once before rendering, so a sequencer step taken in passWrapped during this call can
    // reach the rate only at the next call.
    stretch.rate = events.rateTarget();
    stretch.startGain = startGain;
    stretch.endGain = endGain;
    stretch.holdForever = holdForever.load (std::memory_order_relaxed);
    stretch.holdSamples = holdSamples.load (std::memory_order_relaxed);

    LooperRenderer::Output output;
    output.numChannels = juce::jmax (0, juce::jmin (numInputChannelsToRender, wetChannels, 2));
    output.monoToStereo = wetChannels == 2 && numInputChannelsToRender == 1;
    // Targets follow the wet channels, not output.numChannels: with one input and two wet channels
    // numChannels is 1, yet targets[1] is needed for monoToStereo.
    for (int channel = 0; channel < juce::jmin (wetChannels, 2); ++channel)
        output.targets[channel] = wetBuffer.getWritePointer (channel);

    LooperRenderer::render (record, stretch, output, events);
}

void CairnV1AudioProcessor::startNextPassFlags (LooperBuffer& record, float skipChance)
{
    // The flags move along by one pass, oldest first; in another order a value would be
    // overwritten before it is passed on.
    record.skippedPreviousPass = record.skipThisPass;
    record.skipThisPass = record.skipNextPass;
    // nextFloat lies from 0 up to but not including 1, so a chance of 0 never skips and a chance
    // of 1 always does.
    record.skipNextPass = skipChance > engineRandom.nextFloat();

    // An empty record takes no column, as clearOutBuffer has already returned the one it had.
    if (record.state != LooperState::empty)
        chooseNewDisplayColumn (record);
}

void CairnV1AudioProcessor::newPassBounds (LooperBuffer& record, bool reverse, float slop, bool macroModeOn)
{
    const auto length = record.length;
    const auto crossfade = record.crossfadeLength;
    // What remains when a crossfade is set aside at both ends: length 1000 with crossfade 100
    // leaves 800.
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
        // Only the end varies here. With length 1000, window 800 and slop 0.5 the draw is 0 to
        // 399, so the pass ends between 601 and 1000.
        record.passEnd = window > 0 ? length - drawBelow ((int) (slop * (float) window)) : length;
    }
    else
    {
        // Slop shrinks the span, then a factor from 1 to 1.5 divides or multiplies it. Window 800
        // with slop 0.75 gives 200, varied to between about 133 and 300, then held between two
        // crossfades and the window.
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
            // A short pass, at most a third of the window, wanders from the previous start by
            // -pass to pass - 1 samples; a longer one starts anywhere that lets it end within the
            // window.
            const auto start = isShort ? previousStart + (drawBelow (2 * pass) - pass) : drawBelow (upper);
            record.passStart = start < 0 ? 0 : juce::jmin (start, upper);
            record.passEnd = pass + record.passStart;
        }
        else
        {
            const auto previousEnd = record.passEnd;
            // In reverse the start is counted back from the previous end, so this must run before
            // passEnd is overwritten below.
            record.passStart = previousEnd - pass < 0 ? 0 : juce::jmin (previousEnd - pass, length - crossfade - pass);
            const auto end = isShort ? previousEnd + drawBelow (2 * pass) - pass : drawBelow (window - pass) + pass;
            record.passEnd = end < pass ? pass : juce::jmin (end, window);
        }
    }

    // Whatever the draws gave, a pass lies inside the record and is not empty.
    record.passStart = juce::jlimit (0, juce::jmax (0, length - 1), record.passStart);
    // The lower limit is itself capped at the length, so the limits never cross; a length of 0
    // gives a pass from 0 to 0.
    record.passEnd = juce::jlimit (juce::jmin (record.passStart + 1, juce::jmax (0, length)), juce::jmax (0, length), record.passEnd);
}

int CairnV1AudioProcessor::drawBelow (int range)
{
    // The same draw as the generator's nextInt, which gives 0 for an empty range instead of failing.
    const auto raw = (juce::uint32) engineRandom.nextInt();
    // Scales 32 random bits to 0 up to range - 1: a raw value of 2^31 with range 10 gives 5. The
    // generator has advanced even when the range is empty.
    return range > 0 ? (int) (((juce::uint64) raw * (juce::uint64) range) >> 32) : 0;
}

int CairnV1AudioProcessor::takeFreeDisplayColumn()
{
    const auto index = drawBelow (numFreeDisplayColumns);
    if (numFreeDisplayColumns <= 0)
        return 0;

    const auto column = freeDisplayColumns[(size_t) index];
    // Closes the gap so the free columns stay the first numFreeDisplayColumns entries: taking
    // index 1 from 4, 7, 2, 9 returns 7 and leaves 4, 2, 9.
    std::copy (freeDisplayColumns.begin() + index + 1, freeDisplayColumns.begin() + numFreeDisplayColumns,
               freeDisplayColumns.begin() + index);
    --numFreeDisplayColumns;
    return column;
}

void CairnV1AudioProcessor::chooseNewDisplayColumn (LooperBuffer& record)
{
    // Taken before the old column goes back, so the record cannot draw its own column again while
    // others are free.
    const auto column = takeFreeDisplayColumn();

    if (record.displayColumn >= 0)
        giveBackDisplayColumn (record.displayColumn);

    record.displayColumn = column;
}

void CairnV1AudioProcessor::giveBackDisplayColumn (int column)
{
    const auto begin = freeDisplayColumns.begin();
    const auto end = begin + numFreeDisplayColumns;

    // A column already in the pool is ignored; a duplicate could otherwise be handed to two
    // records.
    if (std::find (begin, end, column) == end && numFreeDisplayColumns < (int) freeDisplayColumns.size())
        freeDisplayColumns[(size_t) numFreeDisplayColumns++] = column;
}

int CairnV1AudioProcessor::fadeLengthFor (const LooperBuffer& record) const
{
    return fadeLengthFor (record, currentFadeRule());
}

int CairnV1AudioProcessor::fadeLengthFor (const LooperBuffer& record, const FadeRule& rule) const
{
    // At 48000 Hz, 0.5 seconds gives 24000 samples; in the other mode 25 percent of a 96000-sample
    // record gives the same.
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
    // Must come before the size check below, which only postpones its work while the recording
    // record is not empty.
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
        // Marks the column as returned, so a later clear does not give it back again.
        record.displayColumn = -1;
    }

    if (&record == recordingBuffer)
    {
        // This check handles both growth and a pending shrink of the recording record, whose
        // buffers are delivered separately from those of the loopers.
        checkRecordingBufferSize (linked);
        return;
    }

    // In macro mode the flag stays set, and the shrink is left until the mode is off.
    if (record.shrinkPending && ! macroModeParam->get())
        requestLooperShrink (record);
}

void CairnV1AudioProcessor::emptyLooperForModeChange (LooperBuffer& record, bool macroModeOn, bool linked,
                                                      std::optional<FadeRule> rule)
{
    const auto oversized = ! macroModeOn && record.capacity() > normalCapacity.load();

    // Whatever fade it is in goes on to its end: a later hold change must not bring it back.
    record.holdFade = false;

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
            // Only the state changes, so a pausing record continues its fade from the same
            // position and length.
            record.state = LooperState::fadingOut;
            break;

        // The fade lasts at most five seconds: at 48000 Hz a rule giving 480000 samples is cut to
        // 240000. A rule passed in takes the place of the current parameters.
        case LooperState::playing:
        case LooperState::replaced:
        case LooperState::resuming:
        case LooperState::resumingCrossfade:
            // From the level it has reached: a replaced or rising record is not at full level.
            record.fadeOutFromCurrentLevel (LooperState::fadingOut,
                                            (int) juce::jmin ((juce::int64) 5 * preparedSampleRate.load(),
                                                              (juce::int64) fadeLengthFor (record, rule.value_or (currentFadeRule()))));
            break;

        default:
            return;
    }

    // The record still sounds, so its buffer must stay; clearOutBuffer acts on the flag once the
    // fade has ended.
    if (oversized)
        record.shrinkPending = true;
}

// The length ignores the fade rule: 4800 samples at 48000 Hz.
void CairnV1AudioProcessor::cutFadeInShort (LooperBuffer& record)
{
    // The 0.1 s fade-out starts at the level the fade-in had reached, so the level never jumps.
    record.fadeOutFromCurrentLevel (LooperState::fadingOut, (int) ((float) preparedSampleRate.load() * 0.1f));
}
