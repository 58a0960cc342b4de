/*
 * Runs the two editor commands: snapshot paints the plug-in's editor into PNG files, and show
 * keeps it open in a window. Both parse their arguments into EditorOptions, prepare a processor
 * with the given parameters and feed it the same repeating burst. snapshot plays as fast as it can
 * until a loop runs and then makes an editor for each image, while show feeds blocks from a timer
 * at the pace of the clock. The scale asked for reaches the editor through the processor's
 * windowScale, whose earlier value is put back afterwards unless it was changed in the window.
 */
#include "Snapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <optional>

#include "BareXServer.h"
#include "EditorScene.h"
#include "OutputFile.h"
#include "RenderHost.h"
#include "RenderOptions.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

namespace
{
// prepare, the burst's timing and the window's clock all count in this rate, so it has to stay one
// shared constant.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A File left at its default means the option was not given; parse uses this to tell --out from
// --out-dir, and the window to know that no parameters are to be written.
struct EditorOptions
{
    juce::String command;
    juce::File out, outDir, parametersOut;
    std::optional<double> scale;
    juce::String panel; // "", "settings", "presets" or "tooltip"
    int page = 0;
    juce::String control; // the parameter ID whose control's tooltip is shown
    std::vector<std::pair<juce::String, juce::String>> parameterValues;
};

juce::String usage()
{
    return "usage:\n" + RenderOptions::editorUsage();
}

juce::String parse (const juce::StringArray& args, EditorOptions& options)
{
    options.command = args[0];
    // As given: the File made of each has dropped a separator at its end.
    juce::String outName, parametersOutName;
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto hasValue = i + 1 < args.size();
        // Each option is tested together with the command it belongs to, so one meant for the
        // other command falls through to the unknown argument error at the end.
        if ((arg == "--out" || arg == "--out-dir") && options.command == "snapshot")
        {
            if (! hasValue)
                return arg + " needs a name";
            (arg == "--out" ? options.out : options.outDir) = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
            if (arg == "--out")
                outName = args[i];
        }
        else if (arg == "--parameters-out" && options.command == "show")
        {
            if (! hasValue)
                return arg + " needs a name";
            parametersOutName = args[++i];
            options.parametersOut = juce::File::getCurrentWorkingDirectory().getChildFile (parametersOutName);
        }
        else if (arg == "--show" && options.command == "snapshot")
        {
            // A missing value becomes an empty text, which the check below refuses, so one message
            // serves both cases. The options that follow do the same.
            options.panel = hasValue ? args[++i] : juce::String();
            if (options.panel != "settings" && options.panel != "presets" && options.panel != "tooltip")
                return "--show needs settings, presets or tooltip";
        }
        else if (arg == "--control" && options.command == "snapshot")
        {
            options.control = hasValue ? args[++i].trim() : juce::String();
            if (options.control.isEmpty())
                return "--control needs a parameter ID";
        }
        else if (arg == "--page" && options.command == "snapshot")
        {
            const auto text = hasValue ? args[++i].trim() : juce::String();
            // Digits only, so "-1" is refused here; containsOnly alone would let an empty text
            // through.
            if (text.isEmpty() || ! text.containsOnly ("0123456789"))
                return "--page needs a page number";
            options.page = text.getIntValue();
        }
        else if (arg == "--scale")
        {
            const auto text = hasValue ? args[++i].trim() : juce::String();
            // The scales named in the message are exact in binary, so comparing for equality finds
            // them, and "1.50" matches as well as "1.5". The value is used only after the text has
            // passed the character test.
            const auto value = text.getDoubleValue();
            const auto& scales = CairnV1AudioProcessorEditor::scales;
            if (text.isEmpty() || ! text.containsOnly ("0123456789.") || std::find (scales.begin(), scales.end(), value) == scales.end())
                return "--scale needs one of 0.5, 0.75, 1, 1.5, 2";
            options.scale = value;
        }
        else if (arg.containsChar ('=') && ! arg.startsWith ("-"))
        {
            options.parameterValues.emplace_back (arg.upToFirstOccurrenceOf ("=", false, false),
                                                  arg.fromFirstOccurrenceOf ("=", false, false));
        }
        else
        {
            return "unknown argument '" + arg + "'\n" + usage();
        }
    }

    // The two sides are equal when both names are missing and also when both are given, so exactly
    // one passes.
    if (options.command == "snapshot" && (options.out == juce::File()) == (options.outDir == juce::File()))
        return "snapshot needs either --out or --out-dir\n" + usage();
    if (options.panel.isNotEmpty() && options.outDir != juce::File())
        return "--show goes with --out\n" + usage();
    // Refuses a tooltip without a control and a control without a tooltip.
    if ((options.panel == "tooltip") != options.control.isNotEmpty())
        return "--show tooltip and --control ID go together\n" + usage();
    if (options.outDir != juce::File() && options.scale.has_value())
        return "--out-dir writes every scale; --scale goes with --out\n" + usage();
    // Checked again when written; refused here before anything runs (show writes again and again
    // and cannot stop to say so).
    for (const auto& [name, target] : { std::pair { outName, options.out }, std::pair { parametersOutName, options.parametersOut } })
        if (target != juce::File())
            if (auto refusal = OutputFile::whyRefused (name, target); refusal.isNotEmpty())
                return refusal;
    return {};
}

// The fixed input, repeating every cyclePeriod samples: silence, a loud burst well above the
// default threshold (a tone with seeded noise), silence.
class BurstInput
{
public:
    // position carries over from call to call, so the signal runs on unbroken from block to block.
    // Each sample is worked out once and written to every channel, so the channels are identical.
    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            // The tone is computed from the place within the cycle, so it has the same phase in
            // each burst. At 220 Hz it starts after 55 whole periods and stops after 165, both at
            // a zero crossing. The noise is drawn on without a restart and differs from burst to
            // burst.
            const auto t = position % cyclePeriod;
            auto sample = 0.0f;
            if (t >= burstStart && t < burstEnd)
                sample = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) t / sampleRate)
                         + 0.1f * (noise.nextFloat() * 2.0f - 1.0f);
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.setSample (channel, i, sample);
        }
    }

    // Public because it serves as the clock of what has been fed: playUntilLoopsPlay and the
    // window's timer both read it.
    juce::int64 position = 0;

private:
    // At 48000 Hz the burst runs from sample 12000 up to 36000 of a cycle of 288000.
    static constexpr juce::int64 burstStart = (juce::int64) (0.25 * sampleRate);
    static constexpr juce::int64 burstEnd = (juce::int64) (0.75 * sampleRate);
    static constexpr juce::int64 cyclePeriod = (juce::int64) (6.0 * sampleRate);
    // The fixed seed gives every run the same noise.
    juce::Random noise { 20240611 };
};

// The processor writes its output over the input in buffer. fill sets every sample anew, so a
// buffer can be reused without the output of one block entering the next.
void playBlock (CairnV1AudioProcessor& processor, BurstInput& input, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    input.fill (buffer);
    processor.processBlock (buffer, midi);
}

bool anyLooperPlaying (const CairnV1AudioProcessor& processor)
{
    for (int slot = 0; slot < 5; ++slot)
        if (processor.looperSnapshots[(size_t) slot].state.load() == LooperState::playing)
            return true;
    return false;
}

// Plays the input until a loop plays, and a little longer so its dot is on its way; bounded.
void playUntilLoopsPlay (CairnV1AudioProcessor& processor, BurstInput& input)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    // 20 seconds is 960000 samples, enough for four bursts, which start at 0.25, 6.25, 12.25 and
    // 18.25 seconds.
    const auto limit = (juce::int64) (20.0 * sampleRate);
    while (! anyLooperPlaying (processor) && input.position < limit)
        playBlock (processor, input, buffer);
    // 19200 samples in blocks of 512 make 37 whole blocks. They are played even when the limit was
    // reached without a loop.
    for (int i = 0; i < (int) (0.4 * sampleRate) / blockSize; ++i)
        playBlock (processor, input, buffer);
}

juce::String writePng (const juce::Image& image, const juce::File& target)
{
    OutputFile::Temporary temp (target);
    // An empty file here means the temporary could not be made, and its error says why.
    if (temp.getFile() == juce::File())
        return temp.getError();
    // Made in memory: the PNG writer says it wrote whatever its stream did with the bytes.
    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, encoded))
        return "cannot write " + target.getFullPathName();
    temp.write (encoded.getData(), encoded.getDataSize());
    return temp.moveOver();
}

// The editor as a host opens it (no scale), or at the given scale with the stored one untouched.
juce::String snapshotEditor (CairnV1AudioProcessor& processor, std::optional<double> scale, const juce::File& target,
                             const EditorScene& scene = {})
{
    // The scale has to be set before the editor is made and put back on each way out, because the
    // same processor serves the next snapshot.
    const auto stored = processor.windowScale.load();
    if (scale.has_value())
        processor.windowScale = *scale;

    juce::Image image;
    {
        // The scope ends the editor once the image is taken, and without an error that comes
        // before the scale is put back. The image is declared outside because it is written after
        // the editor is gone.
        CairnV1AudioProcessorEditor editor (processor);
        if (scene.panel.isNotEmpty())
        {
            if (auto error = scene.showIn (editor); error.isNotEmpty())
            {
                if (scale.has_value())
                    processor.windowScale = stored;
                return error;
            }
        }
        // Painted at a factor of 1, so the image has as many pixels as the editor's bounds at the
        // chosen scale.
        image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    }

    if (scale.has_value())
        processor.windowScale = stored;

    // Written only after the scale is back, so a failed write needs no clean-up here.
    if (auto error = writePng (image, target); error.isNotEmpty())
        return error;
    std::cout << "wrote " << target.getFullPathName() << " (" << image.getWidth() << "x" << image.getHeight() << ")" << std::endl;
    return {};
}

juce::String prepare (CairnV1AudioProcessor& processor, const EditorOptions& options)
{
    // The seed is fixed so that the engine's random decisions repeat from run to run. Seed and
    // parameters are both set before prepareToPlay, so they are in place when the engine starts. A
    // bad parameter returns before that, which is why callers leave without releaseResources.
    processor.setRandomSeed (1);
    if (auto error = RenderHost::applyParameterValues (processor, options.parameterValues); error.isNotEmpty())
        return error;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return {};
}

int runSnapshot (const EditorOptions& options)
{
    CairnV1AudioProcessor processor;
    if (auto error = prepare (processor, options); error.isNotEmpty())
    {
        std::cerr << "tessary-render: " << error << std::endl;
        return 1;
    }

    BurstInput input;
    playUntilLoopsPlay (processor, input);
    // Reaching the limit without a loop is only reported; the images are still made.
    std::cout << "played " << juce::String ((double) input.position / sampleRate, 2) << " s of input; "
              << (anyLooperPlaying (processor) ? "a loop is playing" : "no loop plays yet") << std::endl;

    juce::String error;
    if (options.outDir != juce::File())
    {
        if (! options.outDir.createDirectory())
            error = "cannot create " + options.outDir.getFullPathName();
        // The first error sticks: each later step runs only while error is empty, so the message
        // printed belongs to the step that failed first.
        for (const auto scale : CairnV1AudioProcessorEditor::scales)
            if (error.isEmpty())
                error = snapshotEditor (processor, scale,
                                        options.outDir.getChildFile ("editor-" + CairnV1AudioProcessorEditor::scaleText (scale) + ".png"));
        if (error.isEmpty())
            error = snapshotEditor (processor, std::nullopt, options.outDir.getChildFile ("editor-stored.png"));

        // The performance page in place of the centre row, in both layouts.
        if (error.isEmpty())
            error = RenderHost::applyParameterValues (processor, { { "liveMode", "1" } });
        // These images come last because liveMode stays on once set and would show in the ones
        // above.
        for (const auto scale : { 0.5, 1.0 })
            if (error.isEmpty())
                error = snapshotEditor (processor, scale,
                                        options.outDir.getChildFile ("performance-" + CairnV1AudioProcessorEditor::scaleText (scale) + ".png"));
    }
    else
    {
        error = snapshotEditor (processor, options.scale, options.out, { options.panel, options.page, options.control });
    }

    // Reached with or without an error, so the processor is released either way.
    processor.releaseResources();
    if (error.isNotEmpty())
    {
        std::cerr << "tessary-render: " << error << std::endl;
        return 1;
    }
    return 0;
}

// The GUI harness: the editor in a real window, the processor fed in real time until it closes.
class ShowWindow : public juce::DocumentWindow,
                   private juce::Timer
{
public:
    ShowWindow (CairnV1AudioProcessor& p, const juce::File& parametersFile)
        : juce::DocumentWindow ("Tessary", juce::Colours::black, juce::DocumentWindow::closeButton), processor (p),
          parametersOut (parametersFile)
    {
        // The window only refers to the editor, which this object owns and deletes itself. Passing
        // true sizes the window to fit it.
        editor = std::make_unique<CairnV1AudioProcessorEditor> (processor);
        setContentNonOwned (editor.get(), true);
        setVisible (true);
        // 20 ms is 960 samples at 48000 Hz, so a tick usually plays one or two blocks.
        startTimer (20);
    }

    ~ShowWindow() override
    {
        // The order matters: with the timer stopped no callback can arrive during the teardown,
        // and the window lets go of the editor before it is deleted.
        stopTimer();
        clearContentComponent();
        editor.reset();
    }

    // Ends the dispatch loop that runShow waits in; the window itself is destroyed there, not
    // here.
    void closeButtonPressed() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }

private:
    void timerCallback() override
    {
        // As many blocks as real time has brought since the last tick.
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // 100 ms after the start 4800 samples are due, which is 9 whole blocks or 4608 samples;
        // the other 192 wait for a later tick. After a stall the loop plays the whole backlog in
        // one tick.
        const auto due = (juce::int64) ((now - startTime) * 0.001 * sampleRate);
        while (input.position + blockSize <= due)
            playBlock (processor, input, buffer);

        // The parameters as XML, written again whenever they changed, for scripts that drive the window.
        if (parametersOut != juce::File())
            if (auto xml = processor.getParameterXml())
                if (const auto text = xml->toString(); text != lastParameters)
                {
                    // Noted before the write, so a write that fails is not tried again until a
                    // parameter changes. The text starts out empty, so the first tick that gets
                    // XML writes the file.
                    lastParameters = text;
                    OutputFile::Temporary temp (parametersOut);
                    juce::MemoryOutputStream lines;
                    lines.writeText (text, false, false, "\r\n"); // as replaceWithText wrote it
                    temp.write (lines.getData(), lines.getDataSize());
                    // A file the disk cannot hold is not written; the window has no way to say so.
                    temp.moveOver();
                }
    }

    // Held by reference, so the processor must outlive the window; runShow declares it first.
    CairnV1AudioProcessor& processor;
    const juce::File parametersOut;
    juce::String lastParameters;
    std::unique_ptr<CairnV1AudioProcessorEditor> editor;
    BurstInput input;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    // Set before the constructor's body runs, so the time spent building the editor counts as due
    // and is played on the first tick.
    const double startTime = juce::Time::getMillisecondCounterHiRes();
};

int runShow (const EditorOptions& options)
{
    prepareBareXServer();
    CairnV1AudioProcessor processor;
    if (auto error = prepare (processor, options); error.isNotEmpty())
    {
        std::cerr << "tessary-render: " << error << std::endl;
        return 1;
    }

    const auto stored = processor.windowScale.load();
    if (options.scale.has_value())
        processor.windowScale = *options.scale;
    {
        // The scope destroys the window and its editor before the scale is examined and the
        // processor released.
        ShowWindow window (processor, options.parametersOut);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    // Put back only if it is still the scale asked for. With 1 stored and --scale 2, closing the
    // window unchanged restores 1, while a change to 1.5 in the window stays.
    if (options.scale.has_value() && processor.windowScale.load() == *options.scale)
        processor.windowScale = stored;
    processor.releaseResources();
    return 0;
}
} // namespace

// Returns the exit status, 0 or 1, with errors on stderr. Whatever is not "show" runs as a
// snapshot, so callers must pass only these two commands.
int runEditorCommand (const juce::StringArray& args)
{
    EditorOptions options;
    if (auto error = parse (args, options); error.isNotEmpty())
    {
        std::cerr << "tessary-render: " << error << std::endl;
        return 1;
    }
    return options.command == "show" ? runShow (options) : runSnapshot (options);
}
