#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include "support/BufferChecks.h"
#include "support/PrivateXDisplay.h"

// Loads the built Quillmar.vst3 the way a host does: through the VST3 factory and JUCE's VST3
// hosting, so the module's exports, its factory entries and the wrapper's parameters are real.
namespace
{
    // The editor tests open real windows; without a display this program brings its own Xvfb.
    PrivateXDisplay privateDisplay;

    struct LoadedPlugin
    {
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };

    LoadedPlugin load (double rate = 44100.0, int block = 512)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, QUILLMAR_VST3_BUNDLE);
        if (types.size() != 1)
            return {};

        juce::String error;
        LoadedPlugin loaded { *types[0], format.createInstanceFromDescription (*types[0], rate, block, error) };
        EXPECT_TRUE (error.isEmpty()) << error;
        return loaded;
    }

    // The VST3 wrapper adds its program and bypass parameters and 2080 "MIDI CC" parameters.
    juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& p)
    {
        juce::Array<juce::AudioProcessorParameter*> own;
        for (auto* param : p.getParameters())
        {
            const auto name = param->getName (100);
            if (! name.startsWith ("MIDI CC ") && param != p.getBypassParameter() && name != "Program")
                own.add (param);
        }
        return own;
    }

    // The oversampler's integer latency in host samples: two half-band stages at 44.1 kHz, one at 96 kHz.
    constexpr int expectedLatency44k = 38, expectedLatency96k = 31;
}

TEST (Vst3Host, FactoryDescribesTheInstrument)
{
    auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr) << "could not load " << QUILLMAR_VST3_BUNDLE;

    const auto& d = plugin.description;
    EXPECT_EQ (d.name, "Quillmar");
    EXPECT_EQ (d.manufacturerName, "Fenwright");
    EXPECT_EQ (d.category, "Instrument|Synth");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.pluginFormatName, "VST3");

    auto& p = *plugin.instance;
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getNumPrograms(), 5);
    EXPECT_NE (p.getBypassParameter(), nullptr);
}

TEST (Vst3Host, ExposesTheSeventyParametersWithTheirTexts)
{
    auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    const auto own = ownParameters (*plugin.instance);
    ASSERT_EQ (own.size(), 70);

    struct Row { int index; const char* name; const char* defaultText; };
    const Row rows[] {
        { 0, "Tune 1", "10:12 (65.40 Hz)" }, { 1, "Sensor 1", "7:00 (0.0 %)" }, { 2, "Latch 1", "Off" },
        { 21, "Tune 8", "11:05 (392.00 Hz)" }, { 26, "Mod Source 12", "Off" }, { 41, "Pitch 1234", "4:00 (0.00 st)" },
        { 47, "Hold Gate", "5:00 (100%)" }, { 49, "LFO Freq B", "12:00 (3.098 Hz)" },
        { 53, "Delay Time 2", "1:00 (213.8 ms)" }, { 62, "Volume", "2:30" }, { 64, "CV Voices Source", "Off" },
        { 66, "MIDI Base Note", "60" }, { 67, "Noise & Bleed", "On" }, { 69, "LFO Sync B", "Off" },
    };
    for (const auto& row : rows)
    {
        auto* param = own[row.index];
        EXPECT_EQ (param->getName (100), juce::String (row.name)) << row.index;
        EXPECT_EQ (param->getText (param->getDefaultValue(), 1024), juce::String (row.defaultText)) << row.name;
    }
}

TEST (Vst3Host, ReportsLatencyAndRendersFiniteAudio)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        constexpr int block = 512;
        auto plugin = load (rate, block);
        ASSERT_NE (plugin.instance, nullptr);
        auto& p = *plugin.instance;

        p.enableAllBuses();
        p.setRateAndBufferSizeDetails (rate, block);
        p.prepareToPlay (rate, block);
        // The wrapper tells the host about the new latency through the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        EXPECT_EQ (p.getLatencySamples(), rate == 44100.0 ? expectedLatency44k : expectedLatency96k) << rate;

        juce::AudioBuffer<float> buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), block);
        for (int n = 0; n < 200; ++n)
        {
            juce::MidiBuffer midi;
            if (n == 1)
                for (int note = 60; note < 68; ++note)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), note);
            if (n == 150)
                for (int note = 60; note < 68; ++note)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            buffer.clear();
            p.processBlock (buffer, midi);
            ASSERT_TRUE (allFinite (buffer)) << "block " << n << " at " << rate;
        }
        p.releaseResources();
    }
}

TEST (Vst3Host, ProgramsAreOfferedByName)
{
    auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    auto& p = *plugin.instance;

    const char* names[] { "01 Organ", "02 FM Two Loops", "03 LFO", "04 Delay Reverb", "05 Distortion" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (p.getProgramName (i), juce::String (names[i])) << i;
}

TEST (Vst3Host, StateSurvivesSaveAndRestoreThroughTheHost)
{
    auto source = load();
    ASSERT_NE (source.instance, nullptr);
    auto own = ownParameters (*source.instance);
    ASSERT_EQ (own.size(), 70);

    // Distinct values on every parameter: floats anywhere in 0..1, switches and choices at their
    // top, the base note on its grid (note 48).
    for (int i = 0; i < own.size(); ++i)
    {
        auto* param = own[i];
        float v = param->getNumSteps() < 1000 ? 1.0f : (float) ((i * 37) % 100) / 100.0f;
        if (param->getName (100) == "MIDI Base Note")
            v = 48.0f / 115.0f;
        param->setValueNotifyingHost (v);
    }

    juce::MemoryBlock saved;
    source.instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto restored = load();
    ASSERT_NE (restored.instance, nullptr);
    restored.instance->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    const auto again = ownParameters (*restored.instance);
    ASSERT_EQ (again.size(), 70);
    for (int i = 0; i < own.size(); ++i)
        EXPECT_NEAR (again[i]->getValue(), own[i]->getValue(), 1e-6f) << own[i]->getName (100);
}

namespace
{
    juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& p, const juce::String& name)
    {
        for (auto* param : p.getParameters())
            if (param->getName (100) == name)
                return param;
        return nullptr;
    }

    // The instrument's own state inside the host's: the component's stream begins with its blob.
    std::unique_ptr<juce::XmlElement> instrumentState (juce::AudioPluginInstance& p)
    {
        juce::MemoryBlock hostState;
        p.getStateInformation (hostState);
        const auto host = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (host == nullptr || host->getChildByName ("IComponent") == nullptr)
            return {};
        juce::MemoryBlock component;
        component.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText());
        return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    }

    double instrumentValue (juce::AudioPluginInstance& p, const char* id)
    {
        if (const auto state = instrumentState (p))
            if (auto* param = state->getChildByAttribute ("id", id))
                return param->getDoubleAttribute ("value");
        return std::nan ("");
    }

    void processBlocks (juce::AudioPluginInstance& p, int count)
    {
        juce::AudioBuffer<float> buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 512);
        for (int n = 0; n < count; ++n)
        {
            juce::MidiBuffer midi;
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    }
}

// A host's program change reaches the plug-in off the plug-in's own message thread (on Linux a
// plug-in runs JUCE's message loop on a thread of its own until an editor opens). JUCE's wrapper
// holds parameter changes made there back until after the next processed block, so the host,
// told to re-read the values, used to read the old ones (Dist Mix at its default).
TEST (Vst3Host, HostReadsTheProgramsValuesAfterAProgramChange)
{
    auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    auto& p = *plugin.instance;

    p.setCurrentProgram (4);
    EXPECT_EQ (p.getCurrentProgram(), 4);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    // These parameters run from 0 to 1, so their normalised values are the plain ones.
    struct Row { const char* name; const char* id; float value; };
    const Row rows[] { { "Dist Mix", "distmix", 0.7f }, { "Drive", "distdrive", 0.6f },
                       { "Delay Time 1", "dlytime1", 0.55f }, { "Delay FB", "dlyfb", 0.33f },
                       { "Volume", "volume", 0.75f }, { "Delay Mix", "dlymix", 0.5f } };
    for (const auto& row : rows)
    {
        auto* param = parameterNamed (p, row.name);
        ASSERT_NE (param, nullptr) << row.name;
        EXPECT_NEAR (param->getValue(), row.value, 1e-6f) << row.name << " as the host reads it";
    }
    EXPECT_NEAR (instrumentValue (p, "distmix"), 0.7, 1e-6);

    // Once a block has run, a value the host sets stays: neither the timer nor anything held
    // back since the program change replaces it. (Before that first block, JUCE 7.0.5's wrapper
    // still sends the program's values after it and its host applies them again.)
    p.enableAllBuses();
    p.setRateAndBufferSizeDetails (44100.0, 512);
    p.prepareToPlay (44100.0, 512);
    processBlocks (p, 2);
    auto* distMix = parameterNamed (p, "Dist Mix");
    distMix->setValueNotifyingHost (0.2f);
    processBlocks (p, 10);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    processBlocks (p, 10);
    EXPECT_NEAR (distMix->getValue(), 0.2f, 1e-6f);
    EXPECT_NEAR (instrumentValue (p, "distmix"), 0.2, 1e-6);
    EXPECT_EQ (p.getCurrentProgram(), 4);
    p.releaseResources();
}

//==================================================================================================
namespace
{
    void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    /** The plug-in's editor in a top-level window of its own, as a host shows it. */
    struct OpenEditor
    {
        explicit OpenEditor (juce::AudioPluginInstance& p) : editor (p.createEditorIfNeeded())
        {
            if (editor == nullptr)
                return;
            window.setSize (editor->getWidth(), editor->getHeight());
            window.addAndMakeVisible (*editor);
            window.addToDesktop (0);
            window.setVisible (true);   // the hosting view attaches the plug-in's window now
            pump (200);
        }

        ~OpenEditor()
        {
            editor.reset();
            window.removeFromDesktop();
        }

        juce::Component window;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    float normalised (juce::AudioPluginInstance& p, int ownIndex) { return ownParameters (p)[ownIndex]->getValue(); }

    constexpr int sensor1 = 1, latch1 = 2;   // the first voice's parameters come first

    juce::MidiBuffer oneNote (int note)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        return midi;
    }

    /** Renders one block and returns its energy. */
    double render (juce::AudioPluginInstance& p, juce::MidiBuffer midi, int block = 512)
    {
        juce::AudioBuffer<float> buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), block);
        buffer.clear();
        p.processBlock (buffer, midi);
        double energy = 0.0;
        for (int i = 0; i < block; ++i)
            energy += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        return energy;
    }

    void prepare (juce::AudioPluginInstance& p)
    {
        p.enableAllBuses();
        p.setRateAndBufferSizeDetails (44100.0, 512);
        p.prepareToPlay (44100.0, 512);
    }
}

namespace
{
    /** Chooses the program, then pumps the host's message loop until the plug-in has told the
        host every value of it (as performEdit, from the plug-in's own message thread), and lets
        the host hand what it kept of those to the controller: JUCE's hosting does that on a
        timer of its message thread, which a loaded machine may hold back, and before every save. */
    void chooseProgramAndWaitForTheHostToShowIt (juce::AudioPluginInstance& p, int program)
    {
        struct Heard final : juce::AudioProcessorParameter::Listener
        {
            void parameterValueChanged (int, float) override
            {
                if (! juce::MessageManager::existsAndIsCurrentThread())
                    ++fromThePlugIn;
            }
            void parameterGestureChanged (int, bool) override {}
            std::atomic<int> fromThePlugIn { 0 };
        } heard;

        const auto own = ownParameters (p);
        for (auto* param : own)
            param->addListener (&heard);
        p.setCurrentProgram (program);
        for (int waited = 0; heard.fromThePlugIn < own.size() && waited < 10000; waited += 20)
            pump (20);
        juce::MemoryBlock handedOver;
        p.getStateInformation (handedOver);
        for (auto* param : own)
            param->removeListener (&heard);
        EXPECT_GE (heard.fromThePlugIn, own.size()) << "the host never heard the program's values";
    }
}

// Ardour reopens a session by choosing the saved program on the plug-in's controller, off the
// plug-in's message thread, and then restoring the saved state (that program with edits on top).
// The wrapper holds the program's values back until after the next processed block, and the host
// then applied them over the restored ones. Whatever the program and whether the first call
// carries samples or not, the restored state must be what the plug-in holds and what the host
// reads once blocks have run.
TEST (Vst3Host, RestoredStateOutlivesTheProgramChosenBeforeIt)
{
    struct Row { int program; int firstBlockSamples; };
    const Row rows[] { { 1, 512 }, { 2, 512 }, { 3, 512 }, { 4, 512 }, { 1, 0 }, { 4, 0 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ("program ") + juce::String (row.program) + ", first call "
                      + juce::String (row.firstBlockSamples) + " samples");

        // The state a session holds: the program, then values it does not have on every parameter
        // (anywhere in 0..1, switches and choices off, the base note on its grid).
        juce::MemoryBlock saved;
        std::unique_ptr<juce::XmlElement> expected;
        std::vector<float> expectedValues;
        {
            auto source = load();
            ASSERT_NE (source.instance, nullptr);
            // The edits follow the program as a host's user makes them: once the host shows the
            // program. JUCE's hosting keeps an edit the plug-in announces from its own message
            // thread (here, the program's values) until its next flush, and an edit the host makes
            // meanwhile on its own thread goes straight in and is then overwritten by that flush.
            chooseProgramAndWaitForTheHostToShowIt (*source.instance, row.program);
            const auto own = ownParameters (*source.instance);
            ASSERT_EQ (own.size(), 70);
            for (int i = 0; i < own.size(); ++i)
            {
                auto* param = own[i];
                float v = param->getNumSteps() < 1000 ? 0.0f : (float) ((i * 37) % 100 + 1) / 103.0f;
                if (param->getName (100) == "MIDI Base Note")
                    v = 36.0f / 115.0f;
                param->setValueNotifyingHost (v);
                expectedValues.push_back (param->getValue());
            }
            source.instance->getStateInformation (saved);
            expected = instrumentState (*source.instance);
            ASSERT_NE (expected, nullptr);
            ASSERT_EQ (expected->getIntAttribute ("factoryProgram"), row.program);
        }

        auto plugin = load();
        ASSERT_NE (plugin.instance, nullptr);
        auto& p = *plugin.instance;
        prepare (p);

        p.setCurrentProgram (row.program);
        p.setStateInformation (saved.getData(), (int) saved.getSize());
        render (p, {}, row.firstBlockSamples);
        processBlocks (p, 4);
        pump (300);
        processBlocks (p, 4);
        pump (100);

        const auto state = instrumentState (p);
        ASSERT_NE (state, nullptr);
        EXPECT_TRUE (state->isEquivalentTo (expected.get(), false))
            << "saved after restoring:\n" << state->toString() << "\nrestored:\n" << expected->toString();

        const auto own = ownParameters (p);
        for (int i = 0; i < own.size(); ++i)
            EXPECT_NEAR (own[i]->getValue(), expectedValues[(size_t) i], 1e-6f) << own[i]->getName (100) << " as the host reads it";
        p.releaseResources();
    }
}

// A value the host sets straight after choosing a program, before any block has run, is newer
// than the program's and must stay, in the plug-in and in the host.
TEST (Vst3Host, AValueSetStraightAfterAProgramStays)
{
    auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    auto& p = *plugin.instance;
    prepare (p);

    p.setCurrentProgram (4);
    auto* distMix = parameterNamed (p, "Dist Mix");
    ASSERT_NE (distMix, nullptr);
    distMix->setValueNotifyingHost (0.25f);
    processBlocks (p, 4);
    pump (300);
    processBlocks (p, 4);
    pump (100);

    EXPECT_NEAR (distMix->getValue(), 0.25f, 1e-6f);
    EXPECT_NEAR (instrumentValue (p, "distmix"), 0.25, 1e-6);
    EXPECT_NEAR (instrumentValue (p, "distdrive"), 0.6, 1e-6) << "the program's own value";
    EXPECT_EQ (p.getCurrentProgram(), 4);
    p.releaseResources();
}

TEST (Vst3HostEditor, OpensAtItsSizeResizesWithinLimitsAndCloses)
{
    auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    {
        OpenEditor open (*plugin.instance);
        ASSERT_NE (open.editor, nullptr);
        auto& editor = *open.editor;
        EXPECT_EQ (editor.getWidth(), 1000);
        EXPECT_EQ (editor.getHeight(), 898);
        EXPECT_NE (open.window.getPeer(), nullptr);

        struct { int w, h, expectedW, expectedH; } sizes[] = {
            { 1240, 1113, 1240, 1113 },
            { 5000, 5000, 1600, 1436 },   // the largest size the plug-in accepts
            { 100, 100, 600, 539 },       // the smallest
            { 1000, 898, 1000, 898 },
        };
        for (auto& s : sizes)
        {
            editor.setSize (s.w, s.h);
            pump (50);
            EXPECT_NEAR (editor.getWidth(), s.expectedW, 1) << s.w << " x " << s.h;
            EXPECT_NEAR (editor.getHeight(), s.expectedH, 1) << s.w << " x " << s.h;
        }
    }
    EXPECT_EQ (plugin.instance->getActiveEditor(), nullptr) << "closed";
}

// MIDI latch flips reach their parameters from the processor's timer work, which the editor's
// display frames carry while it shows, the processor's own timer stood down meanwhile. Were the
// frames not to carry it, a flip would wait for as long as they go on, so the wait can be as long
// as the busiest machine needs.
TEST (Vst3HostEditor, MidiLatchKeyReachesTheLatchParameterWhileTheEditorShows)
{
    auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    auto& p = *plugin.instance;
    prepare (p);
    OpenEditor open (p);
    ASSERT_NE (open.editor, nullptr);
    ASSERT_EQ (normalised (p, latch1), 0.0f);

    // On, then off once the first flip has arrived: the second comes long after the frames took
    // the work over, and shows they go on carrying it.
    for (const bool latched : { true, false })
    {
        render (p, oneNote (48));   // an octave below the base note: latch key of voice 1
        const auto start = juce::Time::getMillisecondCounter();
        while ((normalised (p, latch1) >= 0.5f) != latched && juce::Time::getMillisecondCounter() - start < 10000)
            pump (5);
        ASSERT_EQ (normalised (p, latch1) >= 0.5f, latched)
            << "the flip to " << (latched ? "on" : "off") << " never reached the latch parameter in 10 s";
    }
    p.releaseResources();
}

TEST (Vst3HostEditor, TwoInstancesWithEditorsOpenPlayIndependently)
{
    auto a = load(), b = load();
    ASSERT_NE (a.instance, nullptr);
    ASSERT_NE (b.instance, nullptr);
    prepare (*a.instance);
    prepare (*b.instance);
    OpenEditor editorA (*a.instance), editorB (*b.instance);
    ASSERT_NE (editorA.editor, nullptr);
    ASSERT_NE (editorB.editor, nullptr);

    // A's latch key latches A's first voice only.
    render (*a.instance, oneNote (48));
    render (*b.instance, {});
    const auto start = juce::Time::getMillisecondCounter();
    while (normalised (*a.instance, latch1) < 0.5f && juce::Time::getMillisecondCounter() - start < 2000)
        pump (5);
    EXPECT_GE (normalised (*a.instance, latch1), 0.5f);
    EXPECT_EQ (normalised (*b.instance, latch1), 0.0f);
    EXPECT_EQ (normalised (*b.instance, sensor1), 0.0f);

    double energyA = 0.0, energyB = 0.0;
    for (int n = 0; n < 40; ++n)
    {
        energyA += render (*a.instance, {});
        energyB += render (*b.instance, {});
    }
    EXPECT_GT (energyA, 1.0) << "the latched voice sounds in A";
    EXPECT_LT (energyB, energyA * 1.0e-2) << "B keeps to its noise floor";
    a.instance->releaseResources();
    b.instance->releaseResources();
}

// Opening and closing the editor while another thread renders, as hosts do.
TEST (Vst3HostConcurrency, OpenAndCloseTheEditorTwentyTimesWhileRendering)
{
    auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    auto& p = *plugin.instance;
    prepare (p);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        for (int n = 0; ! stop.load(); ++n)
        {
            render (p, oneNote (n % 3 == 0 ? 48 + n % 8 : 60 + n % 8), 256);
            blocks.fetch_add (1);
        }
    });

    for (int round = 0; round < 20; ++round)
    {
        OpenEditor open (p);
        ASSERT_NE (open.editor, nullptr) << round;
        pump (30);
    }
    stop.store (true);
    audio.join();
    EXPECT_GT (blocks.load(), 20);
    EXPECT_EQ (p.getActiveEditor(), nullptr);
    p.releaseResources();
}

//==================================================================================================
namespace
{
    /** A host's transport, rolling or stopped. */
    struct Transport : juce::AudioPlayHead
    {
        bool playing = true;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);
            info.setBpm (120.0);
            return info;
        }
    };
}

// A host's NaN or infinity (an automation or scripting fault) reaches the instrument through
// JUCE's wrapper unchecked; it used to silence every voice and be saved. Each kind of parameter
// keeps its former value: three held pads sound on exactly as in a twin instance that never got
// the value, and the instrument's saved state holds the former value. While the transport rolls
// the wrapper leaves the value to the audio call as it is; stopped, its controller applies the
// value itself, after clamping infinities to the range's ends (a value the instrument cannot
// tell from a real one), so only NaN is sent then.
TEST (Vst3Host, NonFiniteValuesFromTheHostKeepTheFormerValue)
{
    // Normalised values away from the defaults: for these knobs the plain ones, the switch on,
    // the choice at its first entry (LFO/CV).
    struct Row { const char* name; const char* id; float former; };
    const Row rows[] { { "Tune 1", "tune1", 0.625f }, { "Volume", "volume", 0.625f },
                       { "Vibrato", "vibrato", 1.0f }, { "Mod Source 12", "modsrc12", 0.0f } };
    struct Sent { const char* what; float value; bool playing; };
    const Sent sent[] { { "NaN while playing", std::numeric_limits<float>::quiet_NaN(), true },
                        { "+inf while playing", std::numeric_limits<float>::infinity(), true },
                        { "-inf while playing", -std::numeric_limits<float>::infinity(), true },
                        { "NaN while stopped", std::numeric_limits<float>::quiet_NaN(), false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto plugin = load(), twin = load();
        ASSERT_NE (plugin.instance, nullptr);
        ASSERT_NE (twin.instance, nullptr);
        auto& p = *plugin.instance;
        auto& t = *twin.instance;
        Transport transport;
        for (auto* instance : { &p, &t })
        {
            prepare (*instance);
            instance->setPlayHead (&transport);
            auto* param = parameterNamed (*instance, row.name);
            ASSERT_NE (param, nullptr);
            param->setValueNotifyingHost (row.former);
            juce::MidiBuffer pads;
            for (int note : { 60, 61, 62 })
                pads.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            render (*instance, pads);
            for (int block = 0; block < 30; ++block)
                render (*instance, {});
        }

        for (const auto& s : sent)
        {
            SCOPED_TRACE (s.what);
            transport.playing = s.playing;
            parameterNamed (p, row.name)->setValueNotifyingHost (s.value);

            double played = 0.0, expected = 0.0;
            for (int block = 0; block < 8; ++block)
            {
                played += render (p, {});
                expected += render (t, {});
            }
            EXPECT_GT (expected, 0.05) << "the pads sound";
            EXPECT_NEAR (played / expected, 1.0, 1.0e-6) << "as loud as the twin";
            EXPECT_EQ (instrumentValue (p, row.id), (double) row.former) << "in the instrument's saved state";
        }
        p.setPlayHead (nullptr);
        t.setPlayHead (nullptr);
        p.releaseResources();
        t.releaseResources();
    }
}
