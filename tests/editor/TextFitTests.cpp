#include "EditorTestSupport.h"
#include "PreparedProcessor.h"

#include "editor/MainPanelTexts.h"
#include "editor/PluginEditor.h"
#include "menus/MenuButtonLookAndFeel.h"
#include "menus/PageSwitcherButtonLookAndFeel.h"
#include "menus/PresetMessages.h"
#include "menus/SettingsCatalogue.h"
#include "menus/SettingsPanelFrame.h"

// Every text that the editor, the settings panels and the preset browser show is read whole: no
// word is cut or replaced by an ellipsis, no line is squeezed narrower, no text runs out of its box,
// and a text written in lines is drawn in exactly those lines. Checked at each window scale, so both
// layouts are seen, with every state a toggle can show.
namespace
{
// One text as a drawing call lays it out: the framework's fitted text with that call's arguments.
struct FittedText
{
    juce::String where;
    juce::String text;
    juce::Font font;
    juce::Rectangle<float> area;
    juce::Justification justification;
    int maxLines;
    float minimumHorizontalScale; // 0: the framework's default
    juce::Rectangle<float> box;   // what the text must stay inside; empty: the area
};

struct Line
{
    juce::String text;
    float left, right;
};

juce::Array<Line> linesOf (const juce::GlyphArrangement& glyphs)
{
    juce::Array<Line> lines;
    float baseline = 0.0f;
    for (const auto& glyph : glyphs)
    {
        if (lines.isEmpty() || glyph.getBaselineY() > baseline + 0.5f)
            lines.add ({ {}, glyph.getLeft(), glyph.getRight() });
        baseline = glyph.getBaselineY();
        auto& line = lines.getReference (lines.size() - 1);
        if (glyph.getCharacter() == '\n' || glyph.getCharacter() == '\r')
            continue;
        line.text += juce::String::charToString (glyph.getCharacter());
        if (! glyph.isWhitespace())
            line.right = glyph.getRight();
    }
    for (auto& line : lines)
        line.text = line.text.trim();
    return lines;
}

juce::String visibleCharacters (const juce::String& text)
{
    return text.removeCharacters (" \t\r\n");
}

// What a reader would miss in the text as drawn; empty when it is read whole inside its box.
juce::String faultOf (const FittedText& t)
{
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (t.font, t.text, t.area.getX(), t.area.getY(), t.area.getWidth(), t.area.getHeight(), t.justification,
                          t.maxLines, t.minimumHorizontalScale);
    const auto lines = linesOf (glyphs);

    juce::String drawn;
    for (const auto& line : lines)
        drawn << line.text;
    if (visibleCharacters (drawn) != visibleCharacters (t.text))
        return "cut: drawn as '" + drawn + "'";

    // The framework squeezes a line that is too wide; a squeeze under one unit is not seen.
    for (const auto& line : lines)
        if (line.right - line.left < t.font.getStringWidthFloat (line.text) - 1.0f)
            return "squeezed: '" + line.text + "' drawn " + juce::String (line.right - line.left, 1) + " wide, needs "
                   + juce::String (t.font.getStringWidthFloat (line.text), 1);

    // The ink, not the line's full height: a part of a glyph outside the box is clipped away.
    const auto box = t.box.isEmpty() ? t.area : t.box;
    juce::Rectangle<float> ink;
    for (const auto& glyph : glyphs)
    {
        juce::Path outline;
        glyph.createPath (outline);
        ink = ink.isEmpty() ? outline.getBounds() : ink.getUnion (outline.getBounds());
    }
    if (! box.expanded (0.25f).contains (ink))
        return "runs out of its box " + box.toString() + ": " + ink.toString();

    if (t.text.containsAnyOf ("\r\n"))
    {
        auto wanted = juce::StringArray::fromLines (t.text);
        juce::StringArray got;
        for (const auto& line : lines)
            got.add (line.text);
        for (auto& line : wanted)
            line = line.trim();
        if (got != wanted)
            return "drawn in other lines: '" + got.joinIntoString ("|") + "'";
    }
    return {};
}

// The drawing call of each kind of text part, with the arguments it passes.
std::optional<FittedText> drawnText (juce::Component& c, juce::Rectangle<float> inPanel)
{
    const auto where = [&] (const juce::String& text) { return text.replace ("\n", "|") + " at " + inPanel.toString(); };

    if (auto* label = dynamic_cast<juce::Label*> (&c))
    {
        const auto font = label->getLookAndFeel().getLabelFont (*label);
        const auto area = label->getLookAndFeel().getLabelBorderSize (*label).subtractedFrom (label->getLocalBounds()).toFloat();
        return FittedText { where (label->getText()), label->getText(), font, area, label->getJustificationType(),
                            juce::jmax (1, (int) (area.getHeight() / font.getHeight())), label->getMinimumHorizontalScale(),
                            label->getLocalBounds().toFloat() };
    }

    if (auto* link = dynamic_cast<juce::HyperlinkButton*> (&c))
    {
        // The manual link: one line in the subheading font, with an ellipsis when it does not fit.
        return FittedText { where (link->getButtonText()), link->getButtonText(), Dimensions().subheadingFont,
                            link->getLocalBounds().reduced (1, 0).toFloat(), juce::Justification::centred, 1, 1.0f, {} };
    }

    auto* button = dynamic_cast<juce::TextButton*> (&c);
    if (button == nullptr)
        return std::nullopt;

    const auto text = button->getButtonText();
    const auto bounds = button->getLocalBounds().toFloat();
    auto& look = button->getLookAndFeel();
    if (auto* menuLook = dynamic_cast<MenuButtonLookAndFeel*> (&look))
        return FittedText { where (text), text, menuLook->dimensions.textFont, bounds, juce::Justification::centred, 1, 0.0f, {} };
    if (auto* tabLook = dynamic_cast<PageSwitcherButtonLookAndFeel*> (&look))
        return FittedText { where (text), text, tabLook->dimensions.subheadingFont, bounds, juce::Justification::centred, 1, 1.0f, {} };
    if (auto* rowLook = dynamic_cast<PresetsComponent::PresetLookAndFeel*> (&look))
    {
        const auto m = (float) rowLook->dimensions.margin;
        return FittedText { where (text), text, rowLook->dimensions.smallTextFont, bounds.withTrimmedLeft (m / 2).withTrimmedRight (m / 2),
                            juce::Justification::centredLeft, 1, 0.0f, {} };
    }

    // The framework's own button text.
    const auto font = look.getTextButtonFont (*button, button->getHeight());
    const auto yIndent = juce::jmin (4, button->proportionOfHeight (0.3f));
    const auto cornerSize = juce::jmin (button->getHeight(), button->getWidth()) / 2;
    const auto fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const auto leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button->isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button->isConnectedOnRight() ? 4 : 2));
    return FittedText { where (text), text, font,
                        juce::Rectangle<int> (leftIndent, yIndent, button->getWidth() - leftIndent - rightIndent,
                                              button->getHeight() - 2 * yIndent).toFloat(),
                        juce::Justification::centred, 2, 0.0f, {} };
}

// Every text part under c, but none under skip.
void collectFaults (juce::Component& root, juce::Component& c, juce::StringArray& faults, const juce::Component* skip = nullptr)
{
    if (&c == skip || dynamic_cast<juce::TextEditor*> (&c) != nullptr || dynamic_cast<juce::TooltipWindow*> (&c) != nullptr)
        return;

    const auto inRoot = root.getLocalArea (&c, c.getLocalBounds()).toFloat();
    auto text = drawnText (c, inRoot);
    if (text.has_value() && text->box.isEmpty())
        text->box = c.getLocalBounds().toFloat(); // a component's drawing is clipped to its bounds
    if (text.has_value() && text->text.isNotEmpty() && ! c.getLocalBounds().isEmpty())
        if (const auto fault = faultOf (*text); fault.isNotEmpty())
            faults.add (text->where + ": " + fault);

    for (auto* child : c.getChildren())
        collectFaults (root, *child, faults, skip);
}

// The tooltip box that the window opens for the text, against the text as the look draws it.
juce::String tooltipFault (AppLookAndFeel& look, const juce::String& tip)
{
    const auto box = look.getTooltipBounds (tip, {}, {});
    const auto margin = (float) look.dimensions.margin;
    const auto layout = look.layOutTooltip (tip);

    if (visibleCharacters (layout.getLines().joinIntoString (" ")) != visibleCharacters (tip))
        return "cut: drawn as '" + layout.getLines().joinIntoString ("|") + "'";
    if (layout.getBounds().getWidth() > (float) box.getWidth() - margin + 0.5f || layout.getHeight() > (float) box.getHeight() - margin + 0.5f)
        return "needs " + layout.getBounds().toString() + " in " + juce::String (layout.getNumLines()) + " lines; the box is "
               + box.toString();
    if (! juce::Rectangle<int> (0, 0, look.dimensions.width, look.dimensions.height).contains (box))
        return "its box " + box.toString() + " leaves the window";
    return {};
}

// The value pop-up of every knob and roller that shows one while dragged, at the values a user can
// reach: its text, centred in the bubble's content area, which must lie inside the panel.
void collectPopupFaults (ResizableComponent& main, juce::StringArray& faults)
{
    const auto now = juce::Time::getCurrentTime();
    for (auto* child : main.getChildren())
    {
        auto* knob = dynamic_cast<StandardKnob*> (child);
        if (knob == nullptr)
            continue;

        const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      knob, knob, now, { 5.0f, 5.0f }, now, 1, false);
        const auto before = knob->getValue();
        knob->mouseDown (press);
        auto* popup = knob->getCurrentPopupDisplay();
        if (popup == nullptr)
            continue;

        // Every step of a stepped control, and the ends and a few values between of a continuous one.
        juce::Array<double> values;
        const auto range = knob->getRange();
        const auto interval = knob->getInterval();
        const auto steps = interval > 0.0 ? (int) std::round (range.getLength() / interval) : 0;
        if (steps > 0 && steps <= 64)
            for (int i = 0; i <= steps; ++i)
                values.add (range.getStart() + i * interval);
        else
            for (const auto proportion : { 0.0, 0.001, 0.25, 0.5, 0.999, 1.0 })
                values.add (knob->proportionOfLengthToValue (proportion));

        const auto font = knob->getLookAndFeel().getSliderPopupFont (*knob);
        for (const auto value : values)
        {
            knob->setValue (value, juce::sendNotificationSync);
            const auto text = knob->getTextFromValue (knob->getValue());
            const auto content = popup->getBounds().reduced (15).toFloat();
            const FittedText fitted { "value pop-up '" + text + "' of " + knob->getProperties()["paramId"].toString() + " at "
                                          + content.toString(),
                                      text, font, content, juce::Justification::centred, 1, 0.0f,
                                      content.getIntersection (main.getLocalBounds().toFloat()) };
            if (const auto fault = faultOf (fitted); fault.isNotEmpty())
                faults.add (fitted.where + ": " + fault);
        }
        knob->setValue (before, juce::sendNotificationSync);
        knob->mouseUp (press);
    }
}

// The pitch roller's text at the ends of its range and at 0, inside the roller's outline and left of
// its chevrons.
void collectPitchTextFaults (ResizableComponent& main, juce::StringArray& faults)
{
    const auto bounds = main.pitchRoller.getLocalBounds();
    const auto placement = main.pitchLookAndFeel.placeText (bounds);
    const auto box = bounds.toFloat().reduced (1.5f).withTrimmedRight (14.0f);
    for (const auto semitones : { -12, 0, 12 })
    {
        const auto text = SemitoneRollerKnobLookAndFeel::semitoneText (semitones);
        const FittedText fitted { "pitch roller '" + text + "'", text, placement.font, placement.area.toFloat(), placement.justification,
                                  1, 0.0f, box };
        if (const auto fault = faultOf (fitted); fault.isNotEmpty())
            faults.add (fitted.where + ": " + fault);
    }
}

void setChoice (CairnV1AudioProcessor& processor, const char* id, int wanted)
{
    auto* parameter = processor.parameterState.getParameter (id);
    const auto steps = juce::jmax (2, parameter->getNumSteps());
    const auto index = juce::jmin (wanted, steps - 1);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
}
} // namespace

TEST (EditorTextFit, EveryTextIsReadWholeInItsBoxAtEveryScale)
{
    PreparedProcessor prepared;
    auto& processor = prepared.processor();
    const auto storedScale = processor.windowScale.load();
    const char* toggleParameters[] = { ParameterIds::tempoSynced, ParameterIds::macroMode, ParameterIds::transportControl,
                                       ParameterIds::liveMode, ParameterIds::fadeTimeMode, ParameterIds::quantization };
    const juce::StringArray downloadTexts { "Download update", "Downloading.", "Downloading..", "Downloading...", "Failed! Retry?",
                                            "Done! Open folder" };

    for (const auto scale : CairnV1AudioProcessorEditor::scales)
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        processor.windowScale = scale;
        processor.updateAvailable = true;
        CairnV1AudioProcessorEditor editor (processor);
        auto& main = editor.mainPanel;
        ASSERT_EQ (main.largeLayout, scale > 0.5);
        ASSERT_EQ (juce::Font (20.0f).getTypefacePtr()->getName(), "Open Sans");
        main.presetsComponent.open();

        juce::StringArray faults;
        // Every state of every toggle, and of the tooltips switch, as the paint writes them.
        for (int state = 0; state < 4; ++state)
        {
            SCOPED_TRACE ("state " + juce::String (state));
            for (const auto* id : toggleParameters)
                setChoice (processor, id, state);
            processor.tooltipsEnabled = state % 2 == 0;
            for (auto* panel : std::initializer_list<juce::Component*> { &main, &main.overflowMenu, &main.miniOverflowMenu })
                panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);

            // The user's presets are named as the user chose (a row shortens a long name); the stock
            // presets' names are the product's own.
            collectFaults (main, main, faults, &main.presetsComponent.userList);
            for (auto* child : main.getChildren())
                if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (child); client != nullptr && client->getTooltip().isNotEmpty())
                    if (const auto fault = tooltipFault (main.appLookAndFeel, client->getTooltip()); fault.isNotEmpty())
                        faults.add ("tooltip '" + client->getTooltip() + "': " + fault);
        }

        // The update button's texts in the large panel, where it shares the heading's row.
        auto& download = main.overflowMenu.downloadButton;
        ASSERT_TRUE (download.isVisible());
        for (const auto& text : downloadTexts)
        {
            download.setButtonText (text);
            collectFaults (main, download, faults);
        }

        collectPitchTextFaults (main, faults);
        collectPopupFaults (main, faults);

        // The lines that the settings panels paint.
        const Dimensions d;
        const auto frameFont = SettingsPanelFrame::frameTextFont();
        const FittedText painted[] = {
            { "version", SettingsCatalogue::versionText(), frameFont, SettingsPanelFrame::versionArea (d).toFloat(),
              juce::Justification::topRight, 1, 1.0f, {} },
            { "link status", "Connected to Vantor", frameFont, SettingsPanelFrame::linkStatusArea (d).toFloat(),
              juce::Justification::topLeft, 1, 1.0f, {} },
            { "instance id", "FFFFFF", frameFont, SettingsPanelFrame::linkStatusArea (d).toFloat(), juce::Justification::topLeft, 1, 1.0f, {} },
            { "notice", SettingsCatalogue::tooltipsNotSavedText, frameFont, SettingsPanelFrame::noticeArea (d).toFloat(),
              juce::Justification::centredLeft, 1, 1.0f, {} },
            // The main panel's update notice, on its dark plate at the top centre.
            { "update notice", MainPanelTexts::updateNotice, d.smallTextFont, { 234.0f, 0.0f, 300.0f, 60.0f }, juce::Justification::centred,
              2, 1.0f, { 244.0f, -8.0f, 280.0f, 68.0f } },
        };
        for (const auto& text : painted)
            if (const auto fault = faultOf (text); fault.isNotEmpty())
                faults.add (text.where + ": " + fault);

        EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
    }
    processor.updateAvailable = false;
    processor.windowScale = storedScale;
}

TEST (EditorTextFit, BrowserMessagesTakeTwoLinesAndShortenANameNotTheReason)
{
    PreparedProcessor prepared;
    CairnV1AudioProcessorEditor editor (prepared.processor());
    const Dimensions d;
    const auto area = PresetMessages::area (d).toFloat();

    const struct { const char* name; juce::String presetName; } names[] = {
        { "short name", "Loop" },
        { "long name of words", juce::String::repeatedString ("My favourite ambient loop ", 8).trim() },
        { "long name without spaces", juce::String::repeatedString ("x", 200) },
        { "long CJK name", juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xe9\x9f\xb3")), 90) },
    };
    for (const auto& message : PresetMessages::all)
    {
        const auto reason = message.fromLastOccurrenceOf ("{name}", false, false);
        for (const auto& n : names)
        {
            SCOPED_TRACE (message + " / " + n.name);
            const auto text = PresetMessages::compose (message, n.presetName);
            const auto layout = PresetMessages::layOut (text, d);

            EXPECT_LE (layout.getNumLines(), 2) << layout.getLines().joinIntoString ("|");
            EXPECT_LE (layout.getHeight(), area.getHeight());
            EXPECT_LE (layout.getBounds().getWidth(), area.getWidth());
            EXPECT_TRUE (text.endsWith (reason)) << text;
            if (message.contains ("{name}"))
            {
                const auto shown = text.upToLastOccurrenceOf (reason, false, false);
                const auto wholeFits = PresetMessages::layOut (message.replace ("{name}", n.presetName), d).getNumLines() <= 2;
                EXPECT_EQ (shown.contains (n.presetName), wholeFits) << text;
                if (! wholeFits)
                    EXPECT_TRUE (shown.contains ("...")) << text;
            }
        }
    }
}
