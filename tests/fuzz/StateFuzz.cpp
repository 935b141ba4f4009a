// libFuzzer harness for the processor's state restore: whatever the bytes, setStateInformation
// must not crash, and whatever it accepts must leave finite parameters, a program in range and
// an identity that is either empty or passes the id and name rules.
//
// Run with a scratch corpus first (libFuzzer adds its finds there) and the seeds second:
//   quillmar_state_fuzz -max_total_time=30 /tmp/state-corpus tests/fuzz/corpus/state
// A seed's first byte picks the mode below: 0x00 = XML text to be framed, 0x01 = raw blob bytes.

#include "fuzz/FuzzerEntryPoints.h"
#include "plugin/NimbraProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
    // Never destroyed: JUCE's own statics go before ours at exit, and tearing JUCE down after
    // them frees its shutdown list twice. The process ends right after the run anyway.
    juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
    NimbraProcessor* processor = nullptr;

    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }

    void restore (const void* data, int size)
    {
        processor->setStateInformation (data, size);

        for (const auto* id : parameterIds)
            check (std::isfinite (processor->parameters.getRawParameterValue (id)->load()));
        check ((unsigned) processor->getCurrentProgram() < 5u);

        const auto info = processor->getUserPresetInfo();
        check (info.id.isEmpty() == info.name.isEmpty());
        check (info.id.isEmpty() || (isValidPresetId (info.id) && isValidPresetName (info.name).wasOk()));
        check (info.id.isNotEmpty() || ! info.modified);
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    processor = new NimbraProcessor (juce::PluginHostType::UnknownHost, juce::String());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;

    // Odd first byte: the rest as raw blob bytes. Even first byte: the rest as the XML text of a
    // correctly framed blob, so the mutations reach the XML reader and the state rules.
    if ((data[0] & 1) != 0)
    {
        restore (data + 1, (int) size - 1);
    }
    else
    {
        juce::MemoryBlock blob;
        juce::MemoryOutputStream out (blob, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) size - 1);
        out.write (data + 1, size - 1);
        out.writeByte (0);
        out.flush();
        restore (blob.getData(), (int) blob.getSize());
    }
    return 0;
}
