/*
 * Collects the registered host checks, pairs them with a subject and runs each pair as one
 * parameterised test. Registration objects add their checks during static initialisation, and the
 * list is sorted only when cases are built. Each test then reads its seed and scale from the
 * environment before it runs its check.
 */
#include "HostConformanceCheck.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace
{
std::vector<std::unique_ptr<HostConformanceCheck>>& registry()
{
    // A local static is built on first use, so registrations from other source files work in
    // whatever order they are initialised.
    static std::vector<std::unique_ptr<HostConformanceCheck>> checks;
    return checks;
}

// Sanitizer builds run many times slower; they run every check with fewer repeats.
constexpr double defaultScale =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    0.1;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    0.1;
 #else
    1.0;
 #endif
#else
    1.0;
#endif
} // namespace

int ConformanceContext::scaled (int count, int minimum) const
{
    // The cast truncates before the minimum applies: at scale 0.1, a count of 25 gives 2, and 5
    // gives 0, raised to the default minimum of 1.
    return std::max (minimum, (int) ((double) count * scale));
}

ConformanceContext ConformanceContext::fromEnvironment()
{
    ConformanceContext context;
    context.scale = defaultScale;

    if (const auto* scale = std::getenv ("TESSARY_CONFORMANCE_SCALE"))
        context.scale = std::max (0.001, std::atof (scale));

    if (const auto* seed = std::getenv ("TESSARY_CONFORMANCE_SEED"); seed != nullptr && *seed != 0)
        context.seed = (juce::int64) std::strtoll (seed, nullptr, 10);
    else
        context.seed = juce::Random::getSystemRandom().nextInt64() & 0x7fffffffffffLL;

    return context;
}

std::vector<HostConformanceCheck*> HostConformanceCheck::all()
{
    std::vector<HostConformanceCheck*> checks;
    for (auto& check : registry())
        checks.push_back (check.get());
    std::sort (checks.begin(), checks.end(), [] (auto* a, auto* b) { return a->name() < b->name(); });
    return checks;
}

void HostConformanceCheck::add (std::unique_ptr<HostConformanceCheck> check)
{
    registry().push_back (std::move (check));
}

std::vector<HostConformanceCase> hostConformanceCases (const ConformanceSubject& subject)
{
    std::vector<HostConformanceCase> cases;
    // Cases hold the subject's address, so the subject must outlive the tests.
    for (auto* check : HostConformanceCheck::all())
        cases.push_back ({ &subject, check });
    return cases;
}

std::string hostConformanceCaseName (const ::testing::TestParamInfo<HostConformanceCase>& info)
{
    return info.param.check->name();
}

TEST_P (HostConformance, Check)
{
    auto context = ConformanceContext::fromEnvironment();
    const auto& param = GetParam();
    // Flushed before the check starts, so the seed is on record even if the process crashes.
    std::cout << "[ seed     ] " << param.subject->name << " " << param.check->name() << ": TESSARY_CONFORMANCE_SEED="
              << context.seed << std::endl;
    SCOPED_TRACE ("seed " + std::to_string (context.seed));
    param.check->run (*param.subject, context);
}
