/*
 * Drives the header's preset box. attach routes the box's callbacks here. rebuildPresetMenu lists
 * factory programs under ids 1 to numFactoryItems and user presets from firstUserItemId on, and
 * updatePresetSelection marks the processor's current preset. Picking an item loads that preset.
 * The commands appended below the list open an AlertWindow prompt or a FileChooser, and their
 * replies reach the processor's save, rename, delete, import or export call. Each such result
 * returns through showPresetResult, which relists the box and turns a failure into an OK-only
 * prompt. The controller holds one prompt and one chooser at a time, and every reply callback
 * checks a weak reference so it does nothing once the controller is gone.
 */
#include "editor/panel/PresetMenuController.h"

#include "editor/panel/DialogLauncher.h"
#include "plugin/FactoryPrograms.h"

namespace
{
    // The ids count up from saveAsCommand, so aboutCommand is 1000009, well above the preset item
    // ids that start at 1 and at 1000.
    enum PresetCommand
    {
        saveAsCommand = 1000001,
        updateCommand,
        renameCommand,
        deleteCommand,
        importCommand,
        exportCommand,
        showFolderCommand,
        optionsCommand,
        aboutCommand
    };

    // User preset i gets item id 1000 + i, so the third listed preset is 1002. presetMenuChanged
    // can tell factory and user ids apart only while numFactoryItems stays below 1000.
    constexpr int firstUserItemId = 1000;
    constexpr int numFactoryItems = numFactoryPrograms;

    // Reads the bytes as UTF-8, so the non-ASCII characters in the prompt and menu literals come
    // through intact.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    /** The name between typographic quotes, as the prompts show it. */
    juce::String quoted (const juce::String& name) { return utf8 ("\xe2\x80\x9c") + name + utf8 ("\xe2\x80\x9d"); }

    // Used by the import and export patterns, the proposed export file name and the extension
    // check in presetFileChosen.
    const juce::String presetExtension = PresetLibrary::fileExtension;
}

PresetMenuController::PresetMenuController (juce::Component& editorToUse, NimbraProcessor& p, NimbraLookAndFeel& lookAndFeel,
                              EditorHooks hooksToUse)
    : editor (editorToUse), processorRef (p), panelLookAndFeel (lookAndFeel), hooks (std::move (hooksToUse))
{
}

PresetMenuController::~PresetMenuController() = default;

// presetMenu stays null until this runs, so the other methods that use it need attach first.
// beforeShow relists the presets each time the box opens, so files changed since the last rebuild
// show up.
void PresetMenuController::attach (PresetMenu& menu)
{
    menu.onChange = [this] { presetMenuChanged(); };
    menu.beforeShow = [this]
    {
        releaseAllPads();
        rebuildPresetMenu();
    };
    menu.extendMenu = [this] (juce::PopupMenu& m) { extendPresetMenu (m); };
    menu.onCommand = [this] (int itemId) { handlePresetAction (itemId); };
    presetMenu = &menu;
}

// Destroying the AlertWindow nulls the SafePointer held by its pending callback, so
// presetPromptFinished then returns without acting.
void PresetMenuController::closeDialogs()
{
    presetPrompt.reset();
    presetFileChooser.reset();
}

// The box is cleared without notification, so rebuilding never fires onChange and never reloads a
// preset. A factory item's id is its program index plus one, so program 0 is id 1.
void PresetMenuController::rebuildPresetMenu()
{
    // Item ids index into this snapshot, so the box and the vector must be rebuilt together or an
    // id would pick the wrong record.
    userPresets = processorRef.presetLibrary.getUserPresets();

    presetMenu->clear (juce::dontSendNotification);
    presetMenu->addSectionHeading ("Factory presets");
    for (int id = 1; id <= numFactoryItems; ++id)
        presetMenu->addItem (getFactoryProgramName (id - 1), id);

    if (! userPresets.empty())
    {
        presetMenu->addSeparator();
        presetMenu->addSectionHeading ("User presets");
        for (size_t i = 0; i < userPresets.size(); ++i)
            presetMenu->addItem (userPresets[i].name, firstUserItemId + (int) i);
    }

    // Restores the selection that clear dropped.
    updatePresetSelection();
}

// Rewrites a user item's text only when it differs from the wanted text, and the current preset's
// entry gains " *" when modified. Then it selects the factory item if the processor reports no
// user id, or the matching user item if one is listed. Otherwise it shows free text such as "Pad
// (unlisted) *" with no item selected.
void PresetMenuController::updatePresetSelection()
{
    const auto info = processorRef.getUserPresetInfo();
    int selected = 0;

    for (size_t i = 0; i < userPresets.size(); ++i)
    {
        const int itemId = firstUserItemId + (int) i;
        const bool matches = userPresets[i].id == info.id;
        const auto wanted = userPresets[i].name + (matches && info.modified ? " *" : "");

        if (presetMenu->getItemText (presetMenu->indexOfItemId (itemId)) != wanted)
            presetMenu->changeItemText (itemId, wanted);

        if (matches)
            selected = itemId;
    }

    // An empty id means a factory program is current. currentProgram 0 selects item 1.
    if (info.id.isEmpty())
        presetMenu->setSelectedId (processorRef.currentProgram.load (std::memory_order_relaxed) + 1, juce::dontSendNotification);
    else if (selected > 0)
        presetMenu->setSelectedId (selected, juce::dontSendNotification);
    else
        presetMenu->setText (info.name + " (unlisted)" + (info.modified ? " *" : ""), juce::dontSendNotification);
}

// Update, rename and delete are enabled only when the current user preset id is non-empty and
// appears in the userPresets snapshot.
void PresetMenuController::extendPresetMenu (juce::PopupMenu& menu)
{
    const auto info = processorRef.getUserPresetInfo();
    const bool listed = std::any_of (userPresets.begin(), userPresets.end(),
                                     [&] (const PresetRecord& preset) { return info.id.isNotEmpty() && preset.id == info.id; });

    menu.addSeparator();
    menu.addItem (saveAsCommand, utf8 ("Save As\xe2\x80\xa6"), true, false);
    menu.addItem (updateCommand, utf8 ("Update Selected User Preset\xe2\x80\xa6"), listed, false);
    menu.addItem (renameCommand, utf8 ("Rename Selected User Preset\xe2\x80\xa6"), listed, false);
    menu.addItem (deleteCommand, utf8 ("Delete Selected User Preset\xe2\x80\xa6"), listed, false);
    menu.addSeparator();
    menu.addItem (importCommand, utf8 ("Import Preset\xe2\x80\xa6"), true, false);
    menu.addItem (exportCommand, utf8 ("Export Current Patch\xe2\x80\xa6"), true, false);
    menu.addItem (showFolderCommand, "Show Preset Folder", true, false);
    menu.addSeparator();
    menu.addItem (optionsCommand, "Options...", true, false);
    menu.addItem (aboutCommand, "About Quillmar...", true, false);
}

// The user range is checked first, against the snapshot's size. An id in neither range, such as 0
// while the box shows free text, changes nothing. A user load goes through showPresetResult, which
// also rebuilds the box.
void PresetMenuController::presetMenuChanged()
{
    releaseAllPads();
    const int id = presetMenu->getSelectedId();

    if (id >= firstUserItemId && id - firstUserItemId < (int) userPresets.size())
    {
        showPresetResult (processorRef.loadUserPreset (userPresets[(size_t) (id - firstUserItemId)].id));
        return;
    }

    if (id >= 1 && id <= numFactoryItems)
        processorRef.setCurrentProgram (id - 1);
}

// Options and About only call the hooks. Every other command works on a copy of the processor's
// preset info whose name is replaced by the listed name when the id is in the snapshot.
void PresetMenuController::handlePresetAction (int itemId)
{
    releaseAllPads();

    if (itemId == optionsCommand)
    {
        hooks.showOptions();
        return;
    }
    if (itemId == aboutCommand)
    {
        hooks.showAbout();
        return;
    }

    auto info = processorRef.getUserPresetInfo();
    for (const auto& preset : userPresets)
        if (preset.id == info.id)
            info.name = preset.name;   // the name as the folder lists it

    // Update, rename and delete need a user preset id. With none, as when a factory program is
    // current, they return even if invoked.
    if (info.id.isEmpty() && (itemId == updateCommand || itemId == renameCommand || itemId == deleteCommand))
        return;

    // Each accept callback checks this weak reference, so a prompt answered after the controller
    // is destroyed does nothing.
    juce::WeakReference<PresetMenuController> self (this);

    switch (itemId)
    {
        // Save As passes an empty id, so it creates a new preset. The name field starts with the
        // current name, or "My patch" when there is none.
        case saveAsCommand:
            showPresetPrompt ("Save Preset", "Save the current patch as a new user preset.",
                              info.name.isNotEmpty() ? info.name : juce::String ("My patch"), "Save", true,
                              [self] (juce::String name) {
                                  if (self != nullptr)
                                      self->showPresetResult (self->processorRef.saveUserPreset (name, {}));
                              });
            break;

        // info is captured by value, so the id and name used are those from when the prompt
        // opened, even if another preset loads before the user answers.
        case updateCommand:
            showPresetPrompt ("Update Preset",
                              "Replace the saved settings for " + quoted (info.name) + " with the current patch?",
                              {}, "Update", false,
                              [self, info] (juce::String) {
                                  if (self != nullptr)
                                      self->showPresetResult (self->processorRef.saveUserPreset (info.name, info.id));
                              });
            break;

        // The id stays the same and only the edited name is passed on.
        case renameCommand:
            showPresetPrompt ("Rename Preset",
                              "Rename " + quoted (info.name) + " without changing its saved settings.",
                              info.name, "Rename", true,
                              [self, info] (juce::String name) {
                                  if (self != nullptr)
                                      self->showPresetResult (self->processorRef.renameUserPreset (info.id, name));
                              });
            break;

        case deleteCommand:
            showPresetPrompt ("Delete Preset",
                              "Delete " + quoted (info.name) + " from your preset library? The current patch will stay loaded.",
                              {}, "Delete", false,
                              [self, info] (juce::String) {
                                  if (self != nullptr)
                                      self->showPresetResult (self->processorRef.deleteUserPreset (info.id));
                              });
            break;

        case importCommand: choosePresetFile (true); break;
        case exportCommand: choosePresetFile (false); break;

        // The folder is created if missing, so revealToUser has something to show. A failed
        // creation is reported like any other preset error.
        case showFolderCommand:
        {
            const auto folder = processorRef.presetLibrary.folder;
            const auto created = folder.createDirectory();
            if (created.failed())
                showPresetResult (created);
            else
                folder.revealToUser();
            break;
        }

        default: break;
    }
}

// Assigning presetPrompt destroys any prompt still open, whose callback then finds its SafePointer
// null. Without onAccept only the one button is added, making an OK-only message. The button
// returns 1 on Return and Cancel returns 0 on Escape. The name field is limited to 80 characters.
void PresetMenuController::showPresetPrompt (const juce::String& title, const juce::String& message,
                                     const juce::String& defaultText, const juce::String& buttonText,
                                     bool withNameField, std::function<void (juce::String)> onAccept)
{
    releaseAllPads();

    presetPrompt = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, &editor);
    if (&presetPrompt->getLookAndFeel() != &panelLookAndFeel)
        presetPrompt->setLookAndFeel (&panelLookAndFeel);

    if (withNameField)
    {
        presetPrompt->addTextEditor ("name", defaultText, "Preset name", false);
        presetPrompt->getTextEditor ("name")->setInputRestrictions (80);
    }

    presetPrompt->addButton (buttonText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    if (onAccept)
        presetPrompt->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The callback carries its own window pointer and accept function rather than reading
    // presetPrompt, so it can tell whether the window it was shown for still exists.
    DialogLauncher::current().showPrompt (*presetPrompt,
        [self = juce::WeakReference<PresetMenuController> (this), window = juce::Component::SafePointer<juce::AlertWindow> (presetPrompt.get()),
         onAccept = std::move (onAccept), withNameField] (int result) {
            if (self != nullptr)
                self->presetPromptFinished (result, window, withNameField, onAccept);
        });
}

// The name is read before reset, because destroying the window also frees its text editor.
void PresetMenuController::presetPromptFinished (int result, juce::Component::SafePointer<juce::AlertWindow> window,
                                         bool withNameField, std::function<void (juce::String)> onAccept)
{
    if (window == nullptr)
        return;   // replaced by a newer prompt, or gone with the editor

    juce::String text;
    if (withNameField)
        if (auto* field = window->getTextEditor ("name"))
            text = field->getText();

    // The window goes first, so that the accept function can open the next one.
    presetPrompt.reset();

    // Only the main button (result 1) runs onAccept. Cancel, Escape and OK-only prompts end here.
    if (result == 1 && onAccept)
        onAccept (text);
}

// Rebuilds even on success, so a saved, renamed, deleted or imported preset shows in the list and
// selection at once.
void PresetMenuController::showPresetResult (const juce::Result& result)
{
    rebuildPresetMenu();

    if (result.failed())
        showPresetPrompt ("Preset", result.getErrorMessage(), {}, "OK", false, {});
}

// Import starts in the preset folder and accepts the current extension plus two others. Export
// proposes the current user preset's name, or the factory program's name if there is none, made
// legal as a file name. It falls back to "Quillmar patch" when nothing legal remains.
void PresetMenuController::choosePresetFile (bool import)
{
    const auto folder = processorRef.presetLibrary.folder;
    FileChooserRequest request;

    if (import)
    {
        request = { "Import Quillmar Preset", folder, "*" + presetExtension + ";*.kestrunepreset;*.nimbrapreset",
                    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles };
    }
    else
    {
        const auto info = processorRef.getUserPresetInfo();
        const auto name = info.name.isNotEmpty() ? info.name
                                                 : getFactoryProgramName (processorRef.currentProgram.load (std::memory_order_relaxed));
        auto fileName = juce::File::createLegalFileName (name);
        if (fileName.isEmpty())
            fileName = "Quillmar patch";

        request = { "Export Current Patch", folder.getChildFile (fileName + presetExtension), "*" + presetExtension,
                    juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                        | juce::FileBrowserComponent::warnAboutOverwriting };
    }

    // Kept as a member so it lives beyond this call until the next request or closeDialogs
    // replaces it.
    presetFileChooser = std::make_unique<juce::FileChooser> (request.title, request.start, request.patterns, true, false, &editor);

    DialogLauncher::current().launchChooser (*presetFileChooser, request,
        [self = juce::WeakReference<PresetMenuController> (this), import] (const juce::File& file) {
            if (self != nullptr)
                self->presetFileChosen (file, import);
        });
}

// An empty File means the chooser was dismissed. Export refuses a name without the preset
// extension instead of adding one, while import leaves its checks to importPreset.
void PresetMenuController::presetFileChosen (const juce::File& file, bool import)
{
    if (file == juce::File())
        return;

    if (! import && ! file.hasFileExtension (presetExtension))
    {
        showPresetResult (juce::Result::fail ("Use the " + presetExtension + " filename extension."));
        return;
    }

    showPresetResult (import ? processorRef.importPreset (file) : processorRef.exportPreset (file));
}
