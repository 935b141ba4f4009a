#pragma once

#include "plugin/PresetRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** The store of user presets: one ".quillmarpreset" file per preset, named by its id, directly in
    one folder that every instance on the machine shares. It keeps no list in memory, so presets
    written by another instance show up at the next listing.

    Only ids that pass isValidPresetId ever become file names, and nothing read from a preset file
    is used to build a path.

    Message thread only; the library holds no locks and no open files. Operations that can fail
    return juce::Result with the message to show the user. */
class PresetLibrary
{
public:
    /** folderOverride, when not empty, is taken as the folder's full path as it stands; otherwise
        the default folder. The folder is not created here: the first write creates it. */
    PresetLibrary (juce::AudioProcessorValueTreeState& parameters, const juce::String& folderOverride);

    /** The user's application-data folder joined with "Quillmar/Presets" (~/.config on Linux). */
    static juce::File getDefaultFolder();

    /** folder/<id>.quillmarpreset, or an empty juce::File when id is not a valid preset id. */
    juce::File getFileForId (const juce::String& id) const;

    /** Every valid preset of the folder whose file is named by its own id, sorted with
        comparePresetRecords. Unreadable files are left out silently. */
    std::vector<PresetRecord> getUserPresets() const;

    /** Names ignoring case first, then ids in byte order. */
    static bool comparePresetRecords (const PresetRecord& a, const PresetRecord& b);

    /** Reads the preset id into out; out is left as it was on failure. */
    juce::Result loadPreset (const juce::String& id, PresetRecord& out) const;

    /** Stores state as a new preset (existingId empty) or over the preset existingId, under the
        trimmed name, which no other preset may use (ignoring case). saved gets the stored record. */
    juce::Result savePreset (const juce::String& name, const juce::ValueTree& state,
                             PresetRecord& saved, const juce::String& existingId) const;

    /** Gives the preset id a new name and keeps its values. */
    juce::Result renamePreset (const juce::String& id, const juce::String& newName) const;

    /** Deletes the preset id; a file that no longer reads as that preset is left alone. */
    juce::Result deletePreset (const juce::String& id) const;

    /** Stores the preset file source (any name, any place) as a new preset with a new id, adding
        " (2)", " (3)", ... to its name when the name is taken. saved gets the stored record. */
    juce::Result importPreset (const juce::File& source, PresetRecord& saved) const;

    /** Writes state to target as a preset file with a new id; the library itself is not touched. */
    juce::Result exportPreset (const juce::File& target, const juce::String& name,
                               const juce::ValueTree& state) const;

    //==============================================================================================
    // The preset file (reader, writer and checks).

    /** Reads and checks one preset file; out gets {id, trimmed name, migrated tree} only when the
        whole file passes. */
    juce::Result readPresetFile (const juce::File& file, PresetRecord& out) const;

    /** Checks the record, then writes it to target through a temporary file, creating missing
        folders. On any failure an existing target is left byte-for-byte as it was. */
    juce::Result writePresetFile (const juce::File& target, const PresetRecord& record) const;

    /** Checks a "PARAMETERS" tree against this processor's parameters: 70 children, or 68 lacking
        only the two LFO-sync switches; known, distinct IDs; values in range and on the grid. */
    juce::Result validateParameterTree (const juce::ValueTree& tree) const;

    /** The preset check's number reader: text (already trimmed) read by readStrictNumber
        (UntrustedXml.h), the one strict reader of stored numbers. Pure; any thread. */
    static bool parseStrictNumber (const juce::String& text, double& value);

    /** The extension of the library's preset files, and of exported ones. */
    static constexpr const char* fileExtension = ".quillmarpreset";

    /** Preset files above this size are refused unread. */
    static constexpr juce::int64 maximumFileSize = 1048576;

private:
    juce::AudioProcessorValueTreeState& parameters;   // IDs and ranges, fixed after construction

public:
    /** The preset folder; fixed at construction. */
    const juce::File folder;

private:
    JUCE_DECLARE_NON_COPYABLE (PresetLibrary)
};
