#pragma once
// The LV2 ports the framework's wrapper declares for a stereo effect with no
// MIDI: audio ports first (inputs, then outputs), then its fixed ports in the
// wrapper's order. The host tests read these indices back from the built
// description by symbol, so a framework that numbers them otherwise fails
// there rather than in a host.

#include <cstdint>

namespace dorvieq::formats::lv2ports
{
constexpr uint32_t kAudioIn[] = { 0, 1 };   // audio_in_1, audio_in_2
constexpr uint32_t kAudioOut[] = { 2, 3 };  // audio_out_1, audio_out_2
constexpr uint32_t kEventsIn = 4;           // in (atom sequence: patch:Set, time)
constexpr uint32_t kEventsOut = 5;          // out (atom sequence: parameter changes)
constexpr uint32_t kLatency = 6;            // latency
constexpr uint32_t kFreeWheeling = 7;       // freeWheeling
constexpr uint32_t kEnabled = 8;            // enabled
constexpr uint32_t kNumPorts = 9;
} // namespace dorvieq::formats::lv2ports
