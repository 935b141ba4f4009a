// The processor's user-preset operations: they join the preset library to this instance.

#include "plugin/NimbraProcessor.h"

#include "plugin/FactoryPrograms.h"

// The record saved becomes the current preset, so its values are the baseline that
// getUserPresetInfo compares against to report a modification.
juce::Result NimbraProcessor::saveUserPreset (const juce::String& name, const juce::String& existingId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    PresetRecord saved;
    const auto result = presetLibrary.savePreset (name, getCurrentStateTree(), saved, existingId);

    if (result.wasOk())
        setUserPresetIdentity (saved);

    return result;
}

juce::Result NimbraProcessor::loadUserPreset (const juce::String& id)
{
    JUCE_ASSERT_MESSAGE_THREAD
    PresetRecord loaded;
    const auto result = presetLibrary.loadPreset (id, loaded);

    // Only a preset that read and passed every check is applied; on failure the instance stays as
    // it was.
    if (result.wasOk())
        applyPresetState (loaded);

    return result;
}

juce::Result NimbraProcessor::importPreset (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD
    PresetRecord imported;
    const auto result = presetLibrary.importPreset (file, imported);

    // The imported copy is applied under its new library id, not the id in the source file.
    if (result.wasOk())
        applyPresetState (imported);

    return result;
}

juce::Result NimbraProcessor::exportPreset (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto info = getUserPresetInfo();
    const auto tree = getCurrentStateTree();
    // With no current user preset, the export is named after the current factory program.
    const auto name = info.name.isNotEmpty() ? info.name : getFactoryProgramName (currentProgram.load());

    return presetLibrary.exportPreset (file, name, tree);
}

juce::Result NimbraProcessor::renameUserPreset (const juce::String& id, const juce::String& newName)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto result = presetLibrary.renamePreset (id, newName);

    if (result.wasOk())
    {
        {
            // The lock guards the identity that getStateInformation also reads, possibly off the
            // message thread; renaming some other preset leaves the current name alone.
            const juce::ScopedLock lock (userPresetLock);
            if (userPresetId == id)
                userPresetName = newName.trim();
        }

        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    return result;
}

juce::Result NimbraProcessor::deleteUserPreset (const juce::String& id)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return presetLibrary.deletePreset (id);
}

void NimbraProcessor::applyPresetState (const PresetRecord& record)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto state = record.state.createCopy();

    // A preset carries a patch only: this instance keeps its UI preferences and MIDI mappings,
    // and the identity comes from the record, not from anything stored in its tree.
    state.removeProperty ("userPresetId", nullptr);
    state.removeProperty ("userPresetName", nullptr);
    state.removeProperty ("userPresetBaseline", nullptr);
    state.setProperty ("tooltipsEnabled", tooltipsEnabled.load(), nullptr);
    state.setProperty ("lfoChartVisible", lfoChartVisible.load(), nullptr);
    state.setProperty ("midiControlMappings", midiMapping.saveToText(), nullptr);

    if (auto xml = state.createXml())
    {
        juce::MemoryBlock block;
        copyXmlToBinary (*xml, block);
        // The patch goes through the same blob path a host restore takes, so setStateInformation's
        // checks, migration and switch snapping apply to presets too.
        setStateInformation (block.getData(), (int) block.getSize());
    }

    // This must follow the restore, which sets the identity from the tree, where it was just
    // removed.
    setUserPresetIdentity (record);
}
