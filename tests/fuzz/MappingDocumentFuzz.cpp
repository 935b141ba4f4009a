// Feeds arbitrary text to the mapping document reader. Besides crashes and sanitizer reports it
// aborts on a partial publication: a failed load must leave the engine exactly as it was, and a
// successful one must write a document that reads back to itself.

#include "fuzz/FuzzerEntryPoints.h"
#include "plugin/ParameterMidiMapping.h"
#include "plugin/Parameters.h"
#include "support/TreeProcessor.h"

#include <cstdlib>

namespace
{
    // Created once and never destroyed: libFuzzer leaves through exit(), after JUCE's own statics
    // may be gone.
    juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
    TreeProcessor* processor = nullptr;

    // A starting state with a Shift control, a device binding and a button, so that a failed load
    // has something to destroy.
    const char* startingDocument =
        "<QUILLMAR_MIDI version=\"2\"><SHIFT kind=\"9\" channel=\"2\" number=\"1\"/>"
        "<MAP parameter=\"volume\" kind=\"11\" channel=\"1\" number=\"7\" device=\"usb-a\" deviceName=\"A\"/>"
        "<MAP parameter=\"latch1\" kind=\"9\" channel=\"1\" number=\"36\" shifted=\"1\"/></QUILLMAR_MIDI>";
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    processor = new TreeProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ParameterMidiMapping mapping (processor->parameters);
    if (mapping.loadFromText (startingDocument).failed())
        std::abort();

    const auto before = mapping.saveToText();
    const int count = mapping.changeCounter.load();
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    if (mapping.loadFromText (text).failed())
    {
        if (mapping.saveToText() != before || mapping.changeCounter.load() != count)
            std::abort(); // partly published
        return 0;
    }

    const auto written = mapping.saveToText();
    ParameterMidiMapping reread (processor->parameters);
    if (reread.loadFromText (written).failed() || reread.saveToText() != written)
        std::abort(); // what it writes, it must read back
    return 0;
}
