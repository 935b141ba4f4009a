#pragma once

#include <juce_core/juce_core.h>

/** A per-owner scratch folder under the user's temporary directory, named afresh for every
    instance. Nothing is created on disk here; whatever exists under the name when the owner goes
    away is deleted with it. Message thread. */
struct TempDocumentFolder
{
    TempDocumentFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("quillmar-document-" + juce::Uuid().toString()))
    {
    }

    ~TempDocumentFolder() { folder.deleteRecursively(); }

    TempDocumentFolder (const TempDocumentFolder&) = delete;
    TempDocumentFolder& operator= (const TempDocumentFolder&) = delete;

    juce::File folder;
};
