/*
 * Builds a settings panel from the rows of Catalogue::entries. The constructor ties each row to
 * the widgets that widgetsFor gives for it, and resized walks the same rows to place them, so a
 * new row needs its widgets there and its compact position in the table. Heading, paging,
 * background and closing go through SettingsPanelFrame, which is also used for the page change in
 * setPage.
 */
#include "MiniOverflowMenu.h"

#include "PresetsComponent.h"
#include "SettingsCatalogue.h"
#include "SettingsPanelFrame.h"
#include "processor/PluginProcessor.h"

namespace Catalogue = SettingsCatalogue;

namespace
{
// Shared by the constructor and by the refresh in paint, so a toggle keeps the same style of text
// after its first update.
constexpr auto wording = Catalogue::Wording::compact;
}

MiniOverflowMenu::MiniOverflowMenu (CairnV1AudioProcessor& owner, juce::AudioProcessorValueTreeState& state, PresetsComponent& presets)
    : processor (owner), parameterState (state), presetsComponent (presets)
{
    SettingsPanelFrame::setUp (frameParts(), [this] (int page) { setPage (page); }, [this] { presetsComponent.open(); });
    const SettingsPanelFrame::EntryParts add { palette, &toggleLook, state, *this };

    for (auto* look : { &secondsLook.contentTextHeight, &percentageLook.contentTextHeight, &frequencyLook.contentTextHeight })
        *look = (float) dimensions.textHeight;

    const SettingsPanelFrame::KnobLooks looks { secondsLook, percentageLook, frequencyLook };
    const auto switchTooltips = [this]
    {
        // A failed save leaves a notice and a later success clears it. The text is only drawn by
        // paint, hence the repaint.
        notice = Catalogue::switchTooltips (processor, fileManager) ? juce::String() : Catalogue::tooltipsNotSavedText;
        repaint();
    };
    for (const auto& row : Catalogue::entries)
        add.entry (row, widgetsFor (row.entry), wording, pages.data(), looks, processor, switchTooltips);
    Catalogue::refreshTooltipToggle (processor, tooltipsToggle);
}

MiniOverflowMenu::~MiniOverflowMenu()
{
    // JUCE expects no component to be using a look-and-feel when that is destroyed, so the widgets
    // let go of theirs here, before any member is destroyed.
    presetsButton.setLookAndFeel (nullptr);
    detachLooks();
}

SettingsPanelFrame::Parts MiniOverflowMenu::frameParts()
{
    return { *this, headingLabel, previousPageButton, nextPageButton, previousArrowImage, nextArrowImage,
             pages.data(), numPages, currentPage, presetsButton, menuButtonLook, palette };
}

void MiniOverflowMenu::setPage (int page)
{
    SettingsPanelFrame::showPage (frameParts(), page);
}

void MiniOverflowMenu::mouseDown (const juce::MouseEvent& event)
{
    // The panel is only hidden, so its page and widgets are kept for the next time it is shown.
    if (SettingsPanelFrame::pressClosesPanel (event, dimensions))
        setVisible (false);
}

void MiniOverflowMenu::paint (juce::Graphics& g)
{
    SettingsPanelFrame::paintFrame (g, dimensions, palette, processor, notice);

    // Runs on each paint, so a setting changed elsewhere reaches the toggles with the next
    // repaint.
    Catalogue::refreshToggles (processor,
                               { &tempoSyncToggle, &macroModeToggle, &transportToggle, &liveModeToggle, &fadeTimeModeToggle,
                                 &quantizationToggle, &tooltipsToggle, &fadeSecondsKnob, &fadePercentageKnob },
                               wording);
}

void MiniOverflowMenu::resized()
{
    const auto& d = dimensions;
    const auto u = d.panelPadding;
    const auto w = d.panelContentWidth;
    // The content column starts one panel width plus the padding from the left edge.
    const auto x0 = d.panelWidth + d.panelPadding;

    headingLabel.setFont (juce::Font ((float) d.titleHeight));
    headingLabel.setBounds (x0, u, w, d.titleHeight);
    // The pages lie on top of each other in one rectangle, and the entries' positions below count
    // from its top left corner. With a padding of 20 the top is 20 + 35 = 55.
    for (auto& page : pages)
        page.setBounds (x0, u + (int) (1.75 * u), w, (int) (0.75 * d.height));
    // Centres the page buttons in the bottom bar: with a height of 600, a bar of 60 and buttons of
    // 30, they start at 540 + 15 = 555.
    const auto arrowY = d.height - d.bottomBarHeight + (d.bottomBarHeight - d.pageButtonHeight) / 2;
    previousPageButton.setBounds (x0, arrowY, w / 2, d.pageButtonHeight);
    nextPageButton.setBounds (x0 + w / 2, arrowY, w / 2, d.pageButtonHeight);

    presetsButton.setBounds (0, 0, w, d.headingHeight);

    // One unit under textHeight: the widest help lines (322 units at 24) then fit the column's width
    // in the lines they are written in.
    const juce::Font helpFont ((float) d.textHeight - 1.0f);

    // Each entry down its page: the label, the help text under it, the control under that.
    for (const auto& row : Catalogue::entries)
    {
        const auto parts = widgetsFor (row.entry);
        const auto y = row.compact.y;
        parts.label->setFont (juce::Font ((float) d.headingHeight));
        parts.label->setBounds (0, y, w, u);
        if (parts.help != nullptr)
        {
            parts.help->setFont (helpFont);
            parts.help->setBounds (0, y + u + 8, w, row.compact.helpHeight);
        }

        // The help height is added even when there is no help label. With y 100, u 20 and a help
        // height of 48, the label covers 100 to 120, the help 128 to 176 and the control 176 to
        // 216.
        const auto controlY = y + u + 8 + row.compact.helpHeight;
        // Any entry other than the pair has one control across the full width: its knob, or its
        // toggle when there is no knob. widgetsFor must supply one of them, as the toggle is then
        // used without a check.
        if (row.control == Catalogue::Control::fadePair)
        {
            // The two fade knobs share the left half; the units toggle takes the right.
            parts.knob->setBounds (0, controlY, w / 2 - 2, 2 * u);
            // Both knobs get the same bounds. The 2s leave a gap of four units in the middle: at a
            // width of 200 the knobs end at 98 and the toggle starts at 102.
            parts.percentageKnob->setBounds (0, controlY, w / 2 - 2, 2 * u);
            parts.toggle->setBounds (w / 2 + 2, controlY, w / 2 - 2, 2 * u);
        }
        else
        {
            (parts.knob != nullptr ? static_cast<juce::Component&> (*parts.knob) : *parts.toggle).setBounds (0, controlY, w, 2 * u);
        }
    }
}
