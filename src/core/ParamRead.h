#pragma once
// The one place the signal path's parameters are read: the processor's
// cached atomics into the plain snapshot the stages take.

#include "base/ParamSnapshot.h"
#include "core/Parameters.h"

namespace dorvieq
{
void readSnapshot(const CachedParams& params, ParamSnapshot& out) noexcept;
} // namespace dorvieq
