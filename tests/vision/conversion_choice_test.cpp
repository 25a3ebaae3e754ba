// The set of conversions the program picks on the processor that runs this
// test, checked against the processor's features as the kernel reports them
// in /proc/cpuinfo: every set the processor can run is built in and known to
// be runnable, none that it cannot run is, and the entry points use the
// widest. A dispatch that never picks a wide set on a processor that has it
// leaves the program several times slower and passes every other test.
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

#else

TEST(ConversionChoice, TheWidestSetThisProcessorRuns)
{
    GTEST_SKIP() << "the ARM builds check their choice on emulated processors (ConversionChoice.*)";
}

#endif

}  // namespace
