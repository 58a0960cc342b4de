#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Starts a new undo transaction before each change the parameter tree records. Nothing else ever
// begins one, so without it every value the framework copies into the tree (host automation
// included) joins a single endless transaction, which the undo manager can never drop: its
// memory grows for as long as no state restore or preset load clears it. One change per
// transaction, the undo manager's own bound (units and transactions kept) holds.
//
// The tree calls its listeners on the thread that makes the change, inside the undo manager's
// perform and before the change is stored, so no other thread touches the undo manager here.
class UndoTransactionPerChange : private juce::ValueTree::Listener
{
public:
    UndoTransactionPerChange (juce::ValueTree& parameterTree, juce::UndoManager& undo) : tree (parameterTree), undoManager (undo)
    {
        // The listener stays with this tree object when a restore assigns another tree to it.
        tree.addListener (this);
    }

    ~UndoTransactionPerChange() override { tree.removeListener (this); }

    UndoTransactionPerChange (const UndoTransactionPerChange&) = delete;
    UndoTransactionPerChange& operator= (const UndoTransactionPerChange&) = delete;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { undoManager.beginNewTransaction(); }

    juce::ValueTree& tree;
    juce::UndoManager& undoManager;
};
