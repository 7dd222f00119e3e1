// The modifier keys the program asks about outside of any key event: left Ctrl held while the
// library opens, Shift/Alt/Ctrl during mouse tracking. One process-wide state, fed by the GUI
// layer from the modifiers it reports and set directly by tests. Any thread may read or set it.
#pragma once

namespace Platform {

enum class ModifierKey
{
    LeftControl,
    Control,
    Shift,
    Alt,
};

// True while the key is reported held. Every key reads as released until someone sets it.
bool isModifierKeyDown(ModifierKey key) noexcept;
// Records the key as held or released.
void setModifierKeyDown(ModifierKey key, bool down) noexcept;

} // namespace Platform
