/*
 * Sets up and paints what the settings panels share, working on components, images and a page
 * index that the caller owns and passes in. setUp wires the frame, while EntryParts::entry builds
 * a catalogue row through label, help, toggle and knob, each of which adds its part to the chosen
 * page. An arrow click only calls the caller's setPage; showPage is where currentPage, the pages'
 * visibility and the arrows' states change together. Painting holds no state of its own: the areas
 * are worked out from Dimensions on each call.
 */
#include "SettingsPanelFrame.h"

#include "processor/PluginProcessor.h"

#include "BinaryData.h"
#include "SettingsCatalogue.h"
#include "editor/StandardButton.h"
#include "editor/StandardImageButton.h"
#include "editor/StandardKnob.h"

#include <cmath>

namespace SettingsPanelFrame
{
namespace
{
// One image serves the normal, hover and pressed states at opacities 1.0, 0.9 and 0.8. The fully
// transparent overlay leaves it untinted, and the last 0.0f is the hit-test threshold, so
// transparent pixels of the arrow count as hits too.
void setUpArrow (StandardImageButton& button, const juce::Image& image)
{
    const auto clear = juce::Colours::white.withAlpha (0.0f);
    button.setImages (false, true, true, image, 1.0f, clear, image, 0.9f, clear, image, 0.8f, clear, 0.0f);
}
} // namespace

// Needs at least one page, since pages[0] is used unconditionally. The callbacks keep references
// to the panel and to currentPage, so both must outlive the buttons' use; parts itself is not
// captured and may be a temporary.
void setUp (const Parts& parts, std::function<void (int)> setPage, std::function<void()> openPresets)
{
    parts.previousArrowImage = juce::ImageCache::getFromMemory (BinaryData::previous_arrow_png, BinaryData::previous_arrow_pngSize);
    parts.nextArrowImage = juce::ImageCache::getFromMemory (BinaryData::next_arrow_png, BinaryData::next_arrow_pngSize);

    parts.heading.setText (SettingsCatalogue::headingText, juce::dontSendNotification);
    parts.heading.setJustificationType (juce::Justification::left);
    parts.heading.setColour (juce::Label::textColourId, parts.palette.gold);
    parts.panel.addAndMakeVisible (parts.heading);

    auto& currentPage = parts.currentPage;
    const auto lastPage = parts.numPages - 1;
    setUpArrow (parts.nextPageButton, parts.nextArrowImage);
    // lastPage is fixed at set-up, but currentPage is read at the click. With three pages lastPage
    // is 2: a click on page 1 asks for page 2, and a click on page 2 does nothing.
    parts.nextPageButton.onClick = [&currentPage, lastPage, setPage] { if (currentPage != lastPage) setPage (currentPage + 1); };
    parts.panel.addAndMakeVisible (parts.nextPageButton);
    setUpArrow (parts.previousPageButton, parts.previousArrowImage);
    // Matches a panel that starts on page 0. currentPage is not written here, so the caller must
    // already have it at 0.
    parts.previousPageButton.setEnabled (false);
    parts.previousPageButton.isInteractive = false;
    parts.previousPageButton.onClick = [&currentPage, setPage] { if (currentPage != 0) setPage (currentPage - 1); };
    parts.panel.addAndMakeVisible (parts.previousPageButton);

    // addChildComponent leaves visibility as it is, and components start out hidden, so page 0
    // alone shows.
    parts.pages[0].setVisible (true);
    for (int page = 0; page < parts.numPages; ++page)
        parts.panel.addChildComponent (parts.pages[page]);

    auto& panel = parts.panel;
    // The button does not own this look, which must be detached before the look is destroyed.
    parts.presetsButton.setLookAndFeel (&parts.presetsLook);
    parts.presetsButton.setButtonText (SettingsCatalogue::presetsText);
    parts.presetsButton.setColour (juce::TextButton::buttonColourId, parts.palette.darkTeal);
    parts.presetsButton.setColour (juce::TextButton::textColourOffId, parts.palette.cream);
    parts.presetsButton.onClick = [&panel, openPresets = std::move (openPresets)]
    {
        panel.setVisible (false);
        openPresets();
    };
    parts.pages[0].addAndMakeVisible (parts.presetsButton);
}

// The range test comes before currentPage is written, so a rejected page leaves the old index and
// the visible page in agreement. Hiding all pages first means the result does not depend on which
// one was showing.
void showPage (const Parts& parts, int page)
{
    if (page < 0 || page >= parts.numPages)
        return;
    parts.currentPage = page;
    for (int each = 0; each < parts.numPages; ++each)
        parts.pages[each].setVisible (false);
    parts.pages[page].setVisible (true);
    // Raises the page above its siblings in the panel and asks for keyboard focus.
    parts.pages[page].toFront (true);

    // With three pages, page 0 enables only the next arrow, page 1 both, and page 2 only the
    // previous one. A single page enables neither.
    parts.previousPageButton.setEnabled (page != 0);
    parts.nextPageButton.setEnabled (page != parts.numPages - 1);
    parts.previousPageButton.isInteractive = parts.previousPageButton.isEnabled();
    parts.nextPageButton.isInteractive = parts.nextPageButton.isEnabled();
}

void EntryParts::label (juce::Label& label, const juce::String& text, juce::Component& page) const
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, palette.cream);
    page.addAndMakeVisible (label);
}

void EntryParts::help (juce::Label& label, const juce::String& text, juce::Component& page) const
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::topLeft);
    label.setColour (juce::Label::textColourId, palette.cream);
    // The framework insets label text and re-wraps a line that would not fit in the inset.
    label.setBorderSize ({});
    page.addAndMakeVisible (label);
}

// An empty action is allowed: the button then does nothing of its own on a click.
void EntryParts::toggle (StandardButton& toggle, const juce::String& text, std::function<void()> action, juce::Component& page) const
{
    if (toggleLook != nullptr)
        toggle.setLookAndFeel (toggleLook);
    toggle.setButtonText (text);
    toggle.onClick = std::move (action);
    page.addAndMakeVisible (toggle);
}

// The returned attachment ties the knob to its parameter only while it lives, so the caller must
// keep it, and it must be destroyed before the knob. SettingsEntryWidgets gets that order by
// declaring each attachment after its knob.
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    EntryParts::knob (StandardKnob& knob, juce::LookAndFeel& look, const juce::String& parameterId, juce::Component& page) const
{
    auto attachment = SettingsCatalogue::setUpSlider (knob, look, state, parameterId, popupParent);
    page.addAndMakeVisible (knob);
    return attachment;
}

juce::LookAndFeel& KnobLooks::operator[] (SettingsCatalogue::KnobLook look) const
{
    switch (look)
    {
        case SettingsCatalogue::KnobLook::percentage: return percentage;
        case SettingsCatalogue::KnobLook::frequency: return frequency;
        case SettingsCatalogue::KnobLook::seconds: break;
    }
    // Outside the switch, so that a value matching no case still gets a look.
    return seconds;
}

// Only help and unitsLabel are tested for null. The label is needed for every row, the toggle for
// every row that is not a plain knob, and a knob together with its attachment slot for knob rows;
// the fade pair needs both knobs, both slots and the toggle.
void EntryParts::entry (const SettingsCatalogue::EntryRow& row, const EntryWidgets& parts, SettingsCatalogue::Wording wording,
                        juce::Component* pages, const KnobLooks& looks, CairnV1AudioProcessor& processor,
                        std::function<void()> ownToggleAction) const
{
    using namespace SettingsCatalogue;
    const auto large = wording == Wording::large;
    auto& page = pages[(large ? row.large : row.compact).page];
    const auto words = texts (row.entry, wording);

    label (*parts.label, words.label, page);

    const auto addHelp = [&]
    {
        if (parts.help != nullptr)
            help (*parts.help, words.help, page);
    };
    const auto addToggle = [&]
    {
        auto action = toggleAction (row.entry, processor);
        toggle (*parts.toggle, firstToggleText (row.entry, wording), action ? std::move (action) : ownToggleAction, page);
    };

    if (row.control == Control::fadePair)
    {
        *parts.attachment = knob (*parts.knob, looks.seconds, ParameterIds::fadeTimeSeconds, page);
        // Has to follow knob(), which makes the knob visible. The percentage knob is thus the one
        // showing at first, while both stay attached to their parameters.
        parts.knob->setVisible (false);
        *parts.percentageAttachment = knob (*parts.percentageKnob, looks.percentage, ParameterIds::fadeTimePercentage, page);
        if (parts.unitsLabel != nullptr)
            label (*parts.unitsLabel, timeUnitsLabel, page);
        // The fade pair takes the help text before the toggle in either wording, because it
        // returns before the order is chosen below.
        addHelp();
        addToggle();
        // The units toggle keeps the off look for good: only its text follows the mode.
        applyLook (*parts.toggle, false, palette);
        return;
    }

    const auto addControl = [&]
    {
        if (row.control == Control::knob)
            *parts.attachment = knob (*parts.knob, looks[row.look], row.parameterId, page);
        else
            addToggle();
    };
    // The order of adding is also the stacking order: where the two overlap, the part added last
    // lies in front and gets the mouse first.
    if (large)
    {
        addControl();
        addHelp();
    }
    else
    {
        addHelp();
        addControl();
    }
}

// Only x counts, and it must be in the panel's coordinates. With width 800 and panelX 300 the edge
// is 500: 499.4 rounds to 499 and closes, 499.6 rounds to 500 and does not.
bool pressClosesPanel (const juce::MouseEvent& event, const Dimensions& d)
{
    return std::nearbyint (event.position.x) < (float) (d.width - d.panelX);
}

juce::Font frameTextFont()
{
    return juce::Font (16.0f);
}

// The two top lines are as high as their font, so no glyph reaches below its area.
juce::Rectangle<int> versionArea (const Dimensions& d)
{
    return { d.width - 80, 4, 76, 16 };
}

juce::Rectangle<int> linkStatusArea (const Dimensions& d)
{
    return { d.panelX + 4, 4, 200, 16 };
}

juce::Rectangle<int> noticeArea (const Dimensions& d)
{
    return { d.panelWidth + d.panelPadding, 500, d.panelContentWidth, 20 };
}

void paintFrame (juce::Graphics& g, const Dimensions& d, const ColourPalette& palette, CairnV1AudioProcessor& processor,
                 const juce::String& notice)
{
    // The uint8 cast selects the 0 to 255 alpha overload rather than the 0.0 to 1.0 one; 0x26 is
    // about 15 percent.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x26));
    g.fillRect (0, 0, d.panelWidth, d.height);
    const juce::Rectangle<int> column (d.width - d.panelX, 0, d.panelX, d.height);
    g.setColour (palette.darkTeal.withAlpha ((juce::uint8) 0xD9));
    g.fillRect (column);
    // A second coat over the teal. Teal at 85 percent under black at 50 percent leaves about 7
    // percent of what lies behind the column, so the text drawn next stands on a nearly even
    // ground.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.fillRect (column);

    g.setColour (palette.cream.withAlpha ((juce::uint8) 0x80));
    g.setFont (frameTextFont());
    g.drawText (SettingsCatalogue::versionText(), versionArea (d), juce::Justification::topRight, true);
    g.drawText (SettingsCatalogue::linkStatusLine (processor), linkStatusArea (d), juce::Justification::topLeft, true);
    if (notice.isNotEmpty())
        g.drawText (notice, noticeArea (d), juce::Justification::centredLeft, true);
}
} // namespace SettingsPanelFrame
