#include "plugin/PresetLibrary.h"

#include <algorithm>

namespace
{
    const char* const noPresetSelectedMessage = "Select a saved user preset first.";
    const char* const identityMismatchMessage = "Preset identity does not match its file.";
    const char* const nameTakenMessage = "A preset with this name already exists. Choose another name or update that preset.";
    const char* const cannotDeleteMessage = "Could not delete this preset file.";

    const char* const presetExtension = ".quillmarpreset";

    // Imported names are cut to this length before " (n)" is added, so "name (n)" stays within
    // the 80-character limit.
    constexpr int importedNameCut = 68;

    juce::String makeNewPresetId() { return juce::Uuid().toString(); }

    bool isNameTaken (const std::vector<PresetRecord>& presets, const juce::String& name,
                      const juce::String& exceptId)
    {
        return std::any_of (presets.begin(), presets.end(), [&] (const PresetRecord& preset)
        {
            return preset.id != exceptId && preset.name.equalsIgnoreCase (name);
        });
    }
}

PresetLibrary::PresetLibrary (juce::AudioProcessorValueTreeState& parametersToUse,
                              const juce::String& folderOverride)
    : parameters (parametersToUse),
      folder (folderOverride.isNotEmpty() ? juce::File::createFileWithoutCheckingPath (folderOverride)
                                          : getDefaultFolder())
{
}

juce::File PresetLibrary::getDefaultFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quillmar")
        .getChildFile ("Presets");
}

juce::File PresetLibrary::getFileForId (const juce::String& id) const
{
    if (! isValidPresetId (id))
        return {};

    return folder.getChildFile (id + presetExtension);
}

bool PresetLibrary::comparePresetRecords (const PresetRecord& a, const PresetRecord& b)
{
    if (const auto byName = a.name.compareIgnoreCase (b.name); byName != 0)
        return byName < 0;

    return a.id.compare (b.id) < 0;
}

//==================================================================================================
std::vector<PresetRecord> PresetLibrary::getUserPresets() const
{
    std::vector<PresetRecord> presets;

    if (! folder.isDirectory())
        return presets;

    // The files found lie directly in the folder, so "named by its own id" is a test of the file
    // name. Comparing whole paths would drop every preset when the folder's path is written in an
    // unusual way ("a//b", "a/./b"): the directory listing and getChildFile spell it differently.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetExtension))
    {
        PresetRecord record;
        if (readPresetFile (file, record).failed())
            continue;

        const auto expectedName = record.id + presetExtension;
        if (juce::File::areFileNamesCaseSensitive() ? file.getFileName() == expectedName
                                                    : file.getFileName().equalsIgnoreCase (expectedName))
            presets.push_back (record);
    }

    std::sort (presets.begin(), presets.end(), comparePresetRecords);
    return presets;
}

juce::Result PresetLibrary::loadPreset (const juce::String& id, PresetRecord& out) const
{
    if (! isValidPresetId (id))
        return juce::Result::fail (noPresetSelectedMessage);

    PresetRecord record;
    if (auto read = readPresetFile (getFileForId (id), record); read.failed())
        return read;

    if (record.id != id)
        return juce::Result::fail (identityMismatchMessage);

    out = record;
    return juce::Result::ok();
}

juce::Result PresetLibrary::savePreset (const juce::String& name, const juce::ValueTree& state,
                                        PresetRecord& saved, const juce::String& existingId) const
{
    const auto trimmedName = name.trim();
    if (auto nameCheck = isValidPresetName (trimmedName); nameCheck.failed())
        return nameCheck;

    if (existingId.isNotEmpty())
    {
        PresetRecord existing;
        if (auto load = loadPreset (existingId, existing); load.failed())
            return load;
    }

    if (isNameTaken (getUserPresets(), trimmedName, existingId))
        return juce::Result::fail (nameTakenMessage);

    PresetRecord record { existingId.isNotEmpty() ? existingId : makeNewPresetId(),
                          trimmedName,
                          state.createCopy() };

    if (auto write = writePresetFile (getFileForId (record.id), record); write.failed())
        return write;

    saved = record;
    return juce::Result::ok();
}

juce::Result PresetLibrary::renamePreset (const juce::String& id, const juce::String& newName) const
{
    PresetRecord stored;
    if (auto load = loadPreset (id, stored); load.failed())
        return load;

    PresetRecord renamed;
    return savePreset (newName, stored.state, renamed, id);
}

juce::Result PresetLibrary::deletePreset (const juce::String& id) const
{
    PresetRecord stored;
    if (auto load = loadPreset (id, stored); load.failed())
        return load;

    if (! getFileForId (id).deleteFile())
        return juce::Result::fail (cannotDeleteMessage);

    return juce::Result::ok();
}

juce::Result PresetLibrary::importPreset (const juce::File& source, PresetRecord& saved) const
{
    PresetRecord imported;
    if (auto read = readPresetFile (source, imported); read.failed())
        return read;

    // Each candidate is built from the imported name, never from the previous candidate.
    const auto presets = getUserPresets();
    auto candidate = imported.name;
    for (int n = 2; isNameTaken (presets, candidate, {}); ++n)
        candidate = imported.name.substring (0, importedNameCut) + " (" + juce::String (n) + ")";

    return savePreset (candidate, imported.state, saved, {});
}

juce::Result PresetLibrary::exportPreset (const juce::File& target, const juce::String& name,
                                          const juce::ValueTree& state) const
{
    return writePresetFile (target, { makeNewPresetId(), name.trim(), state });
}
