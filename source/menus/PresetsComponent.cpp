/*
 * Lists the user and stock presets and lets the user load, save and import them. open() rebuilds
 * both lists and drops the selection. A click on a row marks it and leads to select(), which reads
 * the preset and keeps its name, XML and refusal reason; load() checks these before the processor
 * gets them. Create mode replaces the lists with a name field until save() succeeds or Cancel is
 * pressed. A refused load or save leaves its reason in message, which paint() draws.
 */
#include "PresetsComponent.h"

#include "PresetMessages.h"
#include "processor/DesktopServices.h"
#include "processor/PluginProcessor.h"

//==============================================================================
PresetsComponent::IgnoreDragButton::IgnoreDragButton()
{
    // Transparent is the mark of an unselected row, which the row look relies on.
    setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
}

PresetsComponent::IgnoreDragButton::~IgnoreDragButton() = default;

void PresetsComponent::IgnoreDragButton::mouseEnter (const juce::MouseEvent& event)
{
    StandardButton::mouseEnter (event);
}

void PresetsComponent::IgnoreDragButton::mouseExit (const juce::MouseEvent& event)
{
    StandardButton::mouseExit (event);
}

// The base class turns a release into a click, so a release that ends a drag is kept from it and
// does not choose the row.
void PresetsComponent::IgnoreDragButton::mouseUp (const juce::MouseEvent& event)
{
    if (! isDragged)
        StandardButton::mouseUp (event);
}

//==============================================================================
PresetsComponent::PresetListComponent::PresetListComponent (std::function<void (Presets::Preset)> chosen)
    : onPresetChosen (std::move (chosen))
{
}

PresetsComponent::PresetListComponent::~PresetListComponent()
{
    clear();
}

// The look is taken off and the row removed from its parent before rows.clear() deletes it. As the
// rows own their onClick, this must not be reached from inside a chosen callback, or the running
// function would be destroyed.
void PresetsComponent::PresetListComponent::clear()
{
    for (auto* row : rows)
    {
        row->setLookAndFeel (nullptr);
        removeChildComponent (row);
    }
    rows.clear();
}

void PresetsComponent::PresetListComponent::unselectAll()
{
    for (auto* row : rows)
        row->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
}

void PresetsComponent::PresetListComponent::setPresets (const juce::Array<Presets::Preset>& presets)
{
    clear();
    for (const auto& preset : presets)
    {
        auto* row = rows.add (new IgnoreDragButton());
        row->setLookAndFeel (&presetLook);
        row->setButtonText (preset.name);
        addAndMakeVisible (row);
        // Each row holds its own copy of the preset, so it does not depend on the array passed in.
        // The others are unmarked first, which leaves at most one marked row in this list.
        row->onClick = [this, row, preset]
        {
            unselectAll();
            row->setColour (juce::TextButton::buttonColourId, selectedRowColour());
            if (onPresetChosen)
                onPresetChosen (preset);
        };
    }
    // Called by hand, because new rows do not change the component's size and JUCE would not lay
    // them out.
    resized();
}

void PresetsComponent::PresetListComponent::resized()
{
    const auto rowHeight = 2 * dimensions.smallTextHeight;
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowHeight * i, getWidth(), rowHeight);
    // The height the rows need, with a margin under the last one. It is only recorded here;
    // PresetsComponent::resized() applies it, so that has to run after the rows change.
    contentHeight = rowHeight * rows.size() + dimensions.margin;
}

//==============================================================================
juce::Colour PresetsComponent::selectedRowColour()
{
    // Alpha comes first: 0xBF is 191 of 255, about three quarters opaque. It must not be 0, as the
    // row look would then draw the row as unselected.
    return juce::Colour (0xBF3D4D4B);
}

PresetsComponent::PresetsComponent (CairnV1AudioProcessor& owner)
    : processor (owner),
      userList ([this] (Presets::Preset p) { select (userList, std::move (p)); }),
      stockList ([this] (Presets::Preset p) { select (stockList, std::move (p)); })
{
    headingLabel.setText ("Presets", juce::dontSendNotification);
    headingLabel.setMinimumHorizontalScale (1.0f);
    headingLabel.setJustificationType (juce::Justification::centredLeft);
    headingLabel.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (headingLabel);

    userTab.setLookAndFeel (&userTabLook);
    userTab.setButtonText ("User");
    userTab.onClick = [this] { showTab (true); };
    addAndMakeVisible (userTab);
    stockTab.setLookAndFeel (&stockTabLook);
    stockTab.setButtonText ("Stock");
    stockTab.onClick = [this] { showTab (false); };
    addAndMakeVisible (stockTab);

    for (auto* viewport : { &userViewport, &stockViewport })
    {
        // The false leaves ownership with the browser: the lists are members, and the viewport
        // must not delete them.
        viewport->setViewedComponent (viewport == &userViewport ? &userList : &stockList, false);
        viewport->setScrollBarsShown (true, false, true, false);
        // resized() makes the lists 6 narrower than the viewport to leave room for this bar.
        viewport->setScrollBarThickness (6);
        // Dragging scrolls only for input that cannot hover, such as touch; a mouse uses the wheel
        // or the bar.
        viewport->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
        // A click on a row leaves the focus with the browser, which passes on every key but Escape.
        viewport->setWantsKeyboardFocus (false);
        // Both start hidden; showTab() shows one of them.
        addChildComponent (viewport);
    }

    const auto setUpAction = [this] (StandardButton& button, const juce::String& text, std::function<void()> action, bool visible)
    {
        button.setLookAndFeel (&menuButtonLook);
        button.setButtonText (text);
        button.setColour (juce::TextButton::buttonColourId, palette.darkTeal);
        button.setColour (juce::TextButton::textColourOffId, palette.cream);
        button.onClick = std::move (action);
        // Added hidden first, so a button that starts invisible is not shown even briefly.
        addChildComponent (button);
        button.setVisible (visible);
    };
    setUpAction (loadButton, "Load preset", [this] { load (false); }, false);
    setUpAction (loadEraseButton, "Load preset and erase loops", [this] { load (true); }, false);
    setUpAction (createButton, "Create new preset", [this] { enterCreateMode(); }, true);
    setUpAction (saveButton, "Save preset", [this] { save(); }, false);
    setUpAction (cancelButton, "Cancel", [this] { message.clear(); showStandardPresetElements(); }, false);

    // Escape reaches the browser through the keyboard focus, which open() takes.
    setWantsKeyboardFocus (true);

    nameEditor.setMultiLine (false);
    nameEditor.setTextToShowWhenEmpty ("Your preset name...", palette.cream.withAlpha ((juce::uint8) 0xBF));
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, palette.darkTeal);
    nameEditor.setColour (juce::TextEditor::textColourId, palette.cream);
    nameEditor.setColour (juce::TextEditor::outlineColourId, palette.gold);
    // The field would keep Escape and Return to itself; passed on, Escape reaches the browser and
    // closes it while the user types, as it does everywhere else in the browser.
    nameEditor.setEscapeAndReturnKeysConsumed (false);
    addChildComponent (nameEditor);

    setUpAction (openFolderButton, "Open presets folder", [this]
    {
        // Without a file manager, or while the folder does not exist, the press does nothing.
        if (auto* files = processor.presets.fileManager)
            if (const auto folder = files->getPresetsDir(); folder.isDirectory())
                DesktopServices::openWithDefaultHandler (folder);
    }, true);
    setUpAction (importButton, "Import presets", [this]
    {
        if (auto* files = processor.presets.fileManager)
        {
            // The chooser belongs to the processor's file manager and may answer after this
            // browser is gone; the presets are stored all the same.
            juce::Component::SafePointer<PresetsComponent> self (this);
            files->importPresets ([self]
            {
                // open() also makes the browser visible, so without this test a late import would
                // bring back a browser the user has closed.
                if (self != nullptr && self->isVisible())
                    self->open();
            });
        }
    }, true);
}

// The buttons must let go of their looks before either is destroyed. The rows are released by
// their list's own destructor.
PresetsComponent::~PresetsComponent()
{
    for (auto* button : { &userTab, &stockTab, &loadButton, &loadEraseButton, &createButton, &saveButton, &cancelButton,
                          &openFolderButton, &importButton })
        button->setLookAndFeel (nullptr);
}

// The tab looks hold a plain number that the buttons do not watch, so both need a repaint. The
// load buttons are settled last, since the answer depends on userTabShown.
void PresetsComponent::showTab (bool user)
{
    userTabShown = user;
    userViewport.setVisible (user);
    stockViewport.setVisible (! user);
    userTabLook.tabState = user ? 1 : 2;
    stockTabLook.tabState = user ? 2 : 1;
    userTab.repaint();
    stockTab.repaint();
    offerLoadForShownSelection();
}

// A selection stays marked in its own list when the other tab is shown, but only a preset the user
// sees marked is offered for loading: the other tab's would load a preset that cannot be seen.
bool PresetsComponent::selectionIsShown() const
{
    // The list is compared by address. After a choice under User, switching to Stock makes this
    // false, and switching back makes it true again.
    return selectedName.has_value() && selectedXml.has_value() && selectedFrom == (userTabShown ? &userList : &stockList);
}

// The two load buttons share their places with the folder and import buttons, so the pairs must
// never be visible together.
void PresetsComponent::offerLoadForShownSelection()
{
    const auto offered = selectionIsShown();
    for (auto* button : { &loadButton, &loadEraseButton })
    {
        button->setVisible (offered);
        button->setEnabled (offered);
    }
    openFolderButton.setVisible (! offered);
    importButton.setVisible (! offered);
}

void PresetsComponent::open()
{
    // Shown anew, the browser starts without an earlier opening's message; opened again while
    // shown (after a save or an import) it keeps the message that step just gave.
    if (! isVisible())
        message.clear();

    // The rows are about to be replaced, so a kept selection would have no marked row to go with
    // it.
    selectedName.reset();
    selectedXml.reset();
    selectedRefusal.clear();
    selectedFrom = nullptr;

    stockList.setPresets (processor.presets.getStockPresets());
    const auto user = processor.presets.getUserPresets();
    userList.setPresets (user);
    // Opens on the user's presets if there are any, otherwise on the stock ones.
    showTab (! user.isEmpty()); // nothing selected: no load offered, the folder and import buttons shown

    userTab.setVisible (true);
    stockTab.setVisible (true);
    createButton.setVisible (true);
    nameEditor.setVisible (false);
    saveButton.setVisible (false);
    cancelButton.setVisible (false);

    // Needed even at an unchanged window size: the lists take their new height from the rows just
    // built.
    resized();
    setVisible (true);
    // Comes after setVisible, because a hidden component cannot take the keyboard focus that
    // Escape depends on.
    toFront (true);
}

// Leaves create mode for the User tab, even when it was entered from Stock. showTab() brings back
// the list and the bottom buttons that enterCreateMode() hid.
void PresetsComponent::showStandardPresetElements()
{
    saveButton.setVisible (false);
    cancelButton.setVisible (false);
    nameEditor.setVisible (false);
    userTab.setVisible (true);
    stockTab.setVisible (true);
    showTab (true); // the selection is kept; its load is offered if it is a user preset
    createButton.setVisible (true);
    resized();
}

// Takes the same path as a click but marks no row, since that is done by the row's own onClick.
void PresetsComponent::selectPresetForLoading (Presets::Preset preset)
{
    // Only the list shown can be clicked.
    select (userTabShown ? userList : stockList, std::move (preset));
}

void PresetsComponent::select (const PresetListComponent& list, Presets::Preset preset)
{
    // Has to come first: the XML and the refusal kept below are taken from what it returns.
    preset = Presets::withFileRead (std::move (preset));
    message.clear();
    selectedName = preset.name;
    selectedXml = preset.xml;
    selectedRefusal = preset.refusal;
    // Each list clears only its own marks, so the other one is cleared here to leave a single
    // selection across both tabs.
    selectedFrom = &list;
    (&list == &userList ? stockList : userList).unselectAll();
    offerLoadForShownSelection();
    repaint();
}

void PresetsComponent::load (bool eraseLoops)
{
    // Also guards the optionals: past this point selectedName and selectedXml both hold a value
    // and may be dereferenced.
    if (! selectionIsShown())
        return;
    // Tested before the XML, so the user reads the actual reason and not that the file is damaged.
    // After either refusal the browser stays open with its selection.
    if (selectedRefusal.isNotEmpty())
    {
        message = PresetMessages::compose (PresetMessages::refused (selectedRefusal), *selectedName);
        repaint();
        return;
    }
    // A preset the processor would not apply is never passed on: it would keep the parameters
    // but still erase the loops and take the preset's name.
    if (! processor.acceptsPresetXml (*selectedXml))
    {
        message = PresetMessages::compose (PresetMessages::damaged, *selectedName);
        repaint();
        return;
    }
    message.clear();
    processor.loadPreset (*selectedName, *selectedXml, eraseLoops);
    setVisible (false);
}

// The selection is left alone, so Cancel can offer it for loading again.
void PresetsComponent::enterCreateMode()
{
    message.clear();
    saveButton.setVisible (true);
    cancelButton.setVisible (true);
    nameEditor.clear(); // also forgets the undo history
    nameEditor.setVisible (true);
    for (auto* c : std::initializer_list<juce::Component*> { &userTab, &stockTab, &userViewport, &stockViewport, &loadButton,
                                                              &loadEraseButton, &createButton, &openFolderButton, &importButton })
        c->setVisible (false);
    resized();
}

void PresetsComponent::save()
{
    // Trimmed before the check, so "  Pad " is tested and stored as "Pad", and a name of spaces
    // counts as empty.
    const auto name = nameEditor.getText().trim();
    const auto problem = PresetName::typedNameProblem (name);
    if (problem == PresetName::Problem::empty)
        return;

    // Refused before anything is written: the name could not come back from its file as typed.
    if (const auto refusal = PresetMessages::forRefusedName (problem); refusal.isNotEmpty())
    {
        message = PresetMessages::compose (refusal);
        repaint();
        return;
    }

    auto* files = processor.presets.fileManager;
    const auto xml = processor.presets.parameterXmlProvider ? processor.presets.parameterXmlProvider() : nullptr;
    // The order matters: both null tests must pass before xml is dereferenced. After a failure the
    // field keeps the typed name for another try.
    if (files == nullptr || xml == nullptr || ! files->storePreset (name, *xml))
    {
        message = PresetMessages::compose (PresetMessages::folderNotWritten);
        repaint();
        return;
    }
    // Cleared first, because open() keeps the message while the browser is visible. open() then
    // reads the presets again, so the list includes the new one.
    message.clear();
    open();
    showStandardPresetElements();
}

void PresetsComponent::paint (juce::Graphics& g)
{
    const auto& d = dimensions;
    // The left half gets a light shade of about 15 percent black. The column gets dark teal at
    // about 85 percent and then half-strength black, so the order of the fills sets its final
    // tone.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x26));
    g.fillRect (0, 0, d.panelWidth, d.height);
    g.setColour (palette.darkTeal.withAlpha ((juce::uint8) 0xD9));
    g.fillRect (d.width - d.panelX, 0, d.panelX, d.height);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.fillRect (d.width - d.panelX, 0, d.panelX + 2, d.height + 2);

    // Drawn after the fills, or the column would cover it.
    if (message.isNotEmpty())
    {
        g.setColour (palette.gold);
        PresetMessages::draw (g, message, d);
    }
}

void PresetsComponent::mouseDown (const juce::MouseEvent& event)
{
    // The same edge at which paint() starts the column. The position is rounded first: with the
    // edge at 400, a press at 399.4 closes the browser and one at 399.6 does not.
    if (std::nearbyint (event.position.x) < (float) (dimensions.width - dimensions.panelX))
        setVisible (false);
}

void PresetsComponent::mouseDrag (const juce::MouseEvent&)
{
    for (auto* row : userList.rows)
        row->isDragged = true;
}

void PresetsComponent::mouseUp (const juce::MouseEvent&)
{
    for (auto* row : userList.rows)
        row->isDragged = false;
}

// Returning false hands other keys, and Escape with a modifier, on to the parent. Escape typed in
// the name field arrives here as well.
bool PresetsComponent::keyPressed (const juce::KeyPress& key)
{
    const auto m = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! (m.isShiftDown() || m.isCtrlDown() || m.isAltDown() || m.isCommandDown()))
    {
        setVisible (false);
        return true;
    }
    return false;
}

void PresetsComponent::resized()
{
    const auto& d = dimensions;
    const auto x0 = d.panelWidth + d.panelPadding;
    const auto w = d.panelContentWidth;
    const auto u = d.panelPadding;

    headingLabel.setFont (d.headingFont);
    headingLabel.setBounds (x0, u, w / 3, d.headingHeight);
    createButton.setBounds (x0 + w / 3, u - 4, 2 * (w / 3), 32);
    // The product is cut to a whole number before it is added: a padding of 25 would give 25 + 31
    // = 56.
    const auto t = u + (int) (1.25 * u);
    userTab.setBounds (x0, t, w / 2, d.titleHeight);
    stockTab.setBounds (x0 + w / 2, t, w / 2, d.titleHeight);
    // Top of the lowest button row, which is 32 high with half a margin under it. The row above
    // starts 48 higher, for its own height and a gap of 16.
    const auto b = d.height - d.margin / 2 - 32;
    importButton.setBounds (x0, b, w, 32);
    openFolderButton.setBounds (x0, b - 16 - 32, w, 32);
    loadEraseButton.setBounds (x0, b, w, 32);
    loadButton.setBounds (x0, b - 16 - 32, w, 32);
    const auto l = t + (int) (1.5 * u);
    // The lists end 16 above the load button, so that button has to be placed before this line.
    for (auto* viewport : { &userViewport, &stockViewport })
        viewport->setBounds (x0, l, w, loadButton.getY() - 16 - l);
    for (auto* list : { &userList, &stockList })
    {
        list->setSize (w - 6, list->contentHeight);
        list->setSize (w - 6, list->contentHeight); // rows laid out at the width, then the height they need
    }
    nameEditor.setFont (d.subheadingFont);
    // The field takes the tabs' place, with Cancel and Save at equal steps under it. Doubling the
    // rounded step keeps them even: with a padding of 25 they lie 37 and 74 below.
    nameEditor.setBounds (x0, t, w, 32);
    cancelButton.setBounds (x0, t + (int) (1.5 * u), w, 32);
    saveButton.setBounds (x0, t + 2 * (int) (1.5 * u), w, 32);
}
