#include "PluginProcessor.h"
#include "SampleCounts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Record buffers of a new size: asked of the resizing thread, handed over and installed by the audio thread.

namespace
{
using SampleCounts::maxPhraseSamples;
} // namespace

void CairnV1AudioProcessor::installHandedOverBuffer (bool linked)
{
    auto* delivery = bufferHandOver.peek();
    if (delivery == nullptr || ! bufferHandOver.canGiveBack())
        return;

    if (delivery->generation != preparationGeneration.load() || delivery->buffer == nullptr
        || delivery->buffer->getNumChannels() != numInputChannels)
    {
        bufferHandOver.giveBack();
        return;
    }

    if (delivery->targetRecord == BufferHandOver::recordingRecord)
    {
        // Held back until no phrase can be in it: a buffer never changes under a recording or a fade-in.
        if (recordingBuffer->state != LooperState::empty || isRecording.load())
            return;

        std::swap (recordingBuffer->audio, delivery->buffer);

        // A larger buffer asked for before macro mode was switched off is still to be shrunk.
        const auto needed = (juce::int64) calculateCurrentBufferLength (sizingRatio (linked))
                            + (juce::int64) (crossfadeWindowParam->load() * (float) preparedSampleRate.load()) + 10;
        recordingBuffer->shrinkPending = ! macroModeParam->get()
                                         && recordingBuffer->capacity() > juce::jmax ((juce::int64) normalCapacity.load(), needed);
    }
    else if (juce::isPositiveAndBelow (delivery->targetRecord, (int) looperRecords.size()))
    {
        auto& record = looperRecords[(size_t) delivery->targetRecord];
        if (record.state == LooperState::empty && &record != recordingBuffer)
        {
            std::swap (record.audio, delivery->buffer);
            record.shrinkPending = false;
        }
    }

    // Whichever buffer is left over is freed by the resizing thread.
    bufferHandOver.giveBack();
}

void CairnV1AudioProcessor::waitForPendingResize()
{
    while (resizingThread != nullptr && resizingThread->isThreadRunning() && resizingThread->isJobPending())
        juce::Thread::sleep (1);
}

bool CairnV1AudioProcessor::resizeBusy() const
{
    return (resizingThread != nullptr && resizingThread->isJobPending()) || bufferHandOver.hasWaiting();
}

double CairnV1AudioProcessor::largestSequencerRatioInUse()
{
    // Any thread; the audio thread holds the lock already.
    const std::lock_guard<std::recursive_mutex> lock (engineLinkLock);

    const auto loopersInUse = juce::jlimit (1, 5, juce::roundToInt (looperBufferNumberParam->get()));
    auto largest = 0.0;
    for (int slot = 0; slot < loopersInUse; ++slot)
        largest = juce::jmax (largest, sequencerPitchRatio (slot));
    return largest;
}

std::optional<double> CairnV1AudioProcessor::sizingRatio (bool linked)
{
    if (cachedTempoSynced.load (std::memory_order_relaxed))
        return pitchRatiosUp.back();
    if (linked)
        return largestSequencerRatioInUse();
    return std::nullopt;
}

void CairnV1AudioProcessor::checkRecordingBufferSize (bool linked)
{
    const auto phrase = calculateCurrentBufferLength (sizingRatio (linked));

    // Preparation starts the thread; the audio thread cannot start one without allocating.
    if (resizingThread == nullptr || ! resizingThread->isThreadRunning())
        return;

    auto& record = *recordingBuffer;
    recordingGrowthPending = false;
    if (isRecording.load() || record.state != LooperState::empty || resizeBusy())
    {
        // Looked at again once the thread is free and the record empty: a growth dropped here
        // would leave the record too small until some other change asks for it.
        recordingGrowthPending = true;
        return;
    }

    const auto needed = (int) juce::jmin ((float) maxPhraseSamples * 2.0f,
                                          (float) phrase + crossfadeWindowParam->load() * (float) preparedSampleRate.load());
    auto samples = 0;
    if (record.capacity() < needed)
        samples = needed + 10;
    else if (record.shrinkPending)
        samples = normalCapacity.load();
    else
        return;

    const auto generation = preparationGeneration.load();
    recordingGrowthPending = ! resizingThread->startWork (numInputChannels, samples,
                                                          [this, generation] (std::unique_ptr<juce::AudioBuffer<float>>& buffer)
    {
        replaceRecordingBufferCallback (std::move (buffer), generation);
    });
}

void CairnV1AudioProcessor::askAgainForPendingShrinks (bool linked)
{
    if (resizeBusy())
        return;

    // A growth comes first: the next phrase may need it.
    if (recordingGrowthPending && recordingBuffer->state == LooperState::empty && ! isRecording.load())
    {
        checkRecordingBufferSize (linked);
        return;
    }

    // A shrink the resizing thread was too busy for is asked for again, one record at a time, instead
    // of waiting for the record's next phrase to end.
    if (macroModeParam->get())
        return;

    for (auto* looper : loopers)
    {
        if (looper->state != LooperState::empty || ! looper->shrinkPending)
            continue;

        if (looper->capacity() <= normalCapacity.load())
        {
            looper->shrinkPending = false;
            continue;
        }

        requestLooperShrink (*looper);
        return;
    }

    if (recordingBuffer->shrinkPending && recordingBuffer->state == LooperState::empty && ! isRecording.load())
        checkRecordingBufferSize (linked);
}

void CairnV1AudioProcessor::requestLooperShrink (LooperBuffer& record)
{
    if (resizingThread == nullptr || ! resizingThread->isThreadRunning() || resizeBusy())
        return;

    const auto index = (int) (&record - looperRecords.data());
    const auto generation = preparationGeneration.load();
    resizingThread->startWork (record.numChannels(), normalCapacity.load(),
                               [this, index, generation] (std::unique_ptr<juce::AudioBuffer<float>>& buffer)
    {
        replaceLooperBufferCallback (index, std::move (buffer), generation);
    });
}

void CairnV1AudioProcessor::replaceRecordingBufferCallback (std::unique_ptr<juce::AudioBuffer<float>> buffer, int generation)
{
    auto delivery = std::make_unique<BufferHandOver::Delivery>();
    delivery->buffer = std::move (buffer);
    delivery->generation = generation;
    delivery->targetRecord = BufferHandOver::recordingRecord;
    bufferHandOver.offer (std::move (delivery));
}

void CairnV1AudioProcessor::replaceLooperBufferCallback (int recordIndex, std::unique_ptr<juce::AudioBuffer<float>> buffer,
                                                         int generation)
{
    auto delivery = std::make_unique<BufferHandOver::Delivery>();
    delivery->buffer = std::move (buffer);
    delivery->generation = generation;
    delivery->targetRecord = recordIndex;
    bufferHandOver.offer (std::move (delivery));
}
