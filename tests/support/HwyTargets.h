#pragma once
// Runs a test body once per instruction set that this build carries and this
// machine supports, with that one forced through Highway's test hook, then
// restores the normal choice. `chosen`, when given, is the kernel's own report
// of the target it dispatched to, which must be the forced one.

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <functional>

namespace dorvieq::test
{
inline void forEachHwyTarget(const std::function<void(const char*)>& body, const char* (*chosen)() noexcept = nullptr)
{
    const auto targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    for (const int64_t target : targets)
    {
        hwy::SetSupportedTargetsForTest(target);
        const char* name = hwy::TargetName(target);
        SCOPED_TRACE(name);
        if (chosen != nullptr)
            EXPECT_STREQ(chosen(), name);
        body(name);
    }
    hwy::SetSupportedTargetsForTest(0);
}
} // namespace dorvieq::test
