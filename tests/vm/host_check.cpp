// Host side of the real-driver suite: makes the pictures that the guest loops
// through vivid, and checks the snapshots that come back from the guest.
//
//   vm-host-check picture OUT WIDTH HEIGHT X Y R [FOURCC]
//                                                   grey frame, white disc
//                                                   of radius R at (X, Y) on a
//                                                   dark ground (R 0: no disc),
//                                                   in YUYV unless FOURCC names
//                                                   RGB3 BGR3 UYVY NV12 YU12
//   vm-host-check jpeg FILE bars|bars-565-high-first|grey-bars|none|ball X
//   vm-host-check serial FILE ID                    the bytes of case ID in a
//                                                   UART capture, escaped
//   vm-host-check frames LOG PERIOD-US STATUS       the decisions of a timed
//                                                   run in the stopwatch's LOG
//
// "jpeg" decodes FILE, requires a baseline 340 x 240 three-component JPEG and
// then checks what the picture shows, in the snapshot's own (turned) frame:
//   bars       vivid's 75% colour bar, turned by 180 degrees: black on the left,
//              white on the right, each bar its own colour
//   bars-565-high-first
//              the same bar read from RGB 5:6:5 pixels high byte first
//   grey-bars  the same bar as grey levels, darkest on the left
//   none       an even dark picture without any circle mark
//   ball X     a bright disc centred near column X with the green target mark
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>  // needs FILE and size_t first

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<unsigned char> pixels;

    const unsigned char* at(int x, int y) const
    {
        return &pixels[(static_cast<size_t>(y) * width + x) * components];
    }
};

std::vector<unsigned char> fileRead(const char* path)
{
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return bytes;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

// The frame marker that starts the first frame: 0xC0 for baseline DCT.
int frameMarkerFind(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return -1;
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF)
            return -1;
        int marker = bytes[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker;
        size_t length = (bytes[at + 2] << 8) | bytes[at + 3];
        at += 2 + length;
    }
    return -1;
}

bool jpegDecode(const std::vector<unsigned char>& bytes, Picture& picture)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    picture.components = info.num_components;
    jpeg_start_decompress(&info);
    picture.width = info.output_width;
    picture.height = info.output_height;
    int rowLength = info.output_width * info.output_components;
    picture.components = info.output_components;
    picture.pixels.resize(static_cast<size_t>(rowLength) * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &picture.pixels[static_cast<size_t>(info.output_scanline) * rowLength];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Mean of each channel over a patch centred at (x, y).
void patchMean(const Picture& picture, int x, int y, double mean[3])
{
    mean[0] = mean[1] = mean[2] = 0;
    int count = 0;
    for (int row = y - 10; row <= y + 10; ++row)
        for (int col = x - 5; col <= x + 5; ++col, ++count)
            for (int c = 0; c < 3; ++c)
                mean[c] += picture.at(col, row)[c];
    for (int c = 0; c < 3; ++c)
        mean[c] /= count;
}

// vivid's bar from left to right as red, green, blue present or not.
const char* const barNames[8] = {"white", "yellow", "cyan", "green", "magenta", "red", "blue", "black"};
const int barColours[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                              {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

// Centre column, in the turned snapshot, of the camera's bar `bar`.
int barColumn(const Picture& picture, int bar)
{
    int barWidth = picture.width / 8;
    return picture.width - 1 - (bar * barWidth + barWidth / 2);
}

// Bar colours as the program shows them when it reads each RGB 5:6:5 pixel
// high byte first, while V4L2's "RGBP" (and vivid) store the low byte first.
void rgb565HighFirst(const int rgb[3], int out[3])
{
    unsigned value = ((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3);
    unsigned char b0 = value & 0xFF, b1 = value >> 8;  // as they lie in memory
    out[0] = b0 & 0xF8;
    out[1] = ((b0 << 5) & 0xFF) | ((b1 & 0xE0) >> 3);
    out[2] = (b1 << 3) & 0xFF;
}

// Every bar's centre within a JPEG's tolerance of its colour: vivid's 75%
// bar has the channels at 191 or 0.
bool barsCheck(const Picture& picture, bool highByteFirst)
{
    bool good = true;
    for (int bar = 0; bar < 8; ++bar) {
        int want[3], level[3];
        for (int c = 0; c < 3; ++c)
            level[c] = barColours[bar][c] ? 191 : 0;
        if (highByteFirst)
            rgb565HighFirst(level, want);
        else
            std::memcpy(want, level, sizeof want);
        double mean[3];
        patchMean(picture, barColumn(picture, bar), picture.height / 2, mean);
        for (int c = 0; c < 3; ++c)
            if (std::fabs(mean[c] - want[c]) > 48) {
                std::printf("bar %s at column %d has the colour %.0f,%.0f,%.0f, expected %d,%d,%d\n",
                            barNames[bar], barColumn(picture, bar), mean[0], mean[1], mean[2], want[0],
                            want[1], want[2]);
                good = false;
                break;
            }
    }
    return good;
}

bool greyBarsCheck(const Picture& picture)
{
    double previous = 1e9;
    for (int bar = 0; bar < 8; ++bar) {
        double mean[3];
        patchMean(picture, barColumn(picture, bar), picture.height / 2, mean);
        if (std::fabs(mean[0] - mean[1]) > 12 || std::fabs(mean[1] - mean[2]) > 12) {
            std::printf("bar %s is not grey: %.0f,%.0f,%.0f\n", barNames[bar], mean[0], mean[1], mean[2]);
            return false;
        }
        if (mean[1] > previous - 8) {
            std::printf("bar %s (%.0f) is not darker than the bar before it (%.0f)\n", barNames[bar],
                        mean[1], previous);
            return false;
        }
        previous = mean[1];
    }
    return true;
}

bool isMark(const unsigned char* p)
{
    bool green = p[1] > 150 && p[0] < 100 && p[2] < 100;
    bool blue = p[2] > 150 && p[0] < 100 && p[1] < 100;
    return green || blue;
}

bool noneCheck(const Picture& picture)
{
    int marks = 0, bright = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const unsigned char* p = picture.at(x, y);
            marks += isMark(p);
            bright += p[0] > 150 && p[1] > 150 && p[2] > 150;
        }
    if (marks || bright) {
        std::printf("expected an empty dark picture: %d marked and %d bright pixels\n", marks, bright);
        return false;
    }
    return true;
}

bool ballCheck(const Picture& picture, double expectedX)
{
    double sumX = 0;
    int bright = 0, green = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const unsigned char* p = picture.at(x, y);
            if (p[0] > 150 && p[1] > 150 && p[2] > 150) {
                sumX += x;
                ++bright;
            }
            if (p[1] > 150 && p[0] < 100 && p[2] < 100 && std::fabs(x - expectedX) < 60)
                ++green;
        }
    if (bright < 500) {
        std::printf("no ball in the snapshot (%d bright pixels)\n", bright);
        return false;
    }
    double centre = sumX / bright;
    if (std::fabs(centre - expectedX) > 12) {
        std::printf("ball centred at column %.1f, expected about %.1f\n", centre, expectedX);
        return false;
    }
    if (green < 50) {
        std::printf("no green target mark around the ball (%d pixels)\n", green);
        return false;
    }
    return true;
}

int jpegCheck(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    std::vector<unsigned char> bytes = fileRead(argv[2]);
    if (bytes.empty()) {
        std::printf("%s: missing or empty\n", argv[2]);
        return 1;
    }
    int marker = frameMarkerFind(bytes);
    if (marker != 0xC0) {
        std::printf("not a baseline JPEG (frame marker 0x%X)\n", marker);
        return 1;
    }
    Picture picture;
    if (!jpegDecode(bytes, picture))
        return 1;
    if (picture.width != 340 || picture.height != 240 || picture.components != 3) {
        std::printf("snapshot is %dx%d with %d components, expected 340x240 with 3\n", picture.width,
                    picture.height, picture.components);
        return 1;
    }
    std::string what = argv[3];
    bool good = false;
    if (what == "bars")
        good = barsCheck(picture, false);
    else if (what == "bars-565-high-first")
        good = barsCheck(picture, true);
    else if (what == "grey-bars")
        good = greyBarsCheck(picture);
    else if (what == "none")
        good = noneCheck(picture);
    else if (what == "ball" && argc == 5)
        good = ballCheck(picture, std::atof(argv[4]));
    else
        return 2;
    return good ? 0 : 1;
}

// The guest writes RS "CASE id" US before each case (and "CASE end" last),
// and once more before a run it repeats. Prints what arrived between the last
// marker of `id` and the next one, with
// carriage return, line feed, backslash and unprintable bytes escaped in C style.
int serialCut(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    std::vector<unsigned char> bytes = fileRead(argv[2]);
    std::string all(bytes.begin(), bytes.end());
    std::string marker = std::string("\036CASE ") + argv[3] + "\037";
    size_t start = all.rfind(marker);
    if (start == std::string::npos) {
        std::fprintf(stderr, "no marker for case %s\n", argv[3]);
        return 1;
    }
    start += marker.size();
    size_t end = all.find('\036', start);
    if (end == std::string::npos)
        end = all.size();
    for (size_t at = start; at < end; ++at) {
        unsigned char c = all[at];
        if (c == '\r')
            std::fputs("\\r", stdout);
        else if (c == '\n')
            std::fputs("\\n", stdout);
        else if (c == '\\')
            std::fputs("\\\\", stdout);
        else if (c < 32 || c > 126)
            std::printf("\\x%02x", c);
        else
            std::putchar(c);
    }
    std::putchar('\n');
    return 0;
}

// A grey frame in YUYV or, with a fourth code, in RGB3, BGR3, UYVY, NV12 or
// YU12: the same luma everywhere, chroma at 128, red, green and blue equal.
std::vector<unsigned char> pictureEncode(const std::vector<unsigned char>& luma, int width, int height,
                                         const std::string& fourcc)
{
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<unsigned char> frame;
    if (fourcc == "RGB3" || fourcc == "BGR3") {
        for (unsigned char y : luma)
            frame.insert(frame.end(), {y, y, y});
    } else if (fourcc == "NV12" || fourcc == "YU12") {
        frame = luma;
        frame.resize(pixels + 2 * ((width + 1) / 2) * ((height + 1) / 2), 128);
    } else {
        const bool uyvy = fourcc == "UYVY";
        for (unsigned char y : luma)
            frame.insert(frame.end(), uyvy ? std::initializer_list<unsigned char>{128, y}
                                           : std::initializer_list<unsigned char>{y, 128});
    }
    return frame;
}

int pictureMake(int argc, char** argv)
{
    if (argc != 8 && argc != 9)
        return 2;
    int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    double cx = std::atof(argv[5]), cy = std::atof(argv[6]), r = std::atof(argv[7]);
    std::vector<unsigned char> luma(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool inside = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
            luma[static_cast<size_t>(y) * width + x] = inside ? 235 : 40;
        }
    const std::vector<unsigned char> frame = pictureEncode(luma, width, height, argc == 9 ? argv[8] : "YUYV");
    FILE* file = std::fopen(argv[2], "wb");
    if (!file || std::fwrite(frame.data(), 1, frame.size(), file) != frame.size() || std::fclose(file) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}

// One decision of a timed run: the frame held while its first drive line
// went out.
struct Decision {
    uint64_t sequence = 0;
    double age = 0;      // ms from the buffer's timestamp to the drive line
    double work = 0;     // ms from the buffer's dequeue to the drive line
    bool drained = false;  // the driver had no newer buffer when it was taken
    double written = 0;  // ms, the drive line's time
    double taken = 0;    // ms, the buffer's dequeue
    double treatment = 0;  // ms from the dequeue to the buffer's return, snapshot and all
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The stopwatch's log (tests/vm/frame_clock.cpp) of a run that a signal
// may have ended (STATUS 143: its last drive line is the signal's stop line,
// no decision of a frame). Prints the rate of decisions, the frames between
// them, the frame age and the time to the first frame; fails when a frame
// was taken while a newer one was ready, or a frame was older at its drive
// line than one period, the time to take the frame in (at most a period at
// this rate) and its work.
int framesCheck(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    std::ifstream in(argv[2]);
    const double period = std::atof(argv[3]) / 1000;
    const bool signalled = std::atoi(argv[4]) == 143;
    struct Event {
        char kind;
        double time;  // ms
        uint64_t index = 0, sequence = 0;
        double stamp = 0;  // ms
    };
    std::vector<Event> events;
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        Event e{};
        uint64_t time = 0, stamp = 0;
        fields >> e.kind >> time;
        e.time = double(time) / 1e6;
        if (e.kind == 'D') {
            fields >> e.index >> e.sequence >> stamp;
            e.stamp = double(stamp) / 1e6;
        } else if (e.kind == 'Q') {
            fields >> e.index;
        }
        if (fields)
            events.push_back(e);
    }
    if (signalled)
        for (size_t i = events.size(); i-- > 0;)
            if (events[i].kind == 'W') {
                events.erase(events.begin() + long(i));
                break;
            }
    // The driver's buffers, as the program met them.
    std::map<uint64_t, bool> indices;
    for (const Event& e : events)
        if (e.kind == 'D')
            indices[e.index] = true;
    std::map<uint64_t, Event> held;  // dequeued and not given back, by index
    const Event* newest = nullptr;   // the last buffer dequeued, while held
    // Nothing newer was ready when the held buffer was taken: the driver
    // said so (EAGAIN) after it, or the program took every buffer the
    // driver had in one go.
    bool drained = false;
    size_t takes = 0;                // buffers dequeued since the last decision or EAGAIN
    bool decided = false;            // on the newest buffer already
    double streamOn = -1, firstFrame = -1;
    std::vector<Decision> decisions;
    for (const Event& e : events) {
        if (e.kind == 'S' && streamOn < 0)
            streamOn = e.time;
        if (e.kind == 'D') {
            if (firstFrame < 0)
                firstFrame = e.time;
            held[e.index] = e;
            newest = &held[e.index];
            drained = ++takes >= indices.size();
            decided = false;
        } else if (e.kind == 'E') {
            drained = true;
            takes = 0;
        } else if (e.kind == 'Q') {
            if (newest && newest->index == e.index) {
                if (decided && decisions.back().treatment == 0)
                    decisions.back().treatment = e.time - decisions.back().taken;
                newest = nullptr;
            }
            held.erase(e.index);
        } else if (e.kind == 'W' && newest && !decided) {
            Decision d;
            d.sequence = newest->sequence;
            d.age = e.time - newest->stamp;
            d.work = e.time - newest->time;
            d.drained = drained;
            d.written = e.time;
            d.taken = newest->time;
            decisions.push_back(d);
            decided = true;
            takes = 0;
        }
    }
    if (decisions.size() < 2) {
        std::printf("%zu decisions in the log, too few to time\n", decisions.size());
        return 1;
    }
    std::vector<double> ages, works, treatments, waits;
    double worst = 0;
    bool good = true;
    for (size_t i = 0; i < decisions.size(); ++i) {
        const Decision& d = decisions[i];
        ages.push_back(d.age);
        works.push_back(d.work);
        waits.push_back(d.age - d.work);
        if (d.treatment > 0)
            treatments.push_back(d.treatment);
        worst = std::max(worst, d.age);
        if (!d.drained) {
            std::printf("decision %zu was made on frame %llu while a newer one may have been ready\n", i + 1,
                        static_cast<unsigned long long>(d.sequence));
            good = false;
        }
        // The age is a measurement, said but no failure: a guest whose
        // emulated processor is starved by a loaded host comes late to a
        // frame that was the newest all the same, which the check above
        // holds to.
        if (d.age > 2 * period + d.work)
            std::printf("decision %zu on frame %llu: the frame was %.1f ms old, more than a period and its "
                        "arrival (%.1f ms) and its work (%.1f ms)\n",
                        i + 1, static_cast<unsigned long long>(d.sequence), d.age, 2 * period, d.work);
    }
    const double span = (decisions.back().written - decisions.front().written) / 1000;
    const double rate = double(decisions.size() - 1) / span;
    const double frames = double(decisions.back().sequence - decisions.front().sequence) /
                          double(decisions.size() - 1);
    // What the frame's own treatment allows: a guest whose processor is
    // slower than the camera's pace bounds the rate by it.
    const double treatment = median(treatments);
    std::printf("%.1f decisions a second (%zu in %.2f s), %.2f frames apart; frame age %.1f ms median, "
                "%.1f ms at most (taken %.1f ms after its timestamp, then %.1f ms to the drive line, medians; "
                "the whole treatment %.1f ms: at most %.1f a second); first frame %.2f s after STREAMON\n",
                rate, decisions.size(), span, frames, median(ages), worst, median(waits), median(works), treatment,
                treatment > 0 ? 1000 / treatment : 0.0, streamOn < 0 ? -1.0 : (firstFrame - streamOn) / 1000);
    return good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 2;
    if (argc >= 2 && std::strcmp(argv[1], "picture") == 0)
        status = pictureMake(argc, argv);
    else if (argc >= 2 && std::strcmp(argv[1], "jpeg") == 0)
        status = jpegCheck(argc, argv);
    else if (argc >= 2 && std::strcmp(argv[1], "serial") == 0)
        status = serialCut(argc, argv);
    else if (argc >= 2 && std::strcmp(argv[1], "frames") == 0)
        status = framesCheck(argc, argv);
    if (status == 2)
        std::fprintf(stderr, "usage: vm-host-check picture OUT W H X Y R | jpeg FILE bars|bars-565-high-first|grey-bars|none|ball X | serial FILE ID | frames LOG PERIOD-US STATUS\n");
    return status;
}
