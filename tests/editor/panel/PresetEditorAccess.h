#pragma once

#include "editor/panel/NimbraEditor.h"

namespace editortest { struct PresetDialogsTag {}; }

/** What the preset tests reach inside the editor. */
template <>
struct NimbraEditorTestAccess<editortest::PresetDialogsTag>
{
    static PresetMenu& menu (NimbraEditor& e) { return *e.presets.presetMenu; }

    /** What the 100 ms timer runs on each tick while the editor is showing (a test process
        without a display never shows it, so the timer itself stops at its first step). */
    static void refresh (NimbraEditor& e) { e.refreshFromProcessor(); }

    static bool anyPadKeyHeld (const NimbraEditor& e) { return std::any_of (std::begin (e.keyHeld), std::end (e.keyHeld), [] (bool b) { return b; }); }
};

namespace editortest { using PresetEditorAccess = NimbraEditorTestAccess<PresetDialogsTag>; }
