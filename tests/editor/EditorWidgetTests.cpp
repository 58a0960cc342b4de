/*
 * Checks the editor's knob and button classes by calling their mouse handlers directly with
 * made-up events, so no window or real pointer is involved. The first test runs a table of
 * controls and enabled states through enter and exit, and the others look at a pressed inert
 * button and at the order of a knob's release callbacks. A control's enabled state includes that
 * of its parent, which is why the controls are placed in a parent component.
 */
#include "EditorTestSupport.h"

#include "editor/StandardButton.h"
#include "editor/StandardImageButton.h"
#include "editor/StandardKnob.h"

namespace
{
juce::MouseEvent mouseEventFor (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> position (5.0f, 5.0f);
    // Position and press position are the same, as are the two times, so the event is one click
    // without movement. The component is both the receiver and the origin, so no coordinates need
    // converting.
    return { juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &component, &component, now, position, now, 1, false };
}
} // namespace

TEST (EditorWidgets, CursorsCallbacksAndHoverFollowTheControlsState)
{
    // Made here, not at namespace scope: a cursor destroyed after the windowing system has gone
    // (at process exit) locks that system's destroyed mutex.
    const juce::MouseCursor normal (juce::MouseCursor::NormalCursor);
    const juce::MouseCursor upDown (juce::MouseCursor::UpDownResizeCursor);
    const juce::MouseCursor hand (juce::MouseCursor::PointingHandCursor);

    enum Kind { knob, button, imageButton };
    // A knob shows its resize cursor even when disabled, while a text button shows the hand only
    // when it and its parent are enabled. Hover callback and hover state do not depend on being
    // enabled: a disabled button still calls onMouseEnter and goes to buttonOver.
    const struct
    {
        const char* name;
        Kind kind;
        bool enabled, parentEnabled, interactive;
        juce::MouseCursor cursorInside;
        bool callback;
        juce::Button::ButtonState stateInside;
    } cases[] = {
        { "knob", knob, true, true, true, upDown, true, {} },
        { "disabled knob", knob, false, true, true, upDown, true, {} },
        { "knob in a disabled panel", knob, true, false, true, upDown, true, {} },
        { "button", button, true, true, true, hand, true, juce::Button::buttonOver },
        { "disabled button", button, false, true, true, normal, true, juce::Button::buttonOver },
        { "button in a disabled panel", button, true, false, true, normal, true, juce::Button::buttonOver },
        { "image button", imageButton, true, true, true, hand, false, juce::Button::buttonOver },
        { "inert image button", imageButton, true, true, false, normal, false, juce::Button::buttonNormal },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Fresh controls for each case keep cursor and state from carrying over. All three are
        // built, but only the chosen one is added to the parent and gets the events.
        juce::Component parent;
        StandardKnob slider;
        StandardButton textButton;
        StandardImageButton image;
        juce::Component* control = c.kind == knob ? static_cast<juce::Component*> (&slider)
                                  : c.kind == button ? static_cast<juce::Component*> (&textButton)
                                                     : static_cast<juce::Component*> (&image);
        parent.addAndMakeVisible (control);
        // With the parent disabled the control counts as disabled even though its own flag is set
        // to true below.
        parent.setEnabled (c.parentEnabled);
        control->setEnabled (c.enabled);
        // Only the image button has this switch, so the value has no effect on the other kinds.
        image.isInteractive = c.interactive;

        int entered = 0;
        slider.onMouseEnter = [&] { ++entered; };
        textButton.onMouseEnter = [&] { ++entered; };

        const auto event = mouseEventFor (*control);
        control->mouseEnter (event);
        EXPECT_TRUE (control->getMouseCursor() == c.cursorInside);
        // The image button has no callback connected here, so its rows expect a count of 0.
        EXPECT_EQ (entered, c.callback ? 1 : 0);
        if (c.kind != knob)
            EXPECT_EQ (static_cast<juce::Button*> (control)->getState(), c.stateInside);

        control->mouseExit (event);
        if (c.kind == imageButton && ! c.interactive)
        {
            // Leaving an inert button changes nothing.
            EXPECT_TRUE (control->getMouseCursor() == normal);
        }
        else
        {
            EXPECT_TRUE (control->getMouseCursor() == normal);
            if (c.kind != knob)
                EXPECT_EQ (static_cast<juce::Button*> (control)->getState(), juce::Button::buttonNormal);
        }
    }
}

TEST (EditorWidgets, AnInertImageButtonKeepsTheStateItHad)
{
    StandardImageButton image;
    // The pressed state differs from both the hover and the normal state, so a change made by
    // either entering or leaving would be seen. The table above starts from normal and could not
    // show a reset on exit.
    image.setState (juce::Button::buttonDown);
    image.isInteractive = false;
    const auto event = mouseEventFor (image);
    image.mouseEnter (event);
    EXPECT_EQ (image.getState(), juce::Button::buttonDown);
    image.mouseExit (event);
    EXPECT_EQ (image.getState(), juce::Button::buttonDown);
}

TEST (EditorWidgets, TheKnobsReleaseCallbackRunsBeforeTheSliderEndsItsDrag)
{
    juce::Component parent;
    StandardKnob slider;
    parent.setBounds (0, 0, 200, 200);
    slider.setBounds (0, 0, 128, 128);
    parent.addAndMakeVisible (slider);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setRange (0.0, 1.0);

    juce::StringArray order;
    // Both callbacks write to one list, so the test sees their order and not just that they ran.
    // An owner can rely on onMouseUp running while the drag is still open.
    slider.onMouseUp = [&] { order.add ("onMouseUp"); };
    slider.onDragEnd = [&] { order.add ("drag ended"); };

    // The second round shows that a release leaves the knob ready for the next drag, with the same
    // order again.
    for (int release = 0; release < 2; ++release)
    {
        const auto event = mouseEventFor (slider);
        slider.mouseDown (event);
        slider.mouseUp (event);
    }
    EXPECT_EQ (order, juce::StringArray ({ "onMouseUp", "drag ended", "onMouseUp", "drag ended" }));

    // A disabled knob ends no drag, but its owner still hears every release.
    order.clear();
    slider.setEnabled (false);
    // The list was cleared, so a single entry means that onDragEnd stayed silent.
    slider.mouseUp (mouseEventFor (slider));
    EXPECT_EQ (order, juce::StringArray ("onMouseUp"));
}
