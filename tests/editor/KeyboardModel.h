#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The keyboard as a window delivers it, for components on no screen (where the framework gives no
// component the focus): the framework's own rules, followed step by step.
// - A click, or grabKeyboardFocus, gives the focus to the component if it takes it, else to the
//   first component inside it that does, else tries the same one parent further up.
// - A component that is hidden while it (or a child) has the focus hands it to its parent that way.
// - A key goes to the focused component and on up its parents until one uses it; a Tab none uses
//   moves the focus to the next component of the nearest keyboard focus container (the window),
//   round to its first one after the last.
namespace KeyboardModel
{
inline bool shownInRoot (const juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

// Where grabKeyboardFocus on `start` (taken to be shown) leaves the focus, `focused` holding it before.
inline juce::Component* focusAfterGrab (juce::Component& start, juce::Component* focused)
{
    juce::KeyboardFocusTraverser traverser;
    for (auto* c = &start; c != nullptr; c = c->getParentComponent())
    {
        if (c->getWantsKeyboardFocus())
            return c;
        if (c->isParentOf (focused) && shownInRoot (focused))
            return focused;
        if (auto* inside = traverser.getDefaultComponent (c))
            return inside;
    }
    return focused;
}

// A click on a component that does not refuse it.
inline juce::Component* focusAfterClickOn (juce::Component& clicked, juce::Component* focused = nullptr)
{
    return clicked.getMouseClickGrabsKeyboardFocus() ? focusAfterGrab (clicked, focused) : focused;
}

// Once something hid the focused component or one of its parents: the outermost hidden one hands
// the focus to its parent; if none up there takes it, no component has it.
inline juce::Component* focusAfterHiding (juce::Component* focused)
{
    if (focused == nullptr || shownInRoot (focused))
        return focused;

    juce::Component* hidden = nullptr;
    for (auto* c = focused; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            hidden = c;

    auto* parent = hidden->getParentComponent();
    if (parent == nullptr)
        return nullptr;
    auto* next = focusAfterGrab (*parent, focused);
    return next == focused ? nullptr : next;
}

// Whether some component on the way up uses the key.
inline bool deliver (juce::Component* focused, const juce::KeyPress& key)
{
    for (auto* c = focused; c != nullptr; c = c->getParentComponent())
        if (c->keyPressed (key))
            return true;
    return false;
}

// The framework's moveKeyboardFocusToSibling.
inline juce::Component* focusAfterUnusedTab (juce::Component& from, bool forwards, juce::Component* focused)
{
    for (auto* c = &from; c->getParentComponent() != nullptr; c = c->getParentComponent())
    {
        juce::KeyboardFocusTraverser traverser;
        auto* next = forwards ? traverser.getNextComponent (c) : traverser.getPreviousComponent (c);
        if (next == nullptr)
        {
            const auto all = traverser.getAllComponents (c->findKeyboardFocusContainer());
            if (! all.empty())
                next = forwards ? all.front() : all.back();
        }
        if (next != nullptr)
            return focusAfterGrab (*next, focused);
    }
    return focused;
}

// A key pressed with `focused` holding the focus: where the focus is afterwards.
inline juce::Component* focusAfterKey (juce::Component* focused, const juce::KeyPress& key)
{
    const auto used = deliver (focused, key);
    if (! used && key.getKeyCode() == juce::KeyPress::tabKey && focused != nullptr)
        return focusAfterUnusedTab (*focused, ! key.getModifiers().isShiftDown(), focused);
    return focusAfterHiding (focused);
}
} // namespace KeyboardModel
