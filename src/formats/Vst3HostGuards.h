#pragma once
// What a VST3 host hands over, checked before JUCE's wrapper decodes it. The
// build compiles the wrapper from its own copy of JUCE's source with two calls
// into this file (cmake/Vst3Wrapper.cmake): the state's bytes go through
// isSoundVst3State before the wrapper parses them, and process() goes through
// processInPreparedBlocks, which never hands the wrapper more samples than it
// sized its scratch buffers for.
//
// Header-only, JUCE-free and allocation-free: it is compiled into the wrapper's
// translation unit and runs on the host's audio thread.

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dorvieq::formats
{
// JUCE's wrapper appends its own data to every state it saves:
//   [plug-in state][int64 0][private data][int64 private size, LE]["JUCEPrivateData"]
// and on restore takes the size field on trust: a field larger than the data
// makes it read in front of the block (and hand the processor a length that
// wrapped around). Since the processor owns the bypass parameter, the private
// data is empty in every state this plug-in writes.
inline constexpr char kJucePrivateDataTag[] = "JUCEPrivateData";
inline constexpr std::size_t kJucePrivateDataTagLength = sizeof(kJucePrivateDataTag) - 1;

// True when the wrapper can take the block apart without reading outside it;
// a block that fails is refused whole and the plug-in keeps its settings.
inline bool isSoundVst3State(const void* data, int size) noexcept
{
    if (size < 0 || (size > 0 && data == nullptr))
        return false;
    const auto n = static_cast<std::size_t>(size);
    constexpr auto word = sizeof(std::uint64_t);
    // Below this the wrapper does not look for a trailer and passes the block on.
    if (n < kJucePrivateDataTagLength + word)
        return true;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto* tag = bytes + n - kJucePrivateDataTagLength;
    // The wrapper compares the tail as UTF-8 text, and a multi-byte lead byte
    // there makes it read past the end. No state of ours ends in anything but
    // ASCII (the XML block ends in a zero byte, the trailer in its tag).
    for (std::size_t i = 0; i < kJucePrivateDataTagLength; ++i)
        if (tag[i] >= 0x80)
            return false;
    if (std::memcmp(tag, kJucePrivateDataTag, kJucePrivateDataTagLength) != 0)
        return true;
    // A trailer: the zero word, the private data and the size word must all
    // lie in front of the tag.
    if (n < kJucePrivateDataTagLength + 2 * word)
        return false;
    std::uint64_t privateSize = 0;
    const auto* field = tag - word;
    for (std::size_t i = word; i-- > 0;)
        privateSize = (privateSize << 8) | field[i];
    return privateSize <= n - kJucePrivateDataTagLength - 2 * word;
}

// The most buses and channels a block is cut for; a host with more gets its
// long block refused rather than a partial one.
inline constexpr int kMaxGuardedBuses = 4;
inline constexpr int kMaxGuardedChannels = 16;

namespace detail
{
struct BusViews
{
    Steinberg::Vst::AudioBusBuffers buses[kMaxGuardedBuses];
    void* channels[kMaxGuardedBuses][kMaxGuardedChannels];

    // Views of `count` host buses starting `offset` samples in.
    Steinberg::Vst::AudioBusBuffers* point(const Steinberg::Vst::AudioBusBuffers* host, int count, int offset,
                                           std::size_t bytesPerSample) noexcept
    {
        if (host == nullptr)
            return nullptr;
        for (int b = 0; b < count; ++b)
        {
            buses[b] = host[b];
            void** source = reinterpret_cast<void**>(host[b].channelBuffers32);
            if (source == nullptr)
                continue;
            for (int c = 0; c < host[b].numChannels; ++c)
                channels[b][c] = source[c] == nullptr
                                     ? nullptr
                                     : static_cast<char*>(source[c]) + static_cast<std::size_t>(offset) * bytesPerSample;
            buses[b].channelBuffers32 = reinterpret_cast<Steinberg::Vst::Sample32**>(channels[b]);
        }
        return buses;
    }
};

inline bool fitsViews(const Steinberg::Vst::AudioBusBuffers* host, int count) noexcept
{
    if (count < 0 || count > kMaxGuardedBuses)
        return false;
    if (host != nullptr)
        for (int b = 0; b < count; ++b)
            if (host[b].numChannels < 0 || host[b].numChannels > kMaxGuardedChannels)
                return false;
    return true;
}
} // namespace detail

// Runs `processPrepared` on pieces of at most `preparedBlock` samples, the size
// the wrapper prepared its buffers for (its own copies of the host's channels
// overflow past it). Parameter changes and events go with the first piece,
// the parameter changes the plug-in reports back with the last; the transport
// position moves on with each piece. A host that cannot be cut safely (more
// buses or channels than the views hold, a negative length, a plug-in never
// prepared) is refused.
template <typename ProcessPrepared>
Steinberg::tresult processInPreparedBlocks(Steinberg::Vst::ProcessData& data, int preparedBlock,
                                           ProcessPrepared&& processPrepared) noexcept
{
    using namespace Steinberg;
    if (data.numSamples < 0)
        return kInvalidArgument;
    if (data.numSamples <= preparedBlock)
        return processPrepared(data);
    if (preparedBlock <= 0 || !detail::fitsViews(data.inputs, data.numInputs)
        || !detail::fitsViews(data.outputs, data.numOutputs))
        return kResultFalse;

    const std::size_t bytesPerSample = data.symbolicSampleSize == Vst::kSample64 ? sizeof(Vst::Sample64)
                                                                                 : sizeof(Vst::Sample32);
    detail::BusViews inputs, outputs;
    Vst::ProcessContext context {};
    tresult result = kResultTrue;
    for (int32 done = 0; done < data.numSamples; done += preparedBlock)
    {
        const int32 length = std::min<int32>(preparedBlock, data.numSamples - done);
        Vst::ProcessData piece = data;
        piece.numSamples = length;
        piece.inputs = inputs.point(data.inputs, data.numInputs, done, bytesPerSample);
        piece.outputs = outputs.point(data.outputs, data.numOutputs, done, bytesPerSample);
        if (done > 0)
        {
            piece.inputParameterChanges = nullptr;
            piece.inputEvents = nullptr;
        }
        if (done + length < data.numSamples)
        {
            piece.outputParameterChanges = nullptr;
            piece.outputEvents = nullptr;
        }
        if (data.processContext != nullptr)
        {
            context = *data.processContext;
            context.projectTimeSamples += done;
            if ((context.state & Vst::ProcessContext::kContTimeValid) != 0)
                context.continousTimeSamples += done;
            piece.processContext = &context;
        }
        result = processPrepared(piece);
        if (result != kResultTrue)
            break;
    }
    return result;
}
} // namespace dorvieq::formats
