/*
 * Carries calls and data between the tests and the plug-in binary. The binary is loaded once, and
 * each Plugin then creates a component and its controller from the shared factory, connects them
 * and starts processing. Audio and parameter changes pass through process(), while saved states
 * pass through in-memory streams that the plug-in reads and writes itself. The streams, queues and
 * change lists belong to the test side, so their reference counts do nothing and they must outlive
 * the call that uses them. The last two functions take a saved state apart and rebuild it, with a
 * size field of the caller's choosing.
 */
#include "Vst3TestHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

using namespace Steinberg;

namespace vst3host
{
namespace
{
// A TUID parameter decays to a pointer, so the length comes from the type: sizeof(TUID) is 16
// bytes, where sizeof(a) would be the size of a pointer.
bool same(const TUID a, const TUID b) { return std::memcmp(a, b, sizeof(TUID)) == 0; }

// The module stays loaded for the whole test process, as hosts keep it: JUCE's
// wrapper does not expect to be unloaded and loaded again.
IPluginFactory* factory(std::string& problem)
{
    // The outcome is kept for the whole process, success or failure. A load that failed is not
    // tried again: each later caller gets null and the same message.
    static std::once_flag once;
    static IPluginFactory* loaded = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        const std::string path = std::string(DORVIEQ_VST3_BUNDLE) + "/Contents/x86_64-linux/QuirenEQ.so";
        // RTLD_NOW resolves the binary's functions here, so a missing symbol fails with a message
        // instead of stopping a test later. RTLD_LOCAL keeps its symbols from being used to
        // resolve libraries loaded afterwards.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
        {
            failure = "dlopen " + path + ": " + ::dlerror();
            return;
        }
        using Entry = bool (*)(void*);
        using GetFactory = IPluginFactory* (PLUGIN_API*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(module, "ModuleEntry"));
        auto get = reinterpret_cast<GetFactory>(::dlsym(module, "GetPluginFactory"));
        // The entry function takes the dlopen handle and has to succeed before the factory is
        // asked for.
        if (entry == nullptr || get == nullptr || !entry(module))
        {
            failure = "no ModuleEntry/GetPluginFactory in " + path;
            return;
        }
        loaded = get();
        if (loaded == nullptr)
            failure = "GetPluginFactory returned nothing";
    });
    problem = failure;
    return loaded;
}
} // namespace

tresult PLUGIN_API MemoryStream::queryInterface(const TUID iid, void** obj)
{
    if (same(iid, IBStream::iid) || same(iid, FUnknown::iid))
    {
        *obj = static_cast<IBStream*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    // A short read is a success, and the caller learns of it from numBytesRead. With 10 bytes held
    // and position 8, a request for 16 copies 2; at or past the end, or for a negative request, it
    // copies 0.
    const auto available = std::max<int64>(0, (int64) bytes.size() - position);
    const auto n = std::min<int64>(std::max<int32>(numBytes, 0), available);
    if (n > 0)
        std::memcpy(buffer, bytes.data() + position, (size_t) n);
    position += n;
    if (numBytesRead != nullptr)
        *numBytesRead = (int32) n;
    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0)
        return kInvalidArgument;
    // Writing in the middle overwrites what is there, and the vector grows only when the write
    // runs past its end. After a seek beyond the end, the resize fills the gap with zeros.
    if ((size_t) position + (size_t) numBytes > bytes.size())
        bytes.resize((size_t) position + (size_t) numBytes);
    std::memcpy(bytes.data() + position, buffer, (size_t) numBytes);
    position += numBytes;
    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    // A mode other than set or current counts from the end. The result may lie past the end but
    // not before the start, and a refused seek leaves the position unchanged.
    const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();
    if (base + pos < 0)
        return kInvalidArgument;
    position = base + pos;
    if (result != nullptr)
        *result = position;
    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = position;
    return kResultTrue;
}

// The points of one parameter within a block, as offset and normalised value. They stay in the
// order they were added; nothing sorts them by offset.
class ParameterChanges::Queue : public Vst::IParamValueQueue
{
public:
    explicit Queue(Vst::ParamID p) : id(p) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (same(iid, Vst::IParamValueQueue::iid) || same(iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IParamValueQueue*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= (int32) points.size())
            return kInvalidArgument;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint(int32 offset, Vst::ParamValue value, int32& index) override
    {
        index = (int32) points.size();
        points.emplace_back(offset, value);
        return kResultTrue;
    }

    Vst::ParamID id;
    std::vector<std::pair<int32, double>> points;
};

ParameterChanges::ParameterChanges() = default;
ParameterChanges::~ParameterChanges() = default;
void ParameterChanges::clear() { queues.clear(); }
void ParameterChanges::rewind()
{
    // The emptied queues still count in getParameterCount, with no points in them. Clearing a
    // vector keeps its capacity, which is why refilling needs no new memory.
    for (auto& q : queues)
        q->points.clear();
}

void ParameterChanges::set(Vst::ParamID id, double normalised)
{
    int32 index = 0;
    int32 point = 0;
    // Setting the same parameter twice does not replace the first value: both points sit at offset
    // 0 of the one queue, in call order.
    addParameterData(id, index)->addPoint(0, normalised, point);
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj)
{
    if (same(iid, Vst::IParameterChanges::iid) || same(iid, FUnknown::iid))
    {
        *obj = static_cast<Vst::IParameterChanges*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index)
{
    return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const Vst::ParamID& id, int32& index)
{
    // One queue per parameter: a known ID gets its existing queue back. The queues are held by
    // pointer, so one already handed out stays valid while the vector grows, until clear().
    for (size_t i = 0; i < queues.size(); ++i)
        if (queues[i]->id == id)
        {
            index = (int32) i;
            return queues[i].get();
        }
    index = (int32) queues.size();
    queues.push_back(std::make_unique<Queue>(id));
    return queues.back().get();
}

Plugin::Plugin(int maxBlockIn, double rate) : maxBlock(maxBlockIn)
{
    auto* f = factory(problem);
    if (f == nullptr)
        return;
    // Stops at the first audio effect class that yields a component; a class that cannot be
    // created leaves the pointer null and the search goes on.
    for (int32 i = 0; i < f->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info {};
        if (f->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
            f->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
    }
    if (component == nullptr)
    {
        problem = "no audio effect class in the factory";
        return;
    }
    TUID controllerId {};
    // The order matters, since each step needs the one before: the component names its
    // controller's class, and only then can the factory create the controller.
    if (component->initialize(nullptr) != kResultOk || component->getControllerClassId(controllerId) != kResultOk
        || f->createInstance(controllerId, Vst::IEditController::iid, reinterpret_cast<void**>(&controller)) != kResultOk
        || controller == nullptr || controller->initialize(nullptr) != kResultOk)
    {
        problem = "component or controller did not initialise";
        controller = nullptr;
        return;
    }
    component->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&componentPoint));
    controller->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint));
    // Messages must be able to go both ways, so each side is given the other. An instance lacking
    // either connection point still runs, unconnected.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
    }
    component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
    if (processor == nullptr)
    {
        problem = "no IAudioProcessor";
        return;
    }
    // The block size promised here is fixed before activation, because the plug-in may size its
    // buffers by it. process() does not hold callers to it.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, rate };
    if (processor->setupProcessing(setup) != kResultOk)
        problem = "setupProcessing refused";
    component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
    component->setActive(true);
    processor->setProcessing(true);
}

// Undoes the constructor in reverse and copes with one that returned early, since each pointer is
// tested first. A processor implies a component, because it was queried from it.
Plugin::~Plugin()
{
    if (processor != nullptr)
    {
        processor->setProcessing(false);
        component->setActive(false);
        processor->release();
    }
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect(controllerPoint);
        controllerPoint->disconnect(componentPoint);
    }
    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();
    if (controller != nullptr)
    {
        controller->terminate();
        controller->release();
    }
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
}

int32 Plugin::parameterCount() const { return controller->getParameterCount(); }

Vst::ParameterInfo Plugin::parameterInfo(int32 index) const
{
    Vst::ParameterInfo info {};
    controller->getParameterInfo(index, info);
    return info;
}

Vst::ParamID Plugin::idOf(const std::string& title) const
{
    // The first match wins. Titles are 16-bit characters cut to their low byte, so the comparison
    // suits plain ASCII titles.
    for (int32 i = 0; i < parameterCount(); ++i)
    {
        const auto info = parameterInfo(i);
        std::string text;
        for (auto c : info.title)
        {
            if (c == 0)
                break;
            text += (char) c;
        }
        if (text == title)
            return info.id;
    }
    return Vst::kNoParamId;
}

tresult Plugin::process(const float* inL, const float* inR, float* outL, float* outR, int numSamples,
                        ParameterChanges* changes)
{
    // The SDK uses one buffer type for inputs and outputs, with non-const channel pointers, hence
    // the cast.
    float* in[] = { const_cast<float*>(inL), const_cast<float*>(inR) };
    float* out[] = { outL, outR };
    Vst::AudioBusBuffers input {};
    input.numChannels = 2;
    input.channelBuffers32 = in;
    Vst::AudioBusBuffers output {};
    output.numChannels = 2;
    output.channelBuffers32 = out;
    // Created on the first block and kept, so that later blocks reuse its queues and the host adds
    // no allocations to those a test counts. Rewinding drops the values reported for the previous
    // block.
    if (reported == nullptr)
        reported = std::make_unique<ParameterChanges>();
    reported->rewind();
    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputParameterChanges = changes;
    data.outputParameterChanges = reported.get();
    return processor->process(data);
}

tresult Plugin::send(ParameterChanges& changes, int numSamples)
{
    std::vector<float> l((size_t) numSamples, 0.0f), r((size_t) numSamples, 0.0f);
    // Runs in place on the silent buffers; the output is discarded with them.
    return process(l.data(), r.data(), l.data(), r.data(), numSamples, &changes);
}

Bytes Plugin::state()
{
    MemoryStream stream;
    component->getState(&stream);
    return stream.bytes;
}

tresult Plugin::restore(const Bytes& bytes)
{
    MemoryStream stream(bytes);
    const auto result = component->setState(&stream);
    // The controller follows the component, as hosts do after a restore.
    MemoryStream again(bytes);
    // A second stream is needed because reading moved the first one's position. The controller is
    // offered the bytes even if the component refused them, and only the component's result is
    // returned.
    controller->setComponentState(&again);
    return result;
}

void Plugin::reactivate()
{
    processor->setProcessing(false);
    component->setActive(false);
    component->setActive(true);
    processor->setProcessing(true);
}

namespace
{
constexpr char kTag[] = "JUCEPrivateData";
// Leaves out the terminating zero, which is not part of the saved tag: 15 characters, not 16.
constexpr size_t kTagLength = sizeof(kTag) - 1;
} // namespace

bool splitState(const Bytes& state, StateParts& parts)
{
    // The 16 are the zero word and the size field, so the shortest state accepted is 31 bytes.
    // This also keeps the subtractions below from wrapping.
    if (state.size() < kTagLength + 16 || std::memcmp(state.data() + state.size() - kTagLength, kTag, kTagLength) != 0)
        return false;
    uint64_t size = 0;
    for (size_t i = 0; i < 8; ++i)
        size |= (uint64_t) state[state.size() - kTagLength - 8 + i] << (8 * i);
    // Compared by subtraction, so a huge size cannot overflow a sum. For 131 bytes the limit is
    // 100; a size of 24 puts the private data at 131 - 15 - 8 - 24 = 84 and ends the processor's
    // block at 76.
    if (size > state.size() - kTagLength - 16)
        return false;
    const auto privateStart = state.size() - kTagLength - 8 - size;
    parts.privateData.assign(state.begin() + (long) privateStart, state.begin() + (long) (privateStart + size));
    parts.processorBlock.assign(state.begin(), state.begin() + (long) (privateStart - 8));
    return true;
}

Bytes joinState(const Bytes& processorBlock, const Bytes& privateData, uint64_t sizeField)
{
    Bytes out = processorBlock;
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), privateData.begin(), privateData.end());
    // Lowest byte first, as splitState reads it: 0x0102 becomes 02 01 and six zeros. The field is
    // written as given, even when it disagrees with the length of the private data.
    for (size_t i = 0; i < 8; ++i)
        out.push_back((uint8_t) (sizeField >> (8 * i)));
    out.insert(out.end(), kTag, kTag + kTagLength);
    return out;
}
} // namespace vst3host
