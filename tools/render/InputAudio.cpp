/*
 * Loads an audio file into a float buffer, or says why not, checking what the header declares
 * before that buffer is sized. For a WAV or AIFF file that UncompressedHeader finds, read opens a
 * HeaderAndSamplesStream; other files go to the framework's registered formats. The reader then
 * passes through whyLengthRefused, which sets its declared length against the bytes held or
 * against a trial decode by one of the two counters, and last through the caller's bound. Refusals
 * travel as strings, an empty one meaning go on.
 */
#include "InputAudio.h"

#include "HeaderAndSamplesStream.h"
#include "UncompressedHeader.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <limits>
#include <sys/stat.h>

namespace InputAudio
{
namespace
{
// Samples a FLAC file really decodes to, stopping once `enough` are found.
juce::int64 countFlacSamples (const juce::File& file, juce::int64 enough)
{
    struct Count
    {
        juce::int64 samples = 0, enough = 0;
    } count { 0, enough };

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return 0;

    // Captures nothing, so it converts to the plain function pointer libFLAC takes; the count
    // travels through the client data pointer instead. A block size is per channel, as
    // lengthInSamples is.
    const auto onFrame = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*, void* data)
    {
        auto& c = *static_cast<Count*> (data);
        c.samples += (juce::int64) frame->header.blocksize;
        // Counts whole blocks, so the result may pass the target: with 10000 enough and blocks of
        // 4096, it stops at 12288.
        return c.samples >= c.enough ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    // libFLAC will not initialise without an error callback.
    const auto onError = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), onFrame, nullptr, onError, &count)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);

    // Also finishes the decoder and closes its file, whether decoding ended, was aborted or did
    // not start.
    FLAC__stream_decoder_delete (decoder);
    return count.samples;
}

// The same for an Ogg Vorbis file; like the framework's reader, a hole or an error ends it.
juce::int64 countVorbisSamples (const juce::File& file, juce::int64 enough)
{
    OggVorbis_File vorbis {};
    if (ov_fopen (file.getFullPathName().toRawUTF8(), &vorbis) != 0)
        return 0;

    juce::int64 samples = 0;
    while (samples < enough)
    {
        float** pcm = nullptr;
        int bitStream = 0;
        // Gives samples per channel, at most 4096 a call; 0 is the end and a negative value a hole
        // or an error.
        const auto got = ov_read_float (&vorbis, &pcm, 4096, &bitStream);
        if (got <= 0)
            break;
        samples += got;
    }
    ov_clear (&vorbis);
    return samples;
}
} // namespace

juce::String whyLengthRefused (juce::AudioFormatReader& reader, const juce::File& file, std::optional<juce::int64> heldBytes)
{
    const auto declared = reader.lengthInSamples;
    const auto& format = reader.getFormatName();
    // A WAV or AIFF reader that comes without heldBytes does not count as uncompressed here, and
    // ends at the "cannot tell" refusal below.
    const auto uncompressed = heldBytes.has_value() && (format == "WAV file" || format == "AIFF file");

    // First, so that the length a streaming writer leaves before it knows the real one is told as
    // what it is, not as a long file.
    if (uncompressed)
    {
        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
        // 16-bit stereo takes 4 bytes a frame, so 400 bytes hold 100 samples and a declared 101 is
        // refused. A frame size of 0 holds none.
        const auto held = bytesPerFrame > 0 ? *heldBytes / bytesPerFrame : 0;
        if (held < declared)
            return "the input declares " + juce::String (declared) + " samples, more than its "
                   + juce::String (file.getSize()) + " bytes can hold";
    }
    // Negated so that a rate that is not a number is refused too. At 48000 Hz the limit is
    // 172800000 samples, itself allowed.
    if (! ((double) declared <= maxSeconds * reader.sampleRate))
        return "the input is longer than an hour";
    // Buffers are sized with an int, which a high rate can exceed within the hour: 768000 Hz gives
    // 2764800000 samples.
    if (declared > (juce::int64) std::numeric_limits<int>::max())
        return "the input is too long to hold";
    if (uncompressed)
        return {};

    juce::int64 decoded = 0;
    if (format == "FLAC file")
        decoded = countFlacSamples (file, declared);
    else if (format == "Ogg-Vorbis file")
        decoded = countVorbisSamples (file, declared);
    else
        return "cannot tell how long the input is (" + format + ")";

    // Only a shortfall counts, as the counters may overshoot by part of a block.
    if (decoded < declared)
        return "the input declares " + juce::String (declared) + " samples but holds only " + juce::String (decoded);
    return {};
}

// The output arguments are left alone until every check has passed; only a failure of the final
// read returns an error with them already changed.
juce::String read (const juce::File& file, juce::AudioBuffer<float>& audio, double& fileRate, bool& floatingPoint,
                   const Bound& whyTooLarge)
{
    // The framework's readers open with a blocking read: a FIFO or a device would hold the tool for ever.
    struct stat status {};
    // A failed stat is passed over here, leaving the opening below to report the file.
    if (::stat (file.getFullPathName().toRawUTF8(), &status) == 0 && ! S_ISREG (status.st_mode))
        return "the input is not a regular file: " + file.getFullPathName();

    // A WAV or AIFF file's reader is given its format and its samples only (see UncompressedHeader).
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::optional<juce::int64> heldBytes;
    if (auto samples = UncompressedHeader::find (file))
    {
        if (samples->refusal.isNotEmpty())
            return samples->refusal + ": " + file.getFullPathName();
        auto stream = std::make_unique<HeaderAndSamplesStream> (file, std::move (samples->header), samples->from, samples->to);
        if (stream->failedToOpen())
            return "cannot read audio from " + file.getFullPathName();
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        auto& format = samples->aiff ? static_cast<juce::AudioFormat&> (aiff) : wav;
        // The stream is released because the format takes it over in either case: the reader owns
        // it, or the true has it deleted when no reader can be made.
        reader.reset (format.createReaderFor (stream.release(), true));
        heldBytes = samples->heldBytes;
    }
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        reader.reset (formats.createReaderFor (file));
    }
    if (reader == nullptr)
        return "cannot read audio from " + file.getFullPathName();
    // The checks below rely on a positive length, and the negated comparison also turns away a
    // rate that is not a number.
    if (reader->lengthInSamples <= 0 || reader->numChannels < 1 || ! (reader->sampleRate > 0.0))
        return "the input holds no audio: " + file.getFullPathName();
    // The reader's own reading of the format chunk, which the walk checked as it reads it.
    const auto& format = reader->getFormatName();
    if (format == "WAV file" || format == "AIFF file")
        if (const auto refusal = UncompressedHeader::whyRefused (reader->numChannels, reader->bitsPerSample, reader->usesFloatingPointData);
            refusal.isNotEmpty())
            return refusal + ": " + file.getFullPathName();
    if (const auto refusal = whyLengthRefused (*reader, file, heldBytes); refusal.isNotEmpty())
        return refusal + ": " + file.getFullPathName();
    if (whyTooLarge)
        if (const auto refusal = whyTooLarge (reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels); refusal.isNotEmpty())
            return refusal + ": " + file.getFullPathName();

    floatingPoint = reader->usesFloatingPointData;
    fileRate = reader->sampleRate;
    // The cast keeps the value, since whyLengthRefused turned back lengths above the largest int.
    const auto length = (int) reader->lengthInSamples;
    audio.setSize ((int) reader->numChannels, length);
    if (! reader->read (&audio, 0, length, 0, true, true))
        return "cannot read audio from " + file.getFullPathName();
    return {};
}
} // namespace InputAudio
