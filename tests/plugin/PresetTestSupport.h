#pragma once

#include "engine/ParameterIds.h"
#include "plugin/NimbraProcessor.h"
#include "plugin/PresetLibrary.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

/** A fresh folder under the system's temporary folder, deleted with everything in it. Preset
    tests never touch the user's real preset folder. */
struct TemporaryFolder
{
    TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("quillmar-preset-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    const juce::File folder;
};

/** A preset document as the writer makes it: every parameter at value "0" unless changed. */
inline std::unique_ptr<juce::XmlElement> makePresetXml (const juce::String& id = "0123456789abcdef0123456789abcdef",
                                                        const juce::String& name = "Drone")
{
    auto root = std::make_unique<juce::XmlElement> ("QUILLMAR_PRESET");
    root->setAttribute ("version", "1");
    root->setAttribute ("id", id);
    root->setAttribute ("name", name);

    auto* patch = root->createNewChildElement ("PARAMETERS");
    patch->setAttribute ("factoryProgram", "0");
    for (const auto* parameterId : parameterIds)
    {
        auto* param = patch->createNewChildElement ("PARAM");
        param->setAttribute ("id", parameterId);
        param->setAttribute ("value", "0");
    }
    return root;
}

/** The "PARAM" element of a document's patch with this id, or null. */
inline juce::XmlElement* findParam (juce::XmlElement& root, const juce::String& id)
{
    return root.getChildElement (0)->getChildByAttribute ("id", id);
}

/** A tree the way the processor's state holds it: 70 "PARAM" children with numeric values, the
    float parameters at floatValue and every switch, choice and the note at 0. */
inline juce::ValueTree makeParameterTree (juce::AudioProcessorValueTreeState* parameters = nullptr, float floatValue = 0.0f)
{
    juce::ValueTree tree ("PARAMETERS");
    for (const auto* parameterId : parameterIds)
    {
        const bool isFloat = parameters != nullptr
                          && dynamic_cast<juce::AudioParameterFloat*> (parameters->getParameter (parameterId)) != nullptr;
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", juce::String (parameterId), nullptr);
        param.setProperty ("value", isFloat ? floatValue : 0.0f, nullptr);
        tree.appendChild (param, nullptr);
    }
    return tree;
}

/** The "value" of a tree's child with this id, as the number it stands for. */
inline double valueOf (const juce::ValueTree& tree, const juce::String& id)
{
    return tree.getChildWithProperty ("id", id).getProperty ("value").toString().getDoubleValue();
}

/** A processor whose preset library lives in a temporary folder (not yet created on disk). */
struct PresetLibraryFixture
{
    TemporaryFolder temporary;
    juce::File folder { temporary.folder.getChildFile ("Quillmar").getChildFile ("Presets") };
    NimbraProcessor processor { juce::PluginHostType::UnknownHost, folder.getFullPathName() };
    PresetLibrary& library = processor.presetLibrary;

    /** Saves a new preset named name with every float parameter at floatValue; returns its record. */
    PresetRecord save (const juce::String& name, float floatValue = 0.5f)
    {
        PresetRecord saved;
        const auto result = library.savePreset (name, makeParameterTree (&processor.parameters, floatValue), saved, {});
        EXPECT_TRUE (result.wasOk()) << name << ": " << result.getErrorMessage();
        return saved;
    }

    std::vector<juce::String> listedNames() const
    {
        std::vector<juce::String> names;
        for (const auto& preset : library.getUserPresets())
            names.push_back (preset.name);
        return names;
    }
};
