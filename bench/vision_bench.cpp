// Speed of the vision stage on these machines: the circle search and the
// whole frame handler with OpenCV's default thread count and with one thread,
// and the snapshot. Prints the ratios after the table. The conversions have
// their own benchmark (convert_bench.cpp).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/median_reporter.h"
#include "link/steer.h"
#include "settings/settings.h"
#include "tests/support/console_capture.h"
#include "tests/vision/synthetic_frame.h"
#include "vision/frame_handler.h"
#include "vision/images.h"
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

const Bytes& sceneRgb565()
{
    static const Bytes b = rgb565Bytes(sceneRgb());
    return b;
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

void ratioPrint(const MedianReporter& r, const std::string& mine, const std::string& theirs, const char* goal)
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
    all.push_back(benchmark::RegisterBenchmark("HoughCircles/threads", BM_HoughCircles)->Arg(0)->Arg(1));
    all.push_back(benchmark::RegisterBenchmark("imageProcess/threads", BM_imageProcess)->Arg(0)->Arg(1));
    all.push_back(benchmark::RegisterBenchmark("snapshotWrite", BM_snapshotWrite));
    // Medians of several repetitions: thread start-up makes single runs noisy.
    for (auto* b : all)
        b->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\nRatios (median real time; OpenCV default threads: %d):\n", defaultThreads);
    ratioPrint(reporter, "HoughCircles/threads/0", "HoughCircles/threads/1", "default threads / one thread");
    ratioPrint(reporter, "imageProcess/threads/0", "imageProcess/threads/1", "default threads / one thread");
    return 0;
}
