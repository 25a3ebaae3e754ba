// Speed of the pixel conversions on this machine, one camera frame and one
// thread: every set of conversions this processor can run, beside OpenCV's
// cvtColor and beside the data-movement floor, the time to copy the source
// into the output buffer and clear the rest of it, which no conversion can
// beat.
// Prints both ratios of every set after the table.

#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/median_reporter.h"
#include "tests/vision/synthetic_frame.h"
#include "vision/convert_kernels.h"
#include "vision/images.h"

namespace {

const std::size_t outputBytes = 3 * static_cast<std::size_t>(frameSize.area());

// One source format: its frame of the scene, the matching OpenCV conversion,
// the program's conversion in a set, and the goal for the program's choice.
struct Format {
    const char* name;
    int openCvType;
    int openCvCode;
    int openCvRowsTimesTwo;  // rows of OpenCV's input, twice over (4:2:0 planes: 3 x height)
    ConversionFunction ConversionKernels::*conversion;
    const char* goalAgainst;  // "OpenCV" or "floor"
    double goal;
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
        {"YUYV", CV_8UC2, cv::COLOR_YUV2RGB_YUYV, rows, &ConversionKernels::yuv422, "OpenCV", 1.0, yuyvBytes(sceneRgb())},
        {"RGB565", CV_8UC2, cv::COLOR_BGR5652RGB, rows, &ConversionKernels::rgb565, "floor", 1.2, rgb565Bytes(sceneRgb())},
        {"GREY", CV_8UC1, cv::COLOR_GRAY2RGB, rows, &ConversionKernels::grey, "floor", 1.2, greyBytes(sceneRgb())},
        {"RGB3", CV_8UC3, cv::COLOR_BGR2RGB, rows, &ConversionKernels::rgb24, "OpenCV", 1.0, rgb24Bytes(sceneRgb())},
        {"BGR3", CV_8UC3, cv::COLOR_BGR2RGB, rows, &ConversionKernels::bgr24, "OpenCV", 1.0, bgr24Bytes(sceneRgb())},
        {"UYVY", CV_8UC2, cv::COLOR_YUV2RGB_UYVY, rows, &ConversionKernels::uyvy, "OpenCV", 1.0, uyvyBytes(sceneRgb())},
        {"NV12", CV_8UC1, cv::COLOR_YUV2RGB_NV12, 3 * frameSize.height, &ConversionKernels::nv12, "OpenCV", 1.0,
         nv12Bytes(sceneRgb())},
        {"YU12", CV_8UC1, cv::COLOR_YUV2RGB_I420, 3 * frameSize.height, &ConversionKernels::yuv420, "OpenCV", 1.0,
         yu12Bytes(sceneRgb())},
    };
    return all;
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

std::string programName(const Format& f, const ConversionKernels& k)
{
    return std::string(f.name) + "/" + k.name;
}

std::string openCvName(const Format& f)
{
    return std::string(f.name) + "/OpenCV";
}

std::string floorName(const Format& f)
{
    return std::string(f.name) + "/floor";
}

void ratiosPrint(const MedianReporter& reporter)
{
    const auto median = [&](const std::string& name) {
        const auto m = reporter.medians.find(name);
        return m == reporter.medians.end() ? 0.0 : m->second;
    };
    printf("\nConversions, %d x %d, one thread, median real time (* the program's choice):\n", frameSize.width,
           frameSize.height);
    printf("  %-8s %-10s %9s %9s %9s\n", "format", "set", "us", "/ OpenCV", "/ floor");
    for (const Format& f : formats()) {
        const double openCv = median(openCvName(f)), floor = median(floorName(f));
        printf("  %-8s %-10s %9.1f\n", f.name, "OpenCV", openCv);
        printf("  %-8s %-10s %9.1f\n", f.name, "floor", floor);
        for (const ConversionKernels& k : conversionKernelsAll()) {
            const double t = median(programName(f, k));
            if (!k.runnable || t <= 0 || openCv <= 0 || floor <= 0)
                continue;
            const bool chosen = &k == &conversionKernelsActive();
            const double against = std::strcmp(f.goalAgainst, "floor") == 0 ? t / floor : t / openCv;
            printf("  %-8s %-10s %9.1f %9.2f %9.2f", f.name, (std::string(k.name) + (chosen ? " *" : "")).c_str(), t,
                   t / openCv, t / floor);
            if (chosen)
                printf("   goal <= %.1f x %s: %s", f.goal, f.goalAgainst, against <= f.goal ? "met" : "MISSED");
            printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<benchmark::internal::Benchmark*> all;
    for (const Format& f : formats()) {
        for (const ConversionKernels& k : conversionKernelsAll())
            if (k.runnable)
                all.push_back(benchmark::RegisterBenchmark(programName(f, k).c_str(), BM_conversion, k.*f.conversion,
                                                           &f.frame));
        all.push_back(benchmark::RegisterBenchmark(openCvName(f).c_str(), BM_openCv, &f));
        all.push_back(benchmark::RegisterBenchmark(floorName(f).c_str(), BM_floor, &f.frame));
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
    ratiosPrint(reporter);
    return 0;
}
