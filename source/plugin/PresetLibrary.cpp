/*
 * Keeps user presets as XML files in one folder, each file named by its preset id plus the
 * extension, and lists, loads, saves, renames, deletes, imports and exports them. Every read goes
 * through readPresetFile: a size-capped read, conversion to UTF-8, a depth-limited parse, a check
 * of the root element, id and name checks, validation of the parameter tree, then migration. Every
 * write goes through writePresetFile, which applies the same checks first. It then rebuilds the
 * patch from the table's id list, so the file lists the table's ids in table order. Names are
 * unique ignoring case, and updating a preset requires its stored file to load under the same id.
 */
#include "plugin/PresetLibrary.h"

#include "engine/ParameterIds.h"
#include "plugin/ProcessorState.h"
#include "plugin/ReplaceFileWriter.h"
#include "plugin/UntrustedXml.h"

#include <algorithm>
#include <cmath>

namespace
{
    const char* const noPresetSelectedMessage = "Select a saved user preset first.";
    const char* const identityMismatchMessage = "Preset identity does not match its file.";
    const char* const nameTakenMessage = "A preset with this name already exists. Choose another name or update that preset.";
    const char* const cannotDeleteMessage = "Could not delete this preset file.";

    // Imported names are cut to this length before " (n)" is added, so "name (n)" stays within
    // the 80-character limit.
    constexpr int importedNameCut = 68;

    // Each new preset or export gets a fresh random UUID string, which getFileForId then uses as
    // the file name.
    juce::String makeNewPresetId() { return juce::Uuid().toString(); }

    bool isNameTaken (const std::vector<PresetRecord>& presets, const juce::String& name,
                      const juce::String& exceptId)
    {
        // exceptId lets a preset keep its own name when it is updated or renamed. Because the
        // comparison ignores case, "Pad" and "pad" clash.
        return std::any_of (presets.begin(), presets.end(), [&] (const PresetRecord& preset)
        {
            return preset.id != exceptId && preset.name.equalsIgnoreCase (name);
        });
    }
}

// An empty override selects the default folder; a non-empty one is taken as written.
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
    // An id that fails the check yields the default File, which readWholeFile refuses, so such an
    // id never becomes a path in the folder.
    if (! isValidPresetId (id))
        return {};

    return folder.getChildFile (id + fileExtension);
}

bool PresetLibrary::comparePresetRecords (const PresetRecord& a, const PresetRecord& b)
{
    // Sorted by name ignoring case, with the id breaking ties, so presets with equal names keep
    // the same order in every listing.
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
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + fileExtension))
    {
        PresetRecord record;
        // Files that fail any read check are skipped without a message.
        if (readPresetFile (file, record).failed())
            continue;

        const auto expectedName = record.id + fileExtension;
        // A file whose stored id differs from its own name, such as a copy made inside the folder,
        // is left out. This way every listed id loads from its own file.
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

    // The id inside the file must match the id it was requested by.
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

    // Updating an id requires its stored preset to load, so saving under a deleted or invalid id
    // fails instead of creating a file.
    if (existingId.isNotEmpty())
    {
        PresetRecord existing;
        if (auto load = loadPreset (existingId, existing); load.failed())
            return load;
    }

    // The whole folder is listed again on every save; the preset being updated is excluded from
    // the name check.
    if (isNameTaken (getUserPresets(), trimmedName, existingId))
        return juce::Result::fail (nameTakenMessage);

    // The state is deep-copied, so later edits to the caller's tree do not reach the returned
    // record.
    PresetRecord record { existingId.isNotEmpty() ? existingId : makeNewPresetId(),
                          trimmedName,
                          state.createCopy() };

    if (auto write = writePresetFile (getFileForId (record.id), record); write.failed())
        return write;

    // saved is written only on success.
    saved = record;
    return juce::Result::ok();
}

juce::Result PresetLibrary::renamePreset (const juce::String& id, const juce::String& newName) const
{
    PresetRecord stored;
    if (auto load = loadPreset (id, stored); load.failed())
        return load;

    PresetRecord renamed;
    // Renaming rewrites the stored state under the same id with the new name; savePreset's name
    // checks apply.
    return savePreset (newName, stored.state, renamed, id);
}

juce::Result PresetLibrary::deletePreset (const juce::String& id) const
{
    PresetRecord stored;
    if (auto load = loadPreset (id, stored); load.failed())
        return load;

    // Loading first means only a readable file with a matching id is deleted.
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
    // The first candidate is the unchanged name. With "Pad" and "Pad (2)" taken the result is "Pad
    // (3)", not "Pad (2) (3)". Names are cut to 68 characters before the suffix.
    for (int n = 2; isNameTaken (presets, candidate, {}); ++n)
        candidate = imported.name.substring (0, importedNameCut) + " (" + juce::String (n) + ")";

    // The imported file's own id is discarded; the copy gets a new one.
    return savePreset (candidate, imported.state, saved, {});
}

juce::Result PresetLibrary::exportPreset (const juce::File& target, const juce::String& name,
                                          const juce::ValueTree& state) const
{
    // The target may be any path. The export carries a fresh id and must pass the same checks as a
    // stored preset.
    return writePresetFile (target, { makeNewPresetId(), name.trim(), state });
}

//==================================================================================================
// Reader, writer and checks of the preset file.

namespace
{
    const char* const cannotReadMessage = "Cannot read this preset file (missing, empty or too large).";
    const char* const unsupportedMessage = "This is not a supported Quillmar preset file.";
    const char* const badIdentityMessage = "Invalid preset identity.";
    const char* const incompleteMessage = "This preset does not contain a complete Quillmar patch.";
    const char* const badParametersMessage = "This preset contains missing, duplicate or unknown parameters.";
    const char* const cannotWriteMessage = "Could not save the preset. Check the folder's write permissions.";

    /** The whole file, or nothing when it is missing, a folder, empty or larger than the limit.
        The read itself is capped too, so a file that grows after the size check is still refused. */
    bool readWholeFile (const juce::File& file, juce::MemoryBlock& data)
    {
        // The empty File, which getFileForId returns for a bad id, is refused here.
        if (file == juce::File() || ! file.existsAsFile())
            return false;

        const auto size = file.getSize();
        if (size < 1 || size > PresetLibrary::maximumFileSize)
            return false;

        juce::FileInputStream in (file);
        if (! in.openedOk())
            return false;

        // At most one byte beyond the limit is read, so a file that grew after the size check
        // fails the check below.
        in.readIntoMemoryBlock (data, (ssize_t) PresetLibrary::maximumFileSize + 1);
        return data.getSize() >= 1 && (juce::int64) data.getSize() <= PresetLibrary::maximumFileSize;
    }

    // A preset is three elements deep (root, patch, parameter).
    constexpr int maxPresetDepth = 8;

    /** The root element of the file's bytes, or null. A text editor may have saved the file
        again with a byte-order mark, as UTF-8 or as UTF-16; anything else must be UTF-8 XML.
        Parsing from memory also keeps a document from naming other files to read. */
    std::unique_ptr<juce::XmlElement> parseDocument (const juce::MemoryBlock& data)
    {
        juce::MemoryBlock utf8;
        if (! textFileToUtf8 (data.getData(), data.getSize(), utf8))
            return nullptr;
        return readUntrustedXml (utf8.getData(), utf8.getSize(), maxPresetDepth);
    }

    bool isPresetRoot (const juce::XmlElement& root)
    {
        const auto tag = root.getTagName();
        // The tag may be either name, ignoring case. The version must be exactly "1", and there
        // must be exactly one child, the patch.
        return (tag.equalsIgnoreCase ("QUILLMAR_PRESET") || tag.equalsIgnoreCase ("NIMBRA_PRESET"))
            && root.hasAttribute ("version")
            && root.getStringAttribute ("version") == "1"
            && root.getNumChildElements() == 1;   // text other than white space counts as a child
    }

    /** Values a file can give are texts; a tree built in code may hold numbers or booleans.
        Anything else (binary blocks, arrays, objects) is no parameter value. */
    bool isPlainValue (const juce::var& v)
    {
        return v.isString() || v.isDouble() || v.isInt() || v.isInt64() || v.isBool();
    }
}

//==================================================================================================
bool PresetLibrary::parseStrictNumber (const juce::String& text, double& value)
{
    return readStrictNumber (text, value);
}

//==================================================================================================
juce::Result PresetLibrary::validateParameterTree (const juce::ValueTree& tree) const
{
    // isStoredParameterCount may accept fewer children than the table has; the ids still missing
    // are checked after the loop.
    if (! tree.isValid() || ! tree.hasType (StateKeys::parameterTree)
        || ! isStoredParameterCount (tree.getNumChildren()))
        return juce::Result::fail (incompleteMessage);

    juce::StringArray seen;

    for (const auto& child : tree)
    {
        const auto id = child.getProperty (StateKeys::parameterId).toString();
        auto* parameter = parameters.getParameter (id);

        // Each child must be a parameter element with a known id seen for the first time, carrying
        // a value and no children of its own.
        if (! child.hasType (StateKeys::parameter) || parameter == nullptr || seen.contains (id)
            || ! child.hasProperty (StateKeys::parameterValue) || child.getNumChildren() != 0)
            return juce::Result::fail (badParametersMessage);

        seen.add (id);

        const auto invalidValue = juce::Result::fail ("This preset contains an invalid value for " + id + ".");
        const auto& stored = child.getProperty (StateKeys::parameterValue);
        double x = 0.0;

        // The value is trimmed, then must parse as a strict number; a void, binary or array value
        // is refused first.
        if (! isPlainValue (stored) || ! parseStrictNumber (stored.toString().trim(), x))
            return invalidValue;

        const auto range = parameters.getParameterRange (id);
        // The value must lie within the range and equal its snapped legal value within 1e-6. For a
        // range with step 1, 3.0 passes and 3.5 is refused.
        if (x < (double) range.start || x > (double) range.end
            || std::abs (x - (double) range.snapToLegalValue ((float) x)) > 1.0e-6)
            return invalidValue;
    }

    // Every table id must be present unless the migration adds it to trees with this many
    // children.
    for (const auto* tableId : parameterIds)
    {
        const juce::String id (tableId);
        if (seen.contains (id))
            continue;
        if (isAddedByMigration (id, tree.getNumChildren()))
            continue;
        return juce::Result::fail ("Missing preset parameter: " + id);
    }

    return juce::Result::ok();
}

//==================================================================================================
juce::Result PresetLibrary::readPresetFile (const juce::File& file, PresetRecord& out) const
{
    juce::MemoryBlock data;
    if (! readWholeFile (file, data))
        return juce::Result::fail (cannotReadMessage);

    const auto root = parseDocument (data);
    if (root == nullptr || ! isPresetRoot (*root))
        return juce::Result::fail (unsupportedMessage);

    PresetRecord record;
    record.id = root->getStringAttribute ("id");
    record.name = root->getStringAttribute ("name").trim();
    // isPresetRoot has ensured one child element, so element 0 exists.
    record.state = valueTreeFromUntrustedXml (*root->getChildElement (0));

    if (! isValidPresetId (record.id))
        return juce::Result::fail (badIdentityMessage);

    if (auto nameCheck = isValidPresetName (record.name); nameCheck.failed())
        return nameCheck;

    if (auto treeCheck = validateParameterTree (record.state); treeCheck.failed())
        return treeCheck;

    // Migration runs only after validation, so out always holds a checked, migrated tree.
    migrateParameterTree (record.state);
    out = record;
    return juce::Result::ok();
}

//==================================================================================================
juce::Result PresetLibrary::writePresetFile (const juce::File& target, const PresetRecord& record) const
{
    if (auto treeCheck = validateParameterTree (record.state); treeCheck.failed())
        return treeCheck;

    if (auto nameCheck = isValidPresetName (record.name); nameCheck.failed())
        return nameCheck;

    // A file the reader would refuse is never written.
    if (! isValidPresetId (record.id))
        return juce::Result::fail (badIdentityMessage);

    // The folder is created on the first save.
    if (auto folderResult = target.getParentDirectory().createDirectory(); folderResult.failed())
        return folderResult;

    juce::XmlElement root ("QUILLMAR_PRESET");
    root.setAttribute ("version", 1);
    root.setAttribute ("id", record.id);
    root.setAttribute ("name", record.name);

    // A copy is migrated, so the caller's record stays unchanged.
    auto source = record.state.createCopy();
    migrateParameterTree (source);

    juce::ValueTree patch (StateKeys::parameterTree);
    // The factory program comes from the record's own tree, defaulting to 0.
    patch.setProperty (StateKeys::factoryProgram, record.state.getProperty (StateKeys::factoryProgram, 0), nullptr);

    // One element per table id in table order, with values taken from the migrated copy.
    for (const auto* tableId : parameterIds)
    {
        const juce::String id (tableId);
        juce::ValueTree param (StateKeys::parameter);
        param.setProperty (StateKeys::parameterId, id, nullptr);
        param.setProperty (StateKeys::parameterValue,
                           source.getChildWithProperty (StateKeys::parameterId, id).getProperty (StateKeys::parameterValue), nullptr);
        patch.appendChild (param, nullptr);
    }

    // createXml's result is released to the root, which then owns and deletes it.
    root.addChildElement (patch.createXml().release());

    // A failed or short write leaves an existing target untouched.
    const auto text = root.toString();   // "\r\n" line ends already
    // Any write failure is reported with the same permissions message.
    if (replaceFileWithText (target, text).failed())
        return juce::Result::fail (cannotWriteMessage);

    return juce::Result::ok();
}
