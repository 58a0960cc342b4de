#pragma once

#include <memory>

#include "MidiModule.h"
#include "PlaybackInfo.h"

// Which class builds a pitch module of each kind number. The kinds themselves are listed once,
// in ModuleRegistry.cpp: a new kind adds one line there. A kind number without an entry (0, 14,
// negative, or a kind not yet built) builds no module.
class ModuleRegistry
{
public:
    ModuleRegistry() = delete;

    using Factory = std::unique_ptr<MidiModule> (*) (PlaybackInfo&, MidiModule::StateChangedCallback);

    static constexpr int firstKind = 1;
    static constexpr int lastKind = 13;

    // The factory registered for a kind number, or null.
    static Factory factoryFor (int kind) noexcept;

    // A new module of the kind on the context with the state callback, or null.
    static std::unique_ptr<MidiModule> create (int kind, PlaybackInfo& info, MidiModule::StateChangedCallback callback);

    // The factory for each kind's class; for a kind's one line in the table.
    template <typename Kind>
    static std::unique_ptr<MidiModule> make (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
    {
        return std::make_unique<Kind> (info, std::move (callback));
    }

    // Test seam: while alive, kind number `kind` (3..13) builds with `factory` instead of what is
    // registered for it; the registration it covers comes back when it goes. Not for use while
    // other threads build modules of that number.
    class ScopedTestKind
    {
    public:
        ScopedTestKind (int kind, Factory factory);
        ~ScopedTestKind();

        ScopedTestKind (const ScopedTestKind&) = delete;
        ScopedTestKind& operator= (const ScopedTestKind&) = delete;

    private:
        int kind;
        Factory previous;
    };

private:
    // The built-in table: one line per kind.
    static Factory builtInFactory (int kind) noexcept;
};
