// Speed of the vision stage on these machines: each conversion beside the
// matching OpenCV call, the circle search and the whole frame handler with
// OpenCV's default thread count and with one thread, and the snapshot.
// Prints the ratios after the table.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/settings.h"
#include "link/steer.h"
#include "tests/support/console_capture.h"
#include "tests/vision/synthetic_frame.h"
#include "vision/convert.h"
#include "vision/convert_kernels.h"
#include "vision/frame_handler.h"
#include "vision/snapshot.h"

// The handler without the steering stage's pause and serial port: what is
// measured is the vision work.
void targetSteer(const DetectedCircle*) {}

namespace {

int defaultThreads = 1;

const cv::Mat& sceneRgb()
{
    static const cv::Mat scene = discImage(frameSize, {250.3f, 120.6f}, 40.f,
                                           cv::Scalar(230, 40, 30), cv::Scalar(20, 90, 20));
    return scene;
}

const Bytes& sceneYuyv()
{
    static const Bytes b = yuyvBytes(sceneRgb());
    return b;
}

const Bytes& sceneRgb565()
{
    static const Bytes b = rgb565Bytes(sceneRgb());
    return b;
}

void conversionRun(benchmark::State& state, ConversionFunction convert, const Bytes& src)
{
    Bytes dst(frameSize.area() * 3);
    for (auto _ : state) {
        convert(frameSize.width, frameSize.height, src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void BM_YUV422toRGB888(benchmark::State& state, ConversionKernels k)
{
    conversionRun(state, k.yuv422, sceneYuyv());
}

void BM_RGB565toRGB888(benchmark::State& state, ConversionKernels k)
{
    conversionRun(state, k.rgb565, sceneRgb565());
}

void openCvConversionRun(benchmark::State& state, int code, const Bytes& src)
{
    cv::setNumThreads(1);
    const cv::Mat in(frameSize, CV_8UC2, const_cast<unsigned char*>(src.data()));
    cv::Mat out;
    for (auto _ : state) {
        cv::cvtColor(in, out, code);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(defaultThreads);
}

void BM_OpenCV_YUV2RGB_YUYV(benchmark::State& state)
{
    openCvConversionRun(state, cv::COLOR_YUV2RGB_YUYV, sceneYuyv());
}

void BM_OpenCV_BGR5652RGB(benchmark::State& state)
{
    // OpenCV takes its 5:6:5 pixels low byte first; the layout makes no
    // difference to the work.
    openCvConversionRun(state, cv::COLOR_BGR5652RGB, sceneRgb565());
}

int threadsFor(const benchmark::State& state)
{
    return state.range(0) == 0 ? defaultThreads : 1;
}

void BM_HoughCircles(benchmark::State& state)
{
    cv::setNumThreads(threadsFor(state));
    cv::Mat small, grey;
    cv::resize(sceneRgb(), small, resizedSize, 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Vec3f> circles;
    for (auto _ : state) {
        cv::HoughCircles(grey, circles, cv::HOUGH_GRADIENT, 2.0, 50.0, 100.0, 40.0, 10, 120);
        benchmark::DoNotOptimize(circles.data());
    }
    cv::setNumThreads(defaultThreads);
}

void BM_imageProcess(benchmark::State& state)
{
    cv::setNumThreads(threadsFor(state));
    width = frameSize.width;
    height = frameSize.height;
    input_format = 0;   // -f 0, the 16-bit RGB 5:6:5 of sceneRgb565
    imagesCreate();
    // The handler's console lines would swamp the table.
    consoleCapture([&] {
        for (auto _ : state)
            imageProcess(sceneRgb565().data());
    });
    cv::setNumThreads(defaultThreads);
}

void BM_snapshotWrite(benchmark::State& state)
{
    cv::Mat small;
    cv::resize(sceneRgb(), small, resizedSize, 0, 0, cv::INTER_LINEAR);
    for (auto _ : state)
        snapshotWrite(small);
}

// Collects the median time of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
                    run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

void ratioPrint(const RatioReporter& r, const std::string& mine, const std::string& theirs, const char* goal)
{
    const auto a = r.medians.find(mine), b = r.medians.find(theirs);
    if (a == r.medians.end() || b == r.medians.end() || b->second <= 0)
        return;
    printf("  %-34s / %-28s = %5.2f   %s\n", mine.c_str(), theirs.c_str(), a->second / b->second, goal);
}

}  // namespace

int main(int argc, char** argv)
{
    // The snapshot lands in a scratch directory, not in the build tree.
    char dir[] = "/tmp/circle-steer-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        perror("scratch directory");
        return 1;
    }
    defaultThreads = cv::getNumThreads();

    std::vector<benchmark::internal::Benchmark*> all;
    for (const ConversionKernels& k : conversionKernelsAll()) {
        if (!k.runnable)
            continue;
        all.push_back(benchmark::RegisterBenchmark((std::string("YUV422toRGB888/") + k.name).c_str(),
                                                   BM_YUV422toRGB888, k));
        all.push_back(benchmark::RegisterBenchmark((std::string("RGB565toRGB888/") + k.name).c_str(),
                                                   BM_RGB565toRGB888, k));
    }
    all.push_back(benchmark::RegisterBenchmark("OpenCV_YUV2RGB_YUYV/1thread", BM_OpenCV_YUV2RGB_YUYV));
    all.push_back(benchmark::RegisterBenchmark("OpenCV_BGR5652RGB/1thread", BM_OpenCV_BGR5652RGB));
    all.push_back(benchmark::RegisterBenchmark("HoughCircles/threads", BM_HoughCircles)->Arg(0)->Arg(1));
    all.push_back(benchmark::RegisterBenchmark("imageProcess/threads", BM_imageProcess)->Arg(0)->Arg(1));
    all.push_back(benchmark::RegisterBenchmark("snapshotWrite", BM_snapshotWrite));
    // Medians of several repetitions: thread start-up makes single runs noisy.
    for (auto* b : all)
        b->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::string active = conversionKernelsActive().name;
    printf("\nRatios (median real time; OpenCV default threads: %d):\n", defaultThreads);
    for (const ConversionKernels& k : conversionKernelsAll()) {
        if (!k.runnable)
            continue;
        const std::string name = k.name;
        const char* tag = name == active ? "(the program's choice) " : "";
        ratioPrint(reporter, "YUV422toRGB888/" + name, "OpenCV_YUV2RGB_YUYV/1thread",
                   (std::string(tag) + "goal <= 1.0").c_str());
        ratioPrint(reporter, "RGB565toRGB888/" + name, "OpenCV_BGR5652RGB/1thread",
                   (std::string(tag) + "goal <= 0.5").c_str());
    }
    ratioPrint(reporter, "HoughCircles/threads/0", "HoughCircles/threads/1", "default threads / one thread");
    ratioPrint(reporter, "imageProcess/threads/0", "imageProcess/threads/1", "default threads / one thread");
    return 0;
}
