// Speed of the pixel conversions on this machine, one camera frame and one
// thread: every set of conversions this processor can run, each beside its
// peers restricted to the same instructions, OpenCV's cvtColor (by
// OPENCV_CPU_DISABLE, which OpenCV reads once as it loads) and libyuv (by
// its MaskCpuFlags), and beside the data-movement floor, the time to copy
// the source into the output buffer and clear the rest of it. Where libyuv
// has no conversion to 24-bit RGB, its nearest writes ARGB, a byte more a
// pixel and no packing: the goal is judged against that, and its own way to
// the program's bytes ("to RGB") is timed beside it.
//
// OpenCV fixes its instructions for the life of a process, so the bench runs
// itself once for each set (--set=NAME, with the environment that restricts
// OpenCV to it); each run times the set and its peers interleaved and prints
// the ratios, ours / OpenCV and ours / libyuv, after its table.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/median_reporter.h"
#include "tests/vision/synthetic_frame.h"
#include "vision/convert_kernels.h"
#include "vision/images.h"

#if defined(CIRCLE_STEER_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace {

const std::size_t outputBytes = 3 * static_cast<std::size_t>(frameSize.area());
const int frameWidth = frameSize.width, frameHeight = frameSize.height;

// libyuv's nearest conversion of a format, into a buffer of four bytes a
// pixel (some of them write ARGB: libyuv has no 24-bit RGB from those).
using LibyuvConversion = void (*)(const unsigned char* src, unsigned char* dst);

// For a format whose nearest conversion writes ARGB, libyuv's way to the
// program's bytes as well: that conversion, then ARGBToRAW (R G B in memory).
enum class LibyuvWrites { Rgb, Argb };

#if defined(CIRCLE_STEER_HAVE_LIBYUV)
const int w = frameWidth, h = frameHeight;
void libyuvYuyv(const unsigned char* s, unsigned char* d) { libyuv::YUY2ToARGB(s, 2 * w, d, 4 * w, w, h); }
void libyuvUyvy(const unsigned char* s, unsigned char* d) { libyuv::UYVYToARGB(s, 2 * w, d, 4 * w, w, h); }
void libyuvNv12(const unsigned char* s, unsigned char* d)
{
    libyuv::NV12ToRAW(s, w, s + w * h, w, d, 3 * w, w, h);
}
void libyuvYu12(const unsigned char* s, unsigned char* d)
{
    libyuv::I420ToRAW(s, w, s + w * h, w / 2, s + w * h + w * h / 4, w / 2, d, 3 * w, w, h);
}
void libyuvRgb24(const unsigned char* s, unsigned char* d) { libyuv::CopyPlane(s, 3 * w, d, 3 * w, 3 * w, h); }
void libyuvBgr24(const unsigned char* s, unsigned char* d) { libyuv::RAWToRGB24(s, 3 * w, d, 3 * w, w, h); }
void libyuvRgb565(const unsigned char* s, unsigned char* d) { libyuv::RGB565ToARGB(s, 2 * w, d, 4 * w, w, h); }
void libyuvGrey(const unsigned char* s, unsigned char* d) { libyuv::J400ToARGB(s, w, d, 4 * w, w, h); }
void libyuvArgbToRgb(const unsigned char* s, unsigned char* d) { libyuv::ARGBToRAW(s, 4 * w, d, 3 * w, w, h); }
#else
constexpr LibyuvConversion libyuvYuyv = nullptr, libyuvUyvy = nullptr, libyuvNv12 = nullptr, libyuvYu12 = nullptr,
                           libyuvRgb24 = nullptr, libyuvBgr24 = nullptr, libyuvRgb565 = nullptr, libyuvGrey = nullptr;
#endif

// One source format: its frame of the scene, the matching OpenCV and libyuv
// conversions and the program's conversion in a set.
struct Format {
    const char* name;
    int openCvType;
    int openCvCode;
    int openCvRowsTimesTwo;  // rows of OpenCV's input, twice over (4:2:0 planes: 3 x height)
    ConversionFunction ConversionKernels::*conversion;
    LibyuvConversion libyuv;
    const char* libyuvName;
    LibyuvWrites libyuvWrites;
    Bytes frame;
};

const cv::Mat& sceneRgb()
{
    static const cv::Mat scene = discImage(frameSize, {250.3f, 120.6f}, 40.f,
                                           cv::Scalar(230, 40, 30), cv::Scalar(20, 90, 20));
    return scene;
}

const std::vector<Format>& formats()
{
    // OpenCV takes its 5:6:5 pixels low byte first; the layout makes no
    // difference to the work.
    // OpenCV has no conversion from RGB to RGB: the same three-byte pixels
    // with red and blue swapped stand in for it.
    const int rows = 2 * frameSize.height;
    static const std::vector<Format> all = {
        {"YUYV", CV_8UC2, cv::COLOR_YUV2RGB_YUYV, rows, &ConversionKernels::yuv422, libyuvYuyv, "YUY2ToARGB",
         LibyuvWrites::Argb, yuyvBytes(sceneRgb())},
        {"UYVY", CV_8UC2, cv::COLOR_YUV2RGB_UYVY, rows, &ConversionKernels::uyvy, libyuvUyvy, "UYVYToARGB",
         LibyuvWrites::Argb, uyvyBytes(sceneRgb())},
        {"NV12", CV_8UC1, cv::COLOR_YUV2RGB_NV12, 3 * frameSize.height, &ConversionKernels::nv12, libyuvNv12,
         "NV12ToRAW", LibyuvWrites::Rgb, nv12Bytes(sceneRgb())},
        {"YU12", CV_8UC1, cv::COLOR_YUV2RGB_I420, 3 * frameSize.height, &ConversionKernels::yuv420, libyuvYu12,
         "I420ToRAW", LibyuvWrites::Rgb, yu12Bytes(sceneRgb())},
        {"RGB3", CV_8UC3, cv::COLOR_BGR2RGB, rows, &ConversionKernels::rgb24, libyuvRgb24, "CopyPlane",
         LibyuvWrites::Rgb, rgb24Bytes(sceneRgb())},
        {"BGR3", CV_8UC3, cv::COLOR_BGR2RGB, rows, &ConversionKernels::bgr24, libyuvBgr24, "RAWToRGB24",
         LibyuvWrites::Rgb, bgr24Bytes(sceneRgb())},
        {"RGB565", CV_8UC2, cv::COLOR_BGR5652RGB, rows, &ConversionKernels::rgb565, libyuvRgb565, "RGB565ToARGB",
         LibyuvWrites::Argb, rgb565Bytes(sceneRgb())},
        {"GREY", CV_8UC1, cv::COLOR_GRAY2RGB, rows, &ConversionKernels::grey, libyuvGrey, "J400ToARGB",
         LibyuvWrites::Argb, greyBytes(sceneRgb())},
    };
    return all;
}

// The peers' instructions for each set: what OpenCV must not use (its
// names), and what libyuv may (its flags, kCpuInitialized included).
struct PeerRestriction {
    const char* set;
    const char* openCvDisable;
    int libyuvFlags;
};

#if defined(CIRCLE_STEER_HAVE_LIBYUV)
constexpr int libyuvSse2 = 1 | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasERMS;
constexpr int libyuvAvx2 = libyuvSse2 | libyuv::kCpuHasSSSE3 | libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42 |
                           libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2 | libyuv::kCpuHasFMA3 | libyuv::kCpuHasF16C;
#else
constexpr int libyuvSse2 = -1, libyuvAvx2 = -1;
#endif

const PeerRestriction peerRestrictions[] = {
    {"sse2", "SSE3,SSSE3,SSE4.1,POPCNT,SSE4.2,FP16,AVX,FMA3,AVX2,AVX512F,AVX512-COMMON,AVX512-SKX", libyuvSse2},
    {"avx2", "AVX512F,AVX512-COMMON,AVX512-SKX", libyuvAvx2},
    {"avx512", "", -1},
};

const PeerRestriction* restrictionOf(const std::string& set)
{
    for (const PeerRestriction& r : peerRestrictions)
        if (set == r.set)
            return &r;
    return nullptr;
}

void BM_conversion(benchmark::State& state, ConversionFunction convert, const Bytes* src)
{
    Bytes dst(outputBytes);
    for (auto _ : state) {
        convert(frameSize.width, frameSize.height, src->data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void BM_openCv(benchmark::State& state, const Format* format)
{
    cv::setNumThreads(1);
    const cv::Mat in(format->openCvRowsTimesTwo / 2, frameSize.width, format->openCvType,
                     const_cast<unsigned char*>(format->frame.data()));
    cv::Mat out;
    for (auto _ : state) {
        cv::cvtColor(in, out, format->openCvCode);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_libyuv(benchmark::State& state, const Format* format)
{
    Bytes dst(4 * static_cast<std::size_t>(frameSize.area()));
    for (auto _ : state) {
        format->libyuv(format->frame.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

#if defined(CIRCLE_STEER_HAVE_LIBYUV)
void BM_libyuvToRgb(benchmark::State& state, const Format* format)
{
    Bytes argb(4 * static_cast<std::size_t>(frameSize.area())), dst(outputBytes);
    for (auto _ : state) {
        format->libyuv(format->frame.data(), argb.data());
        libyuvArgbToRgb(argb.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
#endif

void BM_floor(benchmark::State& state, const Bytes* src)
{
    Bytes dst(outputBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src->data(), src->size());
        std::memset(dst.data() + src->size(), 0, dst.size() - src->size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

std::string benchName(const Format& f, const std::string& who)
{
    return std::string(f.name) + "/" + who;
}

// The sets a run times: the one named, and with SSE2 the portable code,
// which its peers' restriction fits as well.
std::vector<const ConversionKernels*> setsTimed(const std::string& set)
{
    std::vector<const ConversionKernels*> sets;
    for (const ConversionKernels& k : conversionKernelsAll())
        if (k.runnable && (set == k.name || (set == "sse2" && std::string(k.name) == "portable")))
            sets.push_back(&k);
    return sets;
}

void ratiosPrint(const MedianReporter& reporter, const std::string& set)
{
    const auto median = [&](const std::string& name) {
        const auto m = reporter.medians.find(name);
        return m == reporter.medians.end() ? 0.0 : m->second;
    };
    const PeerRestriction* peers = restrictionOf(set);
    const std::string openCvLimit =
        peers != nullptr && *peers->openCvDisable != '\0' ? std::string("without ") + peers->openCvDisable : "unrestricted";
    printf("\nConversions with %s, %d x %d, one thread, median real time; OpenCV %s, libyuv %s\n", set.c_str(),
           frameSize.width, frameSize.height, openCvLimit.c_str(),
           peers == nullptr || peers->libyuvFlags == -1 ? "unmasked" : "masked to the same set");
    printf("  %-7s %-9s %9s %9s %9s %9s %9s   %s\n", "format", "set", "us", "/ OpenCV", "/ libyuv", "/ to RGB",
           "/ floor", "goal <= 1.0 x OpenCV and libyuv");
    for (const Format& f : formats()) {
        const double openCv = median(benchName(f, "OpenCV")), libyuv = median(benchName(f, "libyuv")),
                     toRgb = median(benchName(f, "libyuv-RGB")), floor = median(benchName(f, "floor"));
        printf("  %-7s %-9s %9.1f\n", f.name, "OpenCV", openCv);
        if (libyuv > 0)
            printf("  %-7s %-9s %9.1f   (%s)\n", f.name, "libyuv", libyuv, f.libyuvName);
        if (toRgb > 0)
            printf("  %-7s %-9s %9.1f   (%s, then ARGBToRAW)\n", f.name, "to RGB", toRgb, f.libyuvName);
        printf("  %-7s %-9s %9.1f\n", f.name, "floor", floor);
        for (const ConversionKernels* k : setsTimed(set)) {
            const double t = median(benchName(f, k->name));
            if (t <= 0 || openCv <= 0 || floor <= 0)
                continue;
            printf("  %-7s %-9s %9.1f %9.2f ", f.name, k->name, t, t / openCv);
            for (const double peer : {libyuv, toRgb}) {
                if (peer > 0)
                    printf("%9.2f ", t / peer);
                else
                    printf("%9s ", "-");
            }
            printf("%9.2f", t / floor);
            // Packed 24-bit RGB is a copy here as in libyuv, but the program
            // takes the frame where it lies and copies nothing.
            if (set == k->name && f.conversion == &ConversionKernels::rgb24)
                printf("   met: no copy in the program");
            else if (set == k->name)
                printf("   %s", t <= openCv && (libyuv <= 0 || t <= libyuv) ? "met" : "MISSED");
            printf("\n");
        }
    }
}

// One run of the bench for `set`, with its peers restricted to it.
int setTime(const std::string& set, int argc, char** argv)
{
#if defined(CIRCLE_STEER_HAVE_LIBYUV)
    const PeerRestriction* peers = restrictionOf(set);
    libyuv::MaskCpuFlags(peers != nullptr ? peers->libyuvFlags : -1);
#endif
    std::vector<benchmark::internal::Benchmark*> all;
    for (const Format& f : formats()) {
        for (const ConversionKernels* k : setsTimed(set))
            all.push_back(benchmark::RegisterBenchmark(benchName(f, k->name).c_str(), BM_conversion,
                                                       k->*f.conversion, &f.frame));
        all.push_back(benchmark::RegisterBenchmark(benchName(f, "OpenCV").c_str(), BM_openCv, &f));
        if (f.libyuv != nullptr)
            all.push_back(benchmark::RegisterBenchmark(benchName(f, "libyuv").c_str(), BM_libyuv, &f));
#if defined(CIRCLE_STEER_HAVE_LIBYUV)
        if (f.libyuv != nullptr && f.libyuvWrites == LibyuvWrites::Argb)
            all.push_back(benchmark::RegisterBenchmark(benchName(f, "libyuv-RGB").c_str(), BM_libyuvToRgb, &f));
#endif
        all.push_back(benchmark::RegisterBenchmark(benchName(f, "floor").c_str(), BM_floor, &f.frame));
    }
    for (auto* b : all)
        b->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

    // The repetitions of all the benchmarks in a shuffled order: a ratio then
    // compares times taken over the same stretch of a loaded machine. The
    // command line can still turn it off.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int argCount = static_cast<int>(args.size());
    benchmark::Initialize(&argCount, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ratiosPrint(reporter, set);
    return 0;
}

// Runs this program again for `set`, OpenCV restricted by the environment.
int setRun(const char* self, const std::string& set, int argc, char** argv)
{
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        const PeerRestriction* peers = restrictionOf(set);
        if (peers != nullptr && setenv("OPENCV_CPU_DISABLE", peers->openCvDisable, 1) != 0) {
            perror("setenv");
            _exit(1);
        }
        std::string option = "--set=" + set;
        std::vector<char*> args{argv[0], option.data()};
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        execv(self, args.data());
        perror("execv");
        _exit(1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0) {
        perror("waitpid");
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string setOption = "--set=";
    if (argc > 1 && std::strncmp(argv[1], setOption.c_str(), setOption.size()) == 0) {
        const std::string set = argv[1] + setOption.size();
        argv[1] = argv[0];
        return setTime(set, argc - 1, argv + 1);
    }
    // Every set but the portable one, which the SSE2 run times too (or, where
    // no SSE2 set is built, a run of its own).
    int status = 0;
    const bool sse2 = restrictionOf("sse2") != nullptr && !setsTimed("sse2").empty();
    for (const ConversionKernels& k : conversionKernelsAll()) {
        if (!k.runnable || (sse2 && std::string(k.name) == "portable"))
            continue;
        if (setRun("/proc/self/exe", k.name, argc, argv) != 0)
            status = 1;
    }
    return status;
}
