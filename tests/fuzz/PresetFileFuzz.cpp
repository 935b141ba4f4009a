// libFuzzer harness for the preset file reader: whatever the bytes, readPresetFile must not crash,
// must leave the record alone when it fails, and whatever it accepts must pass the id, name and
// tree rules and survive a write and a second read unchanged.

#include "fuzz/FuzzerEntryPoints.h"
#include "plugin/NimbraProcessor.h"
#include "support/ProcessorInternals.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<NimbraProcessor> processor;
    juce::File scratchFolder;
    juce::String validDocument;

    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }

    /** A complete preset as the writer makes it, which the fuzzer's edits start from. */
    juce::String makeValidDocument()
    {
        const PresetRecord record { "0123456789abcdef0123456789abcdef", "Drone", internals (*processor).getCurrentStateTree() };
        const auto file = scratchFolder.getChildFile ("seed.quillmarpreset");
        check (processor->presetLibrary.writePresetFile (file, record).wasOk());
        return file.loadFileAsString();
    }

    void readAndCheck (const juce::MemoryBlock& bytes)
    {
        const auto& library = processor->presetLibrary;
        const auto file = scratchFolder.getChildFile ("input.quillmarpreset");
        check (file.replaceWithData (bytes.getData(), bytes.getSize()) || bytes.getSize() == 0);

        PresetRecord record { "untouched", "untouched", {} };
        if (library.readPresetFile (file, record).failed())
        {
            check (record.id == "untouched" && record.name == "untouched" && ! record.state.isValid());
            return;
        }

        check (isValidPresetId (record.id));
        check (isValidPresetName (record.name).wasOk() && record.name == record.name.trim());
        check (record.state.getNumChildren() == 70);
        check (library.validateParameterTree (record.state).wasOk());

        const auto copy = scratchFolder.getChildFile ("copy.quillmarpreset");
        check (library.writePresetFile (copy, record).wasOk());
        PresetRecord again;
        check (library.readPresetFile (copy, again).wasOk());
        check (again.id == record.id && again.name == record.name);
        for (const auto* id : parameterIds)
            check (again.state.getChildWithProperty ("id", juce::String (id)).getProperty ("value").toString()
                   == record.state.getChildWithProperty ("id", juce::String (id)).getProperty ("value").toString());
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    scratchFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("quillmar-preset-fuzz-" + juce::Uuid().toString());
    check (scratchFolder.createDirectory().wasOk());
    processor = std::make_unique<NimbraProcessor> (juce::PluginHostType::UnknownHost, scratchFolder.getFullPathName());
    validDocument = makeValidDocument();
    // Registered after JUCE's own statics exist, so this runs before they are destroyed: the
    // processor and JUCE must go while JUCE's shutdown list is still alive.
    std::atexit ([]
    {
        processor.reset();
        juceInitialiser.reset();
        scratchFolder.deleteRecursively();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2 || size > (size_t) PresetLibrary::maximumFileSize)
        return 0;

    juce::MemoryBlock bytes;
    if ((data[0] & 1) != 0)
    {
        // The rest is the whole file.
        bytes.append (data + 1, size - 1);
    }
    else
    {
        // The rest replaces a stretch of a valid preset, so mutations reach the deeper rules.
        const auto text = validDocument.toRawUTF8();
        const auto length = validDocument.getNumBytesAsUTF8();
        const auto at = (size_t) data[1] * length / 256;
        const auto cut = std::min (length - at, (size_t) (data[0] >> 1) * 4);
        bytes.append (text, at);
        bytes.append (data + 2, size - 2);
        bytes.append (text + at + cut, length - at - cut);
    }

    readAndCheck (bytes);
    return 0;
}
