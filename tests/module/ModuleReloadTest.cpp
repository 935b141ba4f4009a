// The built VST3 module as a Linux host treats it: opened with dlopen, entered, an instance created
// through its factory, run for a block and destroyed, left, closed with dlclose, and then the same
// again in the same process. This program links no JUCE of its own, as a host would not.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/PrivateXDisplay.h"

using namespace Steinberg;

namespace
{
    // The module's JUCE opens an X display as an instance starts, ":0.0" when DISPLAY is unset: on
    // a display of this program's own it cannot land on another test's Xvfb, which may go away
    // while this one runs (JUCE then ends the process).
    PrivateXDisplay privateDisplay;

    const std::string modulePath = std::string (QUILLMAR_VST3_BUNDLE) + "/Contents/x86_64-linux/Quillmar.so";

    bool moduleIsMapped()
    {
        // RTLD_NOLOAD finds the module only while it is mapped, and then counts one more reference.
        void* handle = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (handle != nullptr)
            dlclose (handle);
        return handle != nullptr;
    }

    template <typename Function>
    Function* entryPoint (void* module, const char* name)
    {
        return reinterpret_cast<Function*> (dlsym (module, name));
    }

    /** Prepares the component for 48 kHz, processes one block of silence on every bus the module
        reports and checks that the output is finite. */
    void processOneBlock (Vst::IComponent& component)
    {
        Vst::IAudioProcessor* processor = nullptr;
        ASSERT_EQ (component.queryInterface (Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&processor)), kResultOk);

        constexpr int32 blockSize = 512;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
        EXPECT_EQ (processor->setupProcessing (setup), kResultOk);
        EXPECT_EQ (component.setActive (true), kResultOk);
        EXPECT_EQ (processor->setProcessing (true), kResultOk);

        // One buffer set per bus, with the channel count the module reports for it.
        auto makeBuses = [&] (Vst::BusDirection direction, std::vector<std::vector<float>>& samples,
                              std::vector<float*>& pointers, std::vector<Vst::AudioBusBuffers>& buses)
        {
            const auto count = component.getBusCount (Vst::kAudio, direction);
            for (int32 bus = 0; bus < count; ++bus)
            {
                Vst::BusInfo info {};
                component.getBusInfo (Vst::kAudio, direction, bus, info);
                for (int32 channel = 0; channel < info.channelCount; ++channel)
                    samples.emplace_back (blockSize, 0.0f);
                buses.emplace_back().numChannels = info.channelCount;
            }
            for (auto& channel : samples)
                pointers.push_back (channel.data());
            size_t next = 0;
            for (auto& bus : buses)
            {
                bus.channelBuffers32 = pointers.data() + next;
                next += (size_t) bus.numChannels;
            }
        };
        std::vector<std::vector<float>> inSamples, outSamples;
        std::vector<float*> inPointers, outPointers;
        std::vector<Vst::AudioBusBuffers> inBuses, outBuses;
        makeBuses (Vst::kInput, inSamples, inPointers, inBuses);
        makeBuses (Vst::kOutput, outSamples, outPointers, outBuses);
        ASSERT_FALSE (outBuses.empty());

        Vst::ProcessData data;
        data.numSamples = blockSize;
        data.numInputs = (int32) inBuses.size();
        data.inputs = inBuses.data();
        data.numOutputs = (int32) outBuses.size();
        data.outputs = outBuses.data();
        EXPECT_EQ (processor->process (data), kResultOk);
        for (const auto& channel : outSamples)
            for (float sample : channel)
                ASSERT_TRUE (std::isfinite (sample));

        EXPECT_EQ (processor->setProcessing (false), kResultOk);
        EXPECT_EQ (component.setActive (false), kResultOk);
        processor->release();
    }

    /** One host session with the module: open, enter, create, use and destroy one instance, leave
        and close. */
    void openUseAndClose()
    {
        void* module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();

        auto* moduleEntry = entryPoint<bool (void*)> (module, "ModuleEntry");
        auto* moduleExit = entryPoint<bool()> (module, "ModuleExit");
        auto* getFactory = entryPoint<IPluginFactory*()> (module, "GetPluginFactory");
        ASSERT_TRUE (moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
        ASSERT_TRUE (moduleEntry (module));

        IPluginFactory* factory = getFactory();
        ASSERT_NE (factory, nullptr);

        bool created = false;
        for (int32 index = 0; index < factory->countClasses(); ++index)
        {
            PClassInfo info {};
            ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
            if (std::strcmp (info.category, kVstAudioEffectClass) != 0)
                continue;

            Vst::IComponent* component = nullptr;
            ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component)), kResultOk);
            ASSERT_NE (component, nullptr);
            EXPECT_EQ (component->initialize (nullptr), kResultOk);
            processOneBlock (*component);
            EXPECT_EQ (component->terminate(), kResultOk);
            component->release();
            created = true;
        }
        EXPECT_TRUE (created) << "the factory lists no audio module class";

        factory->release();
        EXPECT_TRUE (moduleExit());
        EXPECT_EQ (dlclose (module), 0) << dlerror();
    }
}

TEST (PluginModule, IsReallyUnloadedAfterUseAndWorksWhenLoadedAgain)
{
    ASSERT_FALSE (moduleIsMapped());

    for (int session = 1; session <= 2; ++session)
    {
        SCOPED_TRACE ("session " + std::to_string (session));
        openUseAndClose();
        if (HasFatalFailure())
            return;
        // Held in memory by a unique symbol or another module binding to it, the next dlopen would
        // quietly reuse the old mapping and its static data.
        EXPECT_FALSE (moduleIsMapped()) << "dlclose left the module mapped";
    }
}
