#pragma once
// The factory presets, compiled in from data/presets (cmake/gen_presets.py).
// Each is a saved state's XML text, read by the same strict reader as a
// user's file, so a factory preset loads exactly as it would from disk.

#include <cstddef>

namespace dorvieq::presets
{
struct FactoryPreset
{
    const char* name; // shown in the menu and to hosts
    const char* file; // its file in data/presets
    const char* text; // the XML text
    size_t size;
};

int numFactoryPresets() noexcept;
// index in 0 … numFactoryPresets() − 1.
const FactoryPreset& factoryPreset(int index) noexcept;
} // namespace dorvieq::presets
