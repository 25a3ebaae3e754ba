// The set of conversions the program picks on the processor that runs this
// test, checked against the processor's features as the kernel reports them
// in /proc/cpuinfo: every set the processor can run is built in and known to
// be runnable, none that it cannot run is, and the entry points use the
// widest. A dispatch that never picks a wide set on a processor that has it
// leaves the program several times slower and passes every other test; so
// the choice is also made for every subset of the features a processor may
// report, whatever this one has.
#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vision/convert_kernels.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)

// The processor's feature flags, from the first "flags" line.
std::set<std::string> cpuFlags()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 5, "flags") != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string w; words >> w;)
            flags.insert(w);
        return flags;
    }
    return {};
}

// Each x86 set with the features its code uses, the preferred one last.
const struct {
    const char* name;
    std::vector<std::string> needs;
} x86Sets[] = {
    {"portable", {}},
    {"sse2", {"sse2"}},
    {"avx2", {"avx2"}},
    {"avx512", {"avx512f", "avx512bw", "avx512vbmi"}},
};

TEST(ConversionChoice, TheWidestSetThisProcessorRuns)
{
    const std::set<std::string> flags = cpuFlags();
    ASSERT_FALSE(flags.empty()) << "no flags line in /proc/cpuinfo";
    std::string widest;
    for (const auto& set : x86Sets) {
        bool runs = true;
        for (const std::string& feature : set.needs)
            runs = runs && flags.count(feature) != 0;
        if (runs)
            widest = set.name;

        const ConversionKernels* built = nullptr;
        for (const ConversionKernels& k : conversionKernelsAll())
            if (set.name == std::string(k.name))
                built = &k;
        ASSERT_NE(built, nullptr) << "the " << set.name << " set is not built in";
        EXPECT_EQ(built->runnable, runs) << "the " << set.name << " set, which this processor "
                                         << (runs ? "can" : "cannot") << " run";
    }
    EXPECT_EQ(conversionKernelsActive().name, widest);
}

// The features the x86 sets look at, and the set every combination of them
// must get, by the needs table above.
const struct {
    const char* flag;
    unsigned bit;
} x86Features[] = {
    {"sse2", kFeatureSse2},
    {"avx2", kFeatureAvx2},
    {"avx512f", kFeatureAvx512F},
    {"avx512bw", kFeatureAvx512BW},
    {"avx512vbmi", kFeatureAvx512Vbmi},
};

TEST(ConversionChoice, EverySubsetOfFeaturesGetsTheWidestSetItHas)
{
    const std::size_t n = sizeof x86Features / sizeof x86Features[0];
    for (unsigned subset = 0; subset < (1u << n); ++subset) {
        unsigned features = 0;
        std::set<std::string> flags;
        for (std::size_t i = 0; i < n; ++i) {
            if (subset & (1u << i)) {
                features |= x86Features[i].bit;
                flags.insert(x86Features[i].flag);
            }
        }
        std::string widest;
        for (const auto& set : x86Sets) {
            bool has = true;
            for (const std::string& feature : set.needs)
                has = has && flags.count(feature) != 0;
            if (has)
                widest = set.name;
        }
        EXPECT_EQ(conversionKernelsFor(features).name, widest) << "features " << subset;
        // Features no set uses change nothing.
        EXPECT_EQ(conversionKernelsFor(features | kFeatureNeon).name, widest) << "features " << subset << " and NEON";
    }
}

// The program asks with what the processor reports, and what it reports
// matches the kernel's flags.
TEST(ConversionChoice, TheProgramAsksWithWhatTheProcessorReports)
{
    const std::set<std::string> flags = cpuFlags();
    unsigned expected = 0;
    for (const auto& f : x86Features)
        if (flags.count(f.flag) != 0)
            expected |= f.bit;
    EXPECT_EQ(processorFeatures() & ~kFeatureNeon, expected);
    EXPECT_EQ(&conversionKernelsActive(), &conversionKernelsFor(processorFeatures()));
}

#else

TEST(ConversionChoice, EverySubsetOfFeaturesGetsTheWidestSetItHas)
{
    EXPECT_EQ(std::string(conversionKernelsFor(0).name), "portable");
#if defined(CIRCLE_STEER_HAVE_NEON_KERNELS)
    EXPECT_EQ(std::string(conversionKernelsFor(kFeatureNeon).name), "neon");
    // Features no set here uses change nothing.
    EXPECT_EQ(std::string(conversionKernelsFor(kFeatureAvx2 | kFeatureAvx512F).name), "portable");
    EXPECT_EQ(std::string(conversionKernelsFor(kFeatureNeon | kFeatureAvx2).name), "neon");
#endif
    EXPECT_EQ(&conversionKernelsActive(), &conversionKernelsFor(processorFeatures()));
}

TEST(ConversionChoice, TheWidestSetThisProcessorRuns)
{
    GTEST_SKIP() << "the ARM builds check their choice on emulated processors (ConversionChoice.*)";
}

#endif

}  // namespace
