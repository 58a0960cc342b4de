/*
 * Turns the command line into options and decides whether a given input can be rendered with them.
 * parse walks the arguments once, stops at the first error, and afterwards checks the combinations
 * that need the whole line. What depends on the input's rate, length and channels is left to
 * whyRenderRefused, which works on parsed options and takes its lengths from resampledLength and
 * rateChangeSplit. Errors are returned as text throughout, with an empty string for success.
 */
#include "RenderOptions.h"

#include "InputAudio.h"
#include "OutputFile.h"

#include <limits>

namespace
{
// The character test comes first because getDoubleValue reads only a leading number: "12abc" would
// pass as 12. The last test turns away numbers too large for a double. In that case value has
// already been written, so callers use it only when this returns true.
bool parseNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789+-.eE"))
        return false;
    value = trimmed.getDoubleValue();
    return std::isfinite (value);
}
} // namespace

juce::String RenderOptions::usage()
{
    return "usage:\n"
           "  tessary-render describe\n"
           "  tessary-render presets\n"
           "  tessary-render render --in IN.wav --out OUT.wav [options] [parameterId=value ...]\n"
           "  tessary-render bench [--seconds S] [options] [parameterId=value ...]\n"
           + editorUsage() +
           "options:\n"
           "  --rate HZ            processing sample rate (default: the input's rate, 48000 for bench)\n"
           "  --rate-change S:HZ   the host prepares again at HZ after S seconds of input (render only)\n"
           "  --block N            block size (default 512); --vary-blocks picks each block's size at random up to N\n"
           "  --layout L           mono, mono-stereo or stereo (default stereo)\n"
           "  --tempo BPM          host tempo (default: no tempo)\n"
           "  --stopped            the host transport is not playing\n"
           "  --timesig N/D        time signature (default 4/4)\n"
           "  --seed N             seed for the engine's random decisions\n"
           "  --preset NAME        start from a stock or user preset (see 'presets')\n"
           "  --preset-file FILE   start from a preset file\n"
           "  parameterId=value    applied after the preset\n";
}

juce::String RenderOptions::editorUsage()
{
    // The scales are written out here and again in the editor commands' --scale error, while the
    // check itself reads the editor's list, so a change of scales touches all three.
    return "  tessary-render snapshot --out FILE.png [--scale S] [--show settings [--page N] | --show presets | --show tooltip --control ID]\n"
           "                         [parameterId=value ...]\n"
           "  tessary-render snapshot --out-dir DIR [parameterId=value ...]\n"
           "  tessary-render show [--scale S] [--parameters-out FILE] [parameterId=value ...]\n"
           "S is one of 0.5, 0.75, 1, 1.5, 2; without it the window opens at the stored scale, as in a host.\n"
           "N is a page of the settings panel that the scale shows: 0 to 2 in the large layout, 0 to 4 in the compact one.\n"
           "ID is a parameter whose control shows a tooltip in the window's state (see README).\n";
}

juce::String RenderOptions::parse (const juce::StringArray& args, RenderOptions& options)
{
    if (args.isEmpty())
        return "no command given\n" + usage();

    // The usage text also lists snapshot and show, but they are unknown here; runEditorCommand has
    // to be given those.
    options.command = args[0];
    if (options.command != "describe" && options.command != "presets" && options.command != "render"
        && options.command != "bench")
        return "unknown command '" + options.command + "'\n" + usage();

    // As given: the File made of it has dropped a separator at its end.
    juce::String outputName;
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Takes the next argument by moving the loop's own index, so the loop does not meet it
        // again as an option. It is taken whatever it looks like: in "--in --out", the input is
        // named "--out". At the end of the line the index and value stay as they were.
        const auto needsValue = [&] (juce::String& value) -> bool
        {
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };

        juce::String value;
        double number = 0.0;

        if (arg == "--in" || arg == "--out")
        {
            // getChildFile resolves a relative name against the working directory and takes an
            // absolute path as it stands.
            if (! needsValue (value))
                return arg + " needs a file name";
            (arg == "--in" ? options.input : options.output) = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            if (arg == "--out")
                outputName = value;
        }
        else if (arg == "--rate")
        {
            // The order of the tests matters here and in the options below: each one uses what the
            // one before it filled in.
            if (! needsValue (value) || ! parseNumber (value, number) || ! isRenderRate (number))
                return "--rate needs " + renderRates();
            options.sampleRate = number;
        }
        else if (arg == "--rate-change")
        {
            double seconds = 0.0, rate = 0.0;
            // "2.5:96000" gives 2.5 seconds and 96000 Hz. The split is at the first colon, so a
            // second one stays in the rate's text and fails parseNumber. Zero seconds is accepted
            // and puts the whole input at the new rate.
            if (! needsValue (value) || ! value.containsChar (':')
                || ! parseNumber (value.upToFirstOccurrenceOf (":", false, false), seconds)
                || ! parseNumber (value.fromFirstOccurrenceOf (":", false, false), rate) || seconds < 0.0
                || ! isRenderRate (rate))
                return "--rate-change needs SECONDS:HZ, with " + renderRates();
            options.rateChange = std::make_pair (seconds, rate);
        }
        else if (arg == "--block")
        {
            // The range is checked on the double, so the cast below always fits an int. The cast
            // drops a fraction: 512.9 becomes 512, while 0.5 has already been refused.
            if (! needsValue (value) || ! parseNumber (value, number) || number < 1.0 || number > 65536.0)
                return "--block needs a block size between 1 and 65536";
            options.blockSize = (int) number;
        }
        else if (arg == "--vary-blocks")
        {
            options.varyBlockSizes = true;
        }
        else if (arg == "--layout")
        {
            if (! needsValue (value))
                return "--layout needs mono, mono-stereo or stereo";
            if (value == "mono") options.layout = Layout::monoToMono;
            else if (value == "mono-stereo") options.layout = Layout::monoToStereo;
            else if (value == "stereo") options.layout = Layout::stereoToStereo;
            else return "unknown layout '" + value + "' (mono, mono-stereo or stereo)";
        }
        else if (arg == "--tempo")
        {
            if (! needsValue (value) || ! parseNumber (value, number) || number <= 0.0)
                return "--tempo needs a positive tempo in BPM";
            options.tempo = number;
        }
        else if (arg == "--stopped")
        {
            options.playing = false;
        }
        else if (arg == "--timesig")
        {
            if (! needsValue (value) || ! value.containsChar ('/'))
                return "--timesig needs N/D, for example 3/4";
            // getIntValue gives 0 where no number is found, so "/4" and "x/4" both end in the
            // check for positive numbers.
            options.timeSigNumerator = value.upToFirstOccurrenceOf ("/", false, false).getIntValue();
            options.timeSigDenominator = value.fromFirstOccurrenceOf ("/", false, false).getIntValue();
            if (options.timeSigNumerator < 1 || options.timeSigDenominator < 1)
                return "--timesig needs positive numbers, for example 3/4";
        }
        else if (arg == "--seed")
        {
            // containsOnly is true for an empty text, hence the separate test for one. The minus
            // sign lets negative seeds through.
            if (! needsValue (value) || ! value.trim().containsOnly ("0123456789-") || value.trim().isEmpty())
                return "--seed needs an integer";
            options.seed = value.getLargeIntValue();
        }
        else if (arg == "--seconds")
        {
            if (! needsValue (value) || ! parseNumber (value, number) || number <= 0.0 || number > 3600.0)
                return "--seconds needs a duration between 0 and 3600";
            options.benchSeconds = number;
        }
        else if (arg == "--preset")
        {
            // A name of nothing but spaces is refused, but any other is kept untrimmed, and spaces
            // around it count when it is looked up.
            if (! needsValue (value) || value.trim().isEmpty())
                return "--preset needs a preset name (see 'tessary-render presets')";
            options.presetName = value;
        }
        else if (arg == "--preset-file")
        {
            if (! needsValue (value) || value.isEmpty())
                return "--preset-file needs a file name";
            // existsAsFile is false for a folder too, so naming one also ends in this message.
            options.presetFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            if (! options.presetFile.existsAsFile())
                return "preset file not found: " + options.presetFile.getFullPathName();
        }
        else if (arg.containsChar ('=') && ! arg.startsWith ("-"))
        {
            // Only the first "=" splits, so "id=a=b" sets id to "a=b". Arguments that begin with a
            // dash never get here, which makes "--tempo=120" an unknown option and not a
            // parameter.
            options.parameterValues.emplace_back (arg.upToFirstOccurrenceOf ("=", false, false).trim(),
                                                  arg.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else
        {
            return "unknown option '" + arg + "'\n" + usage();
        }
    }

    // Checked after the loop because the two options may come in either order.
    if (options.presetName.isNotEmpty() && options.presetFile != juce::File())
        return "give either --preset or --preset-file, not both";

    if (options.command == "render")
    {
        // A default-constructed File stands for an option that was not given.
        if (options.input == juce::File() || options.output == juce::File())
            return "render needs --in and --out";
        // What exists but is no regular file is refused by the input's reader, with that reason.
        if (! options.input.exists())
            return "input file not found: " + options.input.getFullPathName();
        // Checked again when written; refused here before the render runs.
        if (auto refusal = OutputFile::whyRefused (outputName, options.output); refusal.isNotEmpty())
            return refusal;
    }

    return {};
}

bool RenderOptions::isRenderRate (double rate)
{
    // Both limits are included, and NaN fails both comparisons and so counts as no render rate.
    return rate >= minRate && rate <= maxRate;
}

juce::String RenderOptions::renderRates()
{
    return "a sample rate between " + juce::String ((int) minRate) + " and " + juce::String ((int) maxRate);
}

double RenderOptions::resampledLength (juce::int64 length, double fromRate, double toRate)
{
    // Going from 96000 to 48000 Hz the ratio is 2, so 1001 samples become 500.5, rounded down to
    // 500. The result stays a double so that callers can compare a huge or infinite length with
    // their limits before casting it.
    return std::floor ((double) length / (fromRate / toRate));
}

std::pair<juce::int64, double> RenderOptions::rateChangeSplit (juce::int64 total, double rate) const
{
    if (! rateChange.has_value())
        return { total, 0.0 };
    const auto [seconds, newRate] = *rateChange;
    // With 96000 samples at 48000 Hz and a change to 96000 Hz after 1.5 seconds, the split is at
    // 72000 and the other 24000 samples become 48000. The limit is applied before the cast, so a
    // change far past the end gives a split at total and a rest of zero.
    const auto split = (juce::int64) juce::jlimit (0.0, (double) total, std::floor (seconds * rate));
    return { split, std::floor ((double) (total - split) * newRate / rate) };
}

juce::String RenderOptions::whyRenderRefused (double fileRate, juce::int64 fileLength, int fileChannels) const
{
    const auto whyLengthRefused = [] (double samples, double rate, const juce::String& when) -> juce::String
    {
        // Negated so that NaN is refused as well: with --rate, a file rate of 0 makes the length
        // infinite, or NaN for an empty file.
        if (! (samples <= InputAudio::maxSeconds * rate))
            return "the output" + when + " would be longer than an hour";
        // The time limit alone is not enough: an hour at 768000 Hz is 2764800000 samples, and an
        // int ends at 2147483647.
        if (samples > (double) std::numeric_limits<int>::max())
            return "the output" + when + " would be " + juce::String ((juce::int64) samples) + " samples at "
                   + juce::String (rate) + " Hz, more samples than the tool's buffers hold";
        return {};
    };

    // Without --rate the file's rate is the one the plug-in is prepared at.
    if (! sampleRate.has_value() && ! isRenderRate (fileRate))
        return "the input's rate of " + juce::String (fileRate, 0) + " Hz is not " + renderRates() + " (--rate resamples it)";

    const auto rate = processingRate (fileRate);
    const auto length = resampledLength (fileLength, fileRate, rate);
    if (auto refusal = whyLengthRefused (length, rate, {}); refusal.isNotEmpty())
        return refusal;

    // The file's channels with one more for the one being resampled, then the output's channels,
    // and the rest of them at the new rate.
    const auto channels = (double) juce::jmax (numInputChannels(), numOutputChannels());
    // A stereo file of 10 million samples rendered in stereo at its own rate counts 3 x 10 million
    // for the input and 2 x 10 million for the output: 50 million floats, or 200 million bytes.
    // The sum is kept in a double, so large inputs cannot wrap it round.
    auto held = ((double) fileChannels + 1.0) * (double) fileLength + channels * length;
    if (rateChange.has_value())
    {
        // length is whole and has passed the int limit above, so this cast loses nothing.
        const auto converted = rateChangeSplit ((juce::int64) length, rate).second;
        const auto newRate = rateChange->second;
        if (auto refusal = whyLengthRefused (converted, newRate, " after the change to " + juce::String (newRate) + " Hz");
            refusal.isNotEmpty())
            return refusal;
        // Added to the full length at the first rate, not put in place of the part after the
        // split.
        held += channels * converted;
    }

    constexpr double gib = 1 << 30;
    if (held * sizeof (float) > (double) maxHeldBytes)
        return "the render would hold " + juce::String (held * sizeof (float) / gib, 1) + " GiB of samples, more than its memory budget of "
               + juce::String ((double) maxHeldBytes / gib, 0) + " GiB";
    return {};
}
