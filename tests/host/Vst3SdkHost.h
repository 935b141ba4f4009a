#pragma once

// What the test hosts built on the VST3 SDK's interface headers alone share: text helpers, the
// host's objects, and a fixture base that loads the built module and sets up one instance (its
// component and controller created, initialised, connected, the controller given the component's
// state and a component handler), then takes it down in the order hosts use.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

// Unnamed, as the SDK's interface ids are: each test program's file that includes it has its own.
namespace
{
    using namespace Steinberg;

    inline const std::string modulePath = std::string (QUILLMAR_VST3_BUNDLE) + "/Contents/x86_64-linux/Quillmar.so";

    inline bool sameIid (const TUID a, const TUID b) { return FUnknownPrivate::iidEqual (a, b); }

    inline std::string narrow (const Vst::TChar* text)
    {
        std::string result;
        for (; *text != 0; ++text)
            result += *text < 128 ? (char) *text : '?';
        return result;
    }

    inline void copyString (Vst::String128 target, const char* text)
    {
        size_t i = 0;
        for (; text[i] != 0 && i < 127; ++i)
            target[i] = (Vst::TChar) text[i];
        target[i] = 0;
    }

    //==============================================================================================
    // The host's objects. The test owns them, so their counts never delete them: a plug-in may
    // keep a reference it never gives back (JUCE keeps the run loop it asked the frame for).

    /** One host object that offers a single interface, named by its SDK constant. */
    template <typename Interface, const TUID& interfaceIid>
    class HostObject : public Interface
    {
    public:
        HostObject() = default;
        // A copy is a new object of the test's: its count starts afresh.
        HostObject (const HostObject&) : Interface() {}

        tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
        {
            if (sameIid (asked, interfaceIid) || sameIid (asked, FUnknown_iid))
            {
                addRef();
                *obj = this;
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return ++references; }
        uint32 PLUGIN_API release() override { return --references; }

        /** The references taken and not given back, plus the test's own one. */
        uint32 referenceCount() const { return references; }

    private:
        std::atomic<uint32> references { 1 };
    };

    /** A bare host application: a name, and no objects to create. */
    class HostApplication : public HostObject<Vst::IHostApplication, Vst::IHostApplication_iid>
    {
    public:
        explicit HostApplication (const char* nameIn) : name (nameIn) {}

        tresult PLUGIN_API getName (Vst::String128 target) override
        {
            copyString (target, name);
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
        {
            *obj = nullptr;
            return kResultFalse;
        }

    private:
        const char* name;
    };

    /** A state blob in memory. */
    class MemoryStream : public HostObject<IBStream, IBStream_iid>
    {
    public:
        void rewind() { position = 0; }
        size_t size() const { return bytes.size(); }
        const std::vector<char>& contents() const { return bytes; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            const auto count = std::min ((size_t) std::max (numBytes, 0), bytes.size() - position);
            std::memcpy (buffer, bytes.data() + position, count);
            position += count;
            if (numBytesRead != nullptr)
                *numBytesRead = (int32) count;
            return kResultOk;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            const auto count = (size_t) std::max (numBytes, 0);
            if (bytes.size() < position + count)
                bytes.resize (position + count);
            std::memcpy (bytes.data() + position, buffer, count);
            position += count;
            if (numBytesWritten != nullptr)
                *numBytesWritten = (int32) count;
            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            const auto base = mode == kIBSeekCur ? (int64) position : mode == kIBSeekEnd ? (int64) bytes.size() : 0;
            if (base + pos < 0 || base + pos > (int64) bytes.size())
                return kInvalidArgument;
            position = (size_t) (base + pos);
            if (result != nullptr)
                *result = (int64) position;
            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos == nullptr)
                return kInvalidArgument;
            *pos = (int64) position;
            return kResultOk;
        }

    private:
        std::vector<char> bytes;
        size_t position = 0;
    };

    //==============================================================================================
    /** The base of a host fixture: loadInstance in SetUp, unloadInstance last in TearDown. */
    class HostTest : public ::testing::Test
    {
    protected:
        explicit HostTest (const char* hostName) : hostApplication (hostName) {}

        /** Loads the module and sets up the instance with the given component handler, given to the
            controller after connecting, or before it as Ardour does (JUCE's wrapper hands the
            plug-in the handler it has when the two connect). */
        void loadInstance (Vst::IComponentHandler& handler, bool handlerBeforeConnecting = false)
        {
            module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE (module, nullptr) << dlerror();
            auto* moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry"));
            moduleExit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit"));
            auto* getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (module, "GetPluginFactory"));
            ASSERT_TRUE (moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
            ASSERT_TRUE (moduleEntry (module));
            entered = true;
            factory = getFactory();
            ASSERT_NE (factory, nullptr);

            for (int32 index = 0; index < factory->countClasses() && component == nullptr; ++index)
            {
                PClassInfo info {};
                ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
                if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                {
                    ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component)), kResultOk);
                }
            }
            ASSERT_NE (component, nullptr) << "the factory lists no audio module class";
            ASSERT_EQ (component->initialize (&hostApplication), kResultOk);

            TUID controllerClass {};
            ASSERT_EQ (component->getControllerClassId (controllerClass), kResultOk);
            ASSERT_EQ (factory->createInstance (controllerClass, Vst::IEditController_iid, reinterpret_cast<void**> (&controller)), kResultOk);
            ASSERT_NE (controller, nullptr);
            ASSERT_EQ (controller->initialize (&hostApplication), kResultOk);
            if (handlerBeforeConnecting)
            {
                ASSERT_EQ (controller->setComponentHandler (&handler), kResultOk);
            }

            ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&componentConnection)), kResultOk);
            ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&controllerConnection)), kResultOk);
            ASSERT_EQ (componentConnection->connect (controllerConnection), kResultOk);
            ASSERT_EQ (controllerConnection->connect (componentConnection), kResultOk);

            MemoryStream state;
            ASSERT_EQ (component->getState (&state), kResultOk);
            state.rewind();
            controller->setComponentState (&state);
            if (! handlerBeforeConnecting)
            {
                ASSERT_EQ (controller->setComponentHandler (&handler), kResultOk);
            }
        }

        /** Disconnects, terminates and releases the instance, then leaves and closes the module. */
        void unloadInstance()
        {
            if (componentConnection != nullptr && controllerConnection != nullptr)
            {
                componentConnection->disconnect (controllerConnection);
                controllerConnection->disconnect (componentConnection);
            }
            for (auto* connection : { componentConnection, controllerConnection })
                if (connection != nullptr)
                    connection->release();

            if (component != nullptr)
            {
                component->terminate();
                component->release();
            }
            if (controller != nullptr)
            {
                controller->terminate();
                controller->release();
            }
            if (factory != nullptr)
                factory->release();
            if (entered)
            {
                EXPECT_TRUE (moduleExit());
            }
            if (module != nullptr)
            {
                EXPECT_EQ (dlclose (module), 0) << dlerror();
            }
        }

        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;

    private:
        HostApplication hostApplication;
        void* module = nullptr;
        bool (*moduleExit)() = nullptr;
        bool entered = false;
        IPluginFactory* factory = nullptr;
        Vst::IConnectionPoint* componentConnection = nullptr;
        Vst::IConnectionPoint* controllerConnection = nullptr;
    };
}
