/*
 * Draws a centred row of dots, asking dotColour for each one's colour from the processor's
 * snapshots. blinkStep is the only state kept between paints: dotColour moves it on when it
 * colours the recording target, and drawKnobContent resets it once no recording runs. The blink's
 * speed therefore follows the repaint rate.
 */
#include "LooperNumRollerKnobLookAndFeel.h"

#include "LooperLevels.h"
#include "processor/PluginProcessor.h"

LooperNumRollerKnobLookAndFeel::LooperNumRollerKnobLookAndFeel (CairnV1AudioProcessor& owner) : processor (&owner)
{
}

float LooperNumRollerKnobLookAndFeel::blinkFraction (int step) noexcept
{
    // Up in eighths, a jump to a half at the peak, and down in eighths again.
    static constexpr float fractions[] = { 0.0f, 0.125f, 0.25f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f };
    return fractions[juce::jlimit (0, 7, step)];
}

juce::Colour LooperNumRollerKnobLookAndFeel::dotColour (int looperIndex, bool recording, int target)
{
    const auto base = contentPalette.faintCream;
    const auto accent = contentPalette.gold.withAlpha ((juce::uint8) 0xCC);
    const auto& looper = processor->looperSnapshots[(size_t) looperIndex];
    const auto state = looper.state.load (std::memory_order_relaxed);

    // The order of the tests matters: a running recording wins over the fade-in of the recorded
    // loop, and both win over the looper's own state.
    if (recording && looperIndex == target)
    {
        blinkStep = blinkStep < 7 ? blinkStep + 1 : 0;
        const auto v = blinkFraction (blinkStep);
        // An empty slot blinks from cream towards gold, a filled one from gold towards cream; at
        // the peak of 0.5 both are halfway.
        return base.interpolatedWith (accent, state != LooperState::empty ? 1.0f - v : v);
    }

    const auto& recordingRecord = processor->looperSnapshots[CairnV1AudioProcessor::recordingSnapshot];
    if (recordingRecord.state.load (std::memory_order_relaxed) == LooperState::fadingIn && looperIndex == target)
        return base.interpolatedWith (accent, LooperLevels::fadeInProgress (recordingRecord));

    if (state == LooperState::replaced || state == LooperState::fadingOut || state == LooperState::pausing)
        return accent.interpolatedWith (base, LooperLevels::fadeOutProgress (looper));

    return state != LooperState::empty ? accent : base;
}

void LooperNumRollerKnobLookAndFeel::drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float value)
{
    if (! processor->isPrepared.load (std::memory_order_relaxed))
        return;

    // Read once, so that all dots of a paint agree and at most one of them advances the blink.
    const auto recording = processor->isRecording.load (std::memory_order_relaxed);
    const auto target = processor->targetLooperIndex.load (std::memory_order_relaxed);

    // The parameter allows five loopers; a larger value cannot name a slot.
    const auto count = juce::jmin ((int) value, (int) CairnV1AudioProcessor::recordingSnapshot);
    if (count > 0)
    {
        const auto pitch = contentDimensions.dotSize;
        const auto diameter = pitch - 2;
        // The row is count * pitch - 2 wide, as the last dot has no gap after it: three dots at
        // pitch 8 take 22, so the row starts 11 left of the middle.
        const auto left = x + width / 2 - (count * pitch - 2) / 2;
        const auto top = y + height / 2 - diameter / 2;

        for (int i = 0; i < count; ++i)
        {
            g.setColour (dotColour (i, recording, target));
            g.fillEllipse ((float) (left + i * pitch), (float) top, (float) diameter, (float) diameter);
        }
    }

    // The next recording then starts its blink from the beginning, at step 1.
    if (! recording)
        blinkStep = 0;
}
