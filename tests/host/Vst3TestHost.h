#pragma once
// A small VST3 host written against the SDK's interfaces, loading the built
// bundle's binary as every VST3 host does: dlopen, ModuleEntry,
// GetPluginFactory, a component and its controller connected to each other,
// setupProcessing, setActive, setProcessing, process. It hands the plug-in
// exactly what a test asks for (a damaged state, a block longer than promised),
// which JUCE's own hosting would refuse or tidy up first.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vst3host
{
using Bytes = std::vector<uint8_t>;

// A state stream over bytes the test owns (IBStream only, as the simplest hosts offer).
class MemoryStream : public Steinberg::IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream(Bytes b) : bytes(std::move(b)) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;

    Bytes bytes;

private:
    Steinberg::int64 position = 0;
};

// Parameter changes for one block: one point per parameter at sample 0.
class ParameterChanges : public Steinberg::Vst::IParameterChanges
{
public:
    ParameterChanges();
    ~ParameterChanges();
    void set(Steinberg::Vst::ParamID id, double normalised);
    bool empty() const { return queues.empty(); }
    void clear();
    // Empties every queue but keeps them, so that a plug-in reporting the same
    // parameters again allocates nothing in the host.
    void rewind();

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) queues.size(); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                    Steinberg::int32& index) override;

private:
    class Queue;
    std::vector<std::unique_ptr<Queue>> queues;
};

class Plugin
{
public:
    // Loads the bundle's binary once per process and creates one instance,
    // set up for `maxBlock` samples at `rate` and running.
    explicit Plugin(int maxBlock, double rate = 48000.0);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool ok() const { return component != nullptr && processor != nullptr && controller != nullptr; }
    const std::string& error() const { return problem; }

    Steinberg::int32 parameterCount() const;
    Steinberg::Vst::ParameterInfo parameterInfo(Steinberg::int32 index) const;
    // The ID of the parameter with this title; kNoParamId when none has it.
    Steinberg::Vst::ParamID idOf(const std::string& title) const;

    // One block of stereo audio through process(); in and out may be the same.
    Steinberg::tresult process(const float* inL, const float* inR, float* outL, float* outR, int numSamples,
                               ParameterChanges* changes = nullptr);
    // A block of silence carrying parameter changes.
    Steinberg::tresult send(ParameterChanges& changes, int numSamples = 64);

    Bytes state();
    Steinberg::tresult restore(const Bytes& bytes);

    Steinberg::uint32 latency() const { return processor->getLatencySamples(); }
    // setProcessing(false), setActive(false), setActive(true), setProcessing(true):
    // the plug-in prepares itself for its current settings.
    void reactivate();

private:
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    int maxBlock;
    std::string problem;
    std::unique_ptr<ParameterChanges> reported;
};

// The parts of a state this plug-in's wrapper writes: the processor's block,
// then JUCE's trailer (the zero word, the private data, its size, the tag).
struct StateParts
{
    Bytes processorBlock;
    Bytes privateData;
};
bool splitState(const Bytes& state, StateParts& parts);
Bytes joinState(const Bytes& processorBlock, const Bytes& privateData, uint64_t sizeField);
} // namespace vst3host
