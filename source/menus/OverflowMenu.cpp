/*
 * Fills the panel from the rows of the settings catalogue: the constructor hands each row's
 * widgets to the shared frame code, and resized() walks the same rows to place them. Values come
 * back by polling, since paint() reads the toggles and the download's state from the processor, so
 * what the panel shows is as old as its last repaint. The update button appears once the processor
 * reports an update, and its label and click action follow the download status. Closing the panel
 * only hides it, so its page and its button keep their state.
 */
#include "OverflowMenu.h"

#include "PresetsComponent.h"
#include "SettingsCatalogue.h"
#include "SettingsPanelFrame.h"
#include "processor/DesktopServices.h"
#include "processor/PluginProcessor.h"

namespace Catalogue = SettingsCatalogue;

namespace
{
constexpr auto wording = Catalogue::Wording::large;
} // namespace

OverflowMenu::OverflowMenu (CairnV1AudioProcessor& owner, juce::AudioProcessorValueTreeState& state, PresetsComponent& presets)
    : processor (owner), parameterState (state), presetsComponent (presets)
{
    // The callbacks hold this, and presetsComponent is touched only when the button is pressed, by
    // which time the browser has been built.
    SettingsPanelFrame::setUp (frameParts(), [this] (int page) { setPage (page); }, [this] { presetsComponent.open(); });
    const SettingsPanelFrame::EntryParts add { palette, nullptr, state, *this };

    const SettingsPanelFrame::KnobLooks looks { secondsLook, percentageLook, frequencyLook };
    // Shared by the rows below. A successful switch also empties the notice, so a failure message
    // from an earlier try does not stay on screen; the repaint is needed because paint() draws the
    // notice.
    const auto switchTooltips = [this]
    {
        notice = Catalogue::switchTooltips (processor, fileManager) ? juce::String() : Catalogue::tooltipsNotSavedText;
        repaint();
    };
    for (const auto& row : Catalogue::entries)
        add.entry (row, widgetsFor (row.entry), wording, pages.data(), looks, processor, switchTooltips);
    updateTooltipButtonState();

    manualLink.setButtonText ("Manual");
    manualLink.onClick = [] { DesktopServices::openAddress (Catalogue::manualAddress()); };
    manualLink.setJustificationType (juce::Justification::centred);
    manualLink.setColour (juce::HyperlinkButton::textColourId, palette.gold);
    manualLink.setTooltip ({});
    manualLink.setWantsKeyboardFocus (false); // as the panel's other buttons: the panel keeps the focus
    // The link is a child of the third page, so it shows and hides with that page, and its bounds
    // in resized() count from the page's corner.
    pages[2].addAndMakeVisible (manualLink);

    downloadButton.setLookAndFeel (&menuButtonLook);
    downloadButton.setButtonText ("Download update");
    downloadButton.onClick = [this] { startDownload(); };
    // Added hidden; paint() shows it when an update is available.
    addChildComponent (downloadButton);

    // Escape reaches the panel through the keyboard focus, which the owner's toFront (true) gives it.
    setWantsKeyboardFocus (true);
}

// JUCE expects a look to outlive the components that use it. menuButtonLook is declared after the
// two buttons and so is destroyed before them. The setting widgets live in a base class, which
// outlives every look declared here, so they too must be released before this body ends.
OverflowMenu::~OverflowMenu()
{
    for (auto* styled : std::initializer_list<juce::Component*> { &presetsButton, &downloadButton })
        styled->setLookAndFeel (nullptr);
    detachLooks();
}

// Disabled at once, so a second press cannot start another download before the next paint reads
// the busy state. The callback may come after the panel is gone, hence the SafePointer.
void OverflowMenu::startDownload()
{
    downloadButton.setEnabled (false);
    juce::Component::SafePointer<OverflowMenu> self (this);
    // A dismissed chooser leaves no download behind, so the button may be pressed again. A refused
    // start (another window's download runs) leaves the button to the next paint.
    processor.startDownloadingUpdate ([self]
    {
        if (self != nullptr)
            self->downloadButton.setEnabled (true);
    });
}

void OverflowMenu::openDownloadFolder()
{
    // juce::File must not be built from a relative path. Such a path becomes an empty File
    // instead, which is no directory, so the press does nothing.
    const auto folder = juce::File::isAbsolutePath (processor.downloadFolder) ? juce::File (processor.downloadFolder) : juce::File();
    if (folder.isDirectory())
        DesktopServices::openWithDefaultHandler (folder);
}

// Hides the base class function of the same name. The constructor and resized() must both ask
// through this one, or the units label would be missing from the parts they work on.
SettingsPanelFrame::EntryWidgets OverflowMenu::widgetsFor (SettingsCatalogue::Entry entry)
{
    auto parts = SettingsEntryWidgets::widgetsFor (entry);
    if (entry == SettingsCatalogue::Entry::fadeTimeMode)
        parts.unitsLabel = &timeUnitsLabel;
    return parts;
}

// Built anew for each call and filled by position, so the order here must follow the order Parts
// declares.
SettingsPanelFrame::Parts OverflowMenu::frameParts()
{
    return { *this, headingLabel, previousPageButton, nextPageButton, previousArrowImage, nextArrowImage,
             pages.data(), (int) pages.size(), currentPage, presetsButton, menuButtonLook, palette };
}

void OverflowMenu::setPage (int page)
{
    SettingsPanelFrame::showPage (frameParts(), page);
}

void OverflowMenu::updateTooltipButtonState()
{
    Catalogue::refreshTooltipToggle (processor, tooltipsToggle);
}

void OverflowMenu::mouseDown (const juce::MouseEvent& event)
{
    if (SettingsPanelFrame::pressClosesPanel (event, dimensions))
        setVisible (false);
}

// Only a plain Escape closes the panel. With a modifier held, as in Shift+Escape, the key is
// reported as unused and JUCE offers it to the parent.
bool OverflowMenu::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown()))
    {
        setVisible (false);
        return true;
    }
    return false;
}

void OverflowMenu::paint (juce::Graphics& g)
{
    SettingsPanelFrame::paintFrame (g, dimensions, palette, processor, notice);

    Catalogue::refreshToggles (processor,
                               { &tempoSyncToggle, &macroModeToggle, &transportToggle, &liveModeToggle, &fadeTimeModeToggle,
                                 &quantizationToggle, nullptr, &fadeSecondsKnob, &fadePercentageKnob },
                               wording);
    updateTooltipButtonState();

    // Counts paints, not time. The value before the decrement is tested, so starting from 6 the
    // paints see 6, 5, 4, 3, 2 and 1, and the sixth one moves the dots on and sets the count back
    // to 12 / 2 = 6.
    const auto countdown = downloadAnimationCountdown--;
    if (countdown <= 1)
    {
        if (processor.downloadStatus.load() == 1)
        {
            // The label itself holds the animation's step. Text that is not one of the first two
            // steps, such as "Download update" or "Failed! Retry?", becomes "Downloading.", which
            // also restarts the dots after a retry.
            const auto text = downloadButton.getButtonText();
            downloadButton.setButtonText (text == "Downloading." ? "Downloading.." : text == "Downloading.." ? "Downloading..." : "Downloading.");
        }
        downloadAnimationCountdown = downloadAnimationPeriod / 2;
    }

    // The visibility test makes this run once, not on every paint. The layout is redone because
    // the heading gets only half the width while the button is shown.
    if (! downloadButton.isVisible() && processor.updateAvailable.load())
    {
        downloadButton.setVisible (true);
        headingLabel.setText ("Controls", juce::dontSendNotification);
        resized();
    }

    // The label also records which state has been handled, so the text and the click action are
    // replaced once per change. A text edited here must be edited in both the test and the setter,
    // or the branch runs on every paint.
    const auto status = processor.downloadStatus.load();
    if (status == 3 && downloadButton.getButtonText() != "Failed! Retry?")
    {
        downloadButton.setButtonText ("Failed! Retry?");
        downloadButton.onClick = [this] { startDownload(); };
    }
    else if (status == 2 && downloadButton.getButtonText() != "Done! Open folder")
    {
        downloadButton.setButtonText ("Done! Open folder");
        downloadButton.onClick = [this] { openDownloadFolder(); };
    }

    // Taken from the processor, so every window (one opened during a download too) agrees: the
    // button is usable exactly when no download is queued or runs and no folder chooser is open.
    downloadButton.setEnabled (! processor.isDownloadBusy());
}

void OverflowMenu::resized()
{
    const auto& d = dimensions;
    const auto u = d.panelPadding;
    const auto w = d.panelContentWidth;
    // The heading, the pages and the arrows are placed in panel coordinates from x0 on. What sits
    // on a page is placed from 0, since the page already carries that offset.
    const auto x0 = d.panelWidth + u;

    headingLabel.setFont (juce::Font ((float) d.headingHeight));
    headingLabel.setBounds (x0, u, downloadButton.isVisible() ? w / 2 : w, d.headingHeight);
    downloadButton.setBounds (x0 + (int) (0.35 * w), u - 4, (int) (0.65 * w), d.headingHeight);
    for (auto& page : pages)
        page.setBounds (x0, u + (int) (1.5 * u), w, (int) (0.75 * d.height));
    // Centres the arrows in the bottom bar: half of the height they leave free goes above them.
    const auto arrowY = d.height - d.bottomBarHeight + (d.bottomBarHeight - d.pageButtonHeight) / 2;
    previousPageButton.setBounds (x0, arrowY, w / 2, d.pageButtonHeight);
    nextPageButton.setBounds (x0 + w / 2, arrowY, w / 2, d.pageButtonHeight);

    presetsButton.setBounds (0, 0, w, d.headingHeight);

    // Two units under textHeight, so the longest labels ("Macro-looper mode", 163 units at 24) keep
    // their width in the half column beside the toggles.
    const juce::Font labelFont ((float) d.textHeight - 2.0f);

    // Each entry: the label with its control beside it, the help text under them.
    for (const auto& row : Catalogue::entries)
    {
        // The label is used without a null test, so each catalogue row must come with one; the
        // other parts may be null and are skipped.
        const auto parts = widgetsFor (row.entry);
        const auto y = row.large.y;
        parts.label->setFont (labelFont);
        parts.label->setBounds (0, y, w / 2, u);

        // The fade pair: the knobs beside the label, then the units toggle on a row of its own.
        const auto controlY = row.control == Catalogue::Control::fadePair ? y + u + 8 : y;
        if (parts.unitsLabel != nullptr)
        {
            parts.unitsLabel->setFont (labelFont);
            parts.unitsLabel->setBounds (0, controlY, w / 2, u);
        }
        for (auto* knob : { parts.knob, parts.percentageKnob })
            if (knob != nullptr)
                knob->setBounds (w / 2, y, w / 2, u);
        // Both forms end at the column's right edge; the narrow one starts 8 further in and is 8
        // narrower.
        if (parts.toggle != nullptr)
            parts.toggle->setBounds (row.wideToggle ? juce::Rectangle<int> (w / 2, controlY, w / 2, u)
                                                    : juce::Rectangle<int> (w / 2 + 8, controlY, w / 2 - 8, u));
        // Measured from the control's row, so the help moves down with it: it starts at y + u + 8
        // for a plain entry and at y + 2u + 16 for the fade pair.
        if (parts.help != nullptr)
        {
            parts.help->setFont (juce::Font ((float) d.smallTextHeight));
            parts.help->setBounds (0, controlY + u + 8, w, row.large.helpHeight);
        }
    }
    manualLink.setBounds (0, 264, w, d.headingHeight);
    manualLink.setFont (d.subheadingFont, false, juce::Justification::horizontallyCentred);
}
