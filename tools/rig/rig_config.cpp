/*
 * Reads the rig's settings from RIG_ environment variables and tells a caller which calls to delay
 * or fail. paths() and config() each read their variables on first use and keep the result for the
 * life of the process. The parsers hand any value they cannot accept to fatal, which ends the
 * process, so a Config that exists has passed their checks. faultTake works on that same Config
 * and lowers the fault counts in it, so its answers depend on the calls made before.
 */
#include "rig_config.h"

#include <linux/videodev2.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rig {
namespace {

// Never destroyed: the program's exit handlers may still make camera calls.
Paths* thePaths = nullptr;
// Set once by config(), and only after configRead has finished.
Config* theConfig = nullptr;

// The names that RIG_FAIL and RIG_DELAY accept, compared exactly, case included. A name given to
// faultTake that is not listed here can never match, because the parsers refuse it.
const char* const kFaultCalls[] = {
    "VIDIOC_QUERYCAP", "VIDIOC_CROPCAP", "VIDIOC_S_CROP",  "VIDIOC_S_FMT",
    "VIDIOC_G_FMT",    "VIDIOC_TRY_FMT", "VIDIOC_ENUM_FMT", "VIDIOC_REQBUFS",
    "VIDIOC_QUERYBUF", "VIDIOC_QBUF",    "VIDIOC_DQBUF",   "VIDIOC_STREAMON",
    "VIDIOC_STREAMOFF", "stat", "open", "mmap", "munmap", "read", "select", "close",
};

// A variable that is set but empty gives the empty string, not the fallback; isSet, in contrast,
// counts it as not set.
std::string envOr(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v ? v : fallback;
}

bool parseUnsigned(const std::string& text, int base, unsigned long& out)
{
    // strtoul would accept "-1" and wrap it around to the largest value.
    if (text.empty() || text[0] == '-')
        return false;
    // strtoul reports overflow only through errno and leaves it alone on success, so an older
    // error has to be cleared first. The test of *end then refuses anything left over, as in
    // "12x".
    errno = 0;
    char* end = nullptr;
    out = strtoul(text.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

unsigned long numberKnob(const char* name, int base, unsigned long max)
{
    // An unset variable reads as empty and is fatal here, so callers ask isSet first.
    std::string text = envOr(name, "");
    unsigned long v;
    if (!parseUnsigned(text, base, v) || v > max)
        fatal(std::string(name) + ": expected a number, got '" + text + "'");
    return v;
}

bool isSet(const char* name)
{
    const char* v = getenv(name);
    return v && *v;
}

int errnoByName(const std::string& name)
{
    // Tries the symbolic names first, then a decimal number, so on Linux "EBUSY" and "16" both
    // give 16. The result 0 stands for an unknown name, which is why the number 0 is refused.
    for (int e = 1; e < 4096; ++e) {
        const char* known = strerrorname_np(e);
        if (known && name == known)
            return e;
    }
    unsigned long v;
    if (parseUnsigned(name, 10, v) && v > 0 && v < 4096)
        return static_cast<int>(v);
    return 0;
}

bool knownFaultCall(const std::string& call)
{
    for (const char* c : kFaultCalls)
        if (call == c)
            return true;
    return false;
}

Fault parseFault(const std::string& fault)
{
    // "VIDIOC_DQBUF:EIO:2" fails the first two such calls with EIO. Without the second colon,
    // `remaining` keeps the value that Fault starts with.
    size_t c1 = fault.find(':');
    if (c1 == std::string::npos)
        fatal("RIG_FAIL: expected CALL:ERRNO[:N], got '" + fault + "'");
    size_t c2 = fault.find(':', c1 + 1);
    Fault f;
    f.call = fault.substr(0, c1);
    std::string err = fault.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    if (!knownFaultCall(f.call))
        fatal("RIG_FAIL: unknown call '" + f.call + "'");
    f.error = errnoByName(err);
    if (f.error == 0)
        fatal("RIG_FAIL: unknown errno '" + err + "'");
    if (c2 != std::string::npos) {
        unsigned long n;
        if (!parseUnsigned(fault.substr(c2 + 1), 10, n))
            fatal("RIG_FAIL: expected a count after '" + fault.substr(0, c2 + 1) + "'");
        f.remaining = static_cast<long>(n);
    }
    return f;
}

// The items of a list with the given separator: empty ones too, except
// after a final separator.
std::vector<std::string> listItems(const std::string& text, char separator)
{
    // "a,,b," gives "a", "" and "b"; an empty text gives no items at all.
    std::vector<std::string> items;
    size_t start = 0;
    while (start < text.size()) {
        size_t at = text.find(separator, start);
        items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return items;
}

std::vector<std::string> commaItems(const std::string& text)
{
    return listItems(text, ',');
}

// "VALUE...[:N]": the value's `fields` items, then the count of frames it
// hits, every frame when it is left out.
std::vector<std::string> spanSplit(const char* name, const std::string& text, size_t fields, FrameSpan& span,
                                   const char* form)
{
    // With one field, "50%:3" gives the item "50%" and 3 frames, while "50%" alone gives -1, the
    // mark for every frame. The returned list has exactly `fields` items, which lets callers index
    // it without a check.
    std::vector<std::string> items = listItems(text, ':');
    unsigned long n = 0;
    // The limit keeps the count within a long of 32 bits.
    if (items.size() == fields + 1 && parseUnsigned(items.back(), 10, n) && n <= 0x7fffffffUL) {
        span.frames = static_cast<long>(n);
        items.pop_back();
    } else if (items.size() == fields) {
        span.frames = -1;
    } else {
        fatal(std::string(name) + ": expected " + form + ", got '" + text + "'");
    }
    return items;
}

ByteCount parseByteCount(const char* name, const std::string& text, const char* form)
{
    ByteCount count;
    std::string digits = text;
    // The sign is taken off before the number is read: "50%" becomes 50 with `percent` set, and
    // "%" alone leaves an empty text that is refused below. Only a percentage is held to 100; a
    // plain count may go up to 32 bits.
    if (!digits.empty() && digits.back() == '%') {
        count.percent = true;
        digits.pop_back();
    }
    unsigned long v;
    if (!parseUnsigned(digits, 10, v) || v > 0xFFFFFFFFul || (count.percent && v > 100))
        fatal(std::string(name) + ": expected " + form + ", got '" + text + "'");
    count.amount = v;
    return count;
}

Partial parsePartial(const char* name)
{
    const char* form = "BYTES[:N] or PERCENT%[:N]";
    Partial p;
    const std::string text = envOr(name, "");
    p.bytes = parseByteCount(name, spanSplit(name, text, 1, p.span, form)[0], form);
    return p;
}

Flagged parseFlagged(const std::string& text)
{
    const char* form = "top|middle|bottom:PERCENT[:N]";
    Flagged f;
    std::vector<std::string> items = spanSplit("RIG_FLAGGED", text, 2, f.span, form);
    unsigned long percent;
    const bool placeKnown = items[0] == "top" || items[0] == "middle" || items[0] == "bottom";
    // Everything is checked before the choice of place below, whose last branch would otherwise
    // take any unknown word for the middle.
    if (!placeKnown || !parseUnsigned(items[1], 10, percent) || percent > 100)
        fatal("RIG_FLAGGED: expected " + std::string(form) + ", got '" + text + "'");
    f.percent = static_cast<uint32_t>(percent);
    f.place = items[0] == "top" ? BandPlace::Top : items[0] == "bottom" ? BandPlace::Bottom : BandPlace::Middle;
    return f;
}

std::vector<Fault> parseFaults(const std::string& text)
{
    std::vector<Fault> faults;
    // Empty items are skipped here, so doubled commas do no harm; parseDelays refuses them.
    for (const std::string& fault : commaItems(text))
        if (!fault.empty())
            faults.push_back(parseFault(fault));
    return faults;
}

std::vector<Delay> parseDelays(const std::string& text)
{
    std::vector<Delay> delays;
    for (const std::string& item : commaItems(text)) {
        size_t colon = item.find(':');
        unsigned long ms;
        // At most 3600000 milliseconds, one hour. An item without a colon is caught first, since
        // the number is read from the place after it.
        if (colon == std::string::npos || !parseUnsigned(item.substr(colon + 1), 10, ms) || ms > 3600000)
            fatal("RIG_DELAY: expected CALL:MS, got '" + item + "'");
        Delay d;
        d.call = item.substr(0, colon);
        if (!knownFaultCall(d.call))
            fatal("RIG_DELAY: unknown call '" + d.call + "'");
        d.milliseconds = static_cast<long>(ms);
        delays.push_back(d);
    }
    return delays;
}

// The whole delay, also when a signal that the program handles cuts the
// sleep short.
void delayHold(long milliseconds)
{
    // The sleep may set errno, and the caller should find it as it was before the delay.
    int saved = errno;
    // 1500 milliseconds become 1 second and 500000000 nanoseconds. An interrupted nanosleep writes
    // the rest back into `left`, so the loop goes on with what remains instead of starting over.
    timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

Exposure parseExposure(const std::string& text)
{
    const char* form = "dark|bright:FRAMES";
    std::vector<std::string> items = listItems(text, ':');
    unsigned long frames;
    if (items.size() != 2 || (items[0] != "dark" && items[0] != "bright") || !parseUnsigned(items[1], 10, frames) ||
        frames > 1000000)
        fatal("RIG_EXPOSURE: expected " + std::string(form) + ", got '" + text + "'");
    Exposure e;
    e.kind = items[0] == "dark" ? Exposure::Kind::Dark : Exposure::Kind::Bright;
    e.frames = static_cast<uint32_t>(frames);
    return e;
}

uint32_t parseFourcc(const char* name, const std::string& text)
{
    unsigned long v;
    // The hexadecimal form is tried first, so the four characters "0x12" are read as the number
    // 0x12 and not as a character code.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        parseUnsigned(text.substr(2), 16, v) && v <= 0xFFFFFFFFul)
        return static_cast<uint32_t>(v);
    if (text.size() != 4)
        fatal(std::string(name) + ": expected four characters or 0xHEX, got '" + text + "'");
    // The first character goes into the lowest byte: "YUYV" is 0x56595559.
    return v4l2_fourcc(text[0], text[1], text[2], text[3]);
}

std::vector<uint32_t> parseFormats(const std::string& text)
{
    std::vector<uint32_t> formats;
    for (const std::string& item : commaItems(text))
        formats.push_back(parseFourcc("RIG_FORMATS", item));
    if (formats.empty())
        fatal("RIG_FORMATS: expected FOURCC[,FOURCC...], got '" + text + "'");
    return formats;
}

uint32_t parseField(const std::string& text)
{
    if (text == "none")
        return V4L2_FIELD_NONE;
    if (text == "interlaced")
        return V4L2_FIELD_INTERLACED;
    fatal("RIG_PIPELINE: expected none or interlaced, got '" + text + "'");
}

void parseSize(const std::string& text, uint32_t& w, uint32_t& h)
{
    size_t x = text.find('x');
    unsigned long pw, ph;
    // Splits at the first x: "640x480" gives 640 and 480, while "640x480x2" is refused because
    // "480x2" is no number. Zero is refused on either side.
    if (x == std::string::npos || !parseUnsigned(text.substr(0, x), 10, pw) ||
        !parseUnsigned(text.substr(x + 1), 10, ph) || pw == 0 || ph == 0 || pw > 0xFFFFFFFFul || ph > 0xFFFFFFFFul)
        fatal("RIG_SIZE: expected WxH, got '" + text + "'");
    w = static_cast<uint32_t>(pw);
    h = static_cast<uint32_t>(ph);
}

// A rate of frames a second: a decimal number above 0, at most 10000, fast
// enough that frames queue up during a frame's work and not only in a pause.
double parseFps(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const double v = strtod(text.c_str(), &end);
    // strtod also reads "inf", "nan", signs and leading blanks; asking for a digit in front shuts
    // these out.
    const bool digitFirst = !text.empty() && text[0] >= '0' && text[0] <= '9';
    if (!digitFirst || errno != 0 || *end != '\0' || !(v > 0) || v > 10000)
        fatal("RIG_FPS: expected frames a second above 0 and at most 10000, got '" + text + "'");
    return v;
}

Config* configRead()
{
    // Knobs that are not set leave the members as Config initialises them, apart from those given
    // a value here without a test.
    auto* c = new Config;
    c->image = envOr("RIG_IMAGE", "");
    c->caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE | V4L2_CAP_STREAMING;
    if (isSet("RIG_CAPS"))
        c->caps = static_cast<uint32_t>(numberKnob("RIG_CAPS", 16, 0xFFFFFFFFul));
    // Derived after RIG_CAPS has been read, so that changing the one changes the other too, unless
    // RIG_UNION_CAPS replaces it outright.
    c->unionCaps = c->caps | V4L2_CAP_DEVICE_CAPS;
    if (isSet("RIG_UNION_CAPS"))
        c->unionCaps = static_cast<uint32_t>(numberKnob("RIG_UNION_CAPS", 16, 0xFFFFFFFFul));
    // Read through envOr alone, so an empty RIG_CROP is an error and not the same as leaving it
    // out.
    std::string crop = envOr("RIG_CROP", "ok");
    if (crop != "ok" && crop != "nocrop")
        fatal("RIG_CROP: expected ok or nocrop, got '" + crop + "'");
    c->noCrop = crop == "nocrop";
    if (isSet("RIG_SIZE")) {
        c->forceSize = true;
        parseSize(envOr("RIG_SIZE", ""), c->width, c->height);
    }
    if (isSet("RIG_FORMAT")) {
        c->forceFormat = true;
        c->format = parseFourcc("RIG_FORMAT", envOr("RIG_FORMAT", ""));
    }
    // A driver that grants one format whatever is asked lists that one.
    c->formats = c->forceFormat ? std::vector<uint32_t>{c->format} : formatsEncoded();
    // Comes last, so an explicit list wins over the forced format as well as over the default
    // list.
    if (isSet("RIG_FORMATS"))
        c->formats = parseFormats(envOr("RIG_FORMATS", ""));
    if (isSet("RIG_PIPELINE")) {
        c->pipeline = true;
        c->pipelineField = parseField(envOr("RIG_PIPELINE", ""));
    }
    if (isSet("RIG_BYTESPERLINE"))
        c->bytesPerLine = static_cast<int64_t>(numberKnob("RIG_BYTESPERLINE", 10, 0xFFFFFFFFul));
    if (isSet("RIG_SIZEIMAGE"))
        c->sizeImage = static_cast<int64_t>(numberKnob("RIG_SIZEIMAGE", 10, 0xFFFFFFFFul));
    if (isSet("RIG_BUFFERS"))
        c->buffers = static_cast<int64_t>(numberKnob("RIG_BUFFERS", 10, 0xFFFFFFFFul));
    if (isSet("RIG_TIMEOUTS"))
        c->timeouts = static_cast<unsigned>(numberKnob("RIG_TIMEOUTS", 10, 1000000));
    // Only 0 and 1 pass the limit, so 0 can switch this off explicitly; RIG_IMAGE_LIVE works the
    // same way.
    if (isSet("RIG_BAD_INDEX"))
        c->badIndex = numberKnob("RIG_BAD_INDEX", 10, 1) == 1;
    std::string bad = envOr("RIG_BAD_USERPTR", "");
    if (bad == "addr")
        c->badUserptr = Config::BadUserptr::Address;
    else if (bad == "len")
        c->badUserptr = Config::BadUserptr::Length;
    else if (!bad.empty())
        fatal("RIG_BAD_USERPTR: expected addr or len, got '" + bad + "'");
    if (isSet("RIG_FLAGGED"))
        c->flagged = parseFlagged(envOr("RIG_FLAGGED", ""));
    if (isSet("RIG_PARTIAL"))
        c->partial = parsePartial("RIG_PARTIAL");
    if (isSet("RIG_SHORT_READ"))
        c->shortRead = parsePartial("RIG_SHORT_READ");
    if (isSet("RIG_FPS"))
        c->fps = parseFps(envOr("RIG_FPS", ""));
    c->logPath = envOr("RIG_LOG", "");
    // An empty text parses to an empty list, so the faults and delays need no isSet test.
    c->faults = parseFaults(envOr("RIG_FAIL", ""));
    c->delays = parseDelays(envOr("RIG_DELAY", ""));
    if (isSet("RIG_EXPOSURE"))
        c->exposure = parseExposure(envOr("RIG_EXPOSURE", ""));
    if (isSet("RIG_FIRST_FRAME"))
        c->firstFrameMs = static_cast<long>(numberKnob("RIG_FIRST_FRAME", 10, 3600000));
    if (isSet("RIG_IMAGE_LIVE"))
        c->imageLive = numberKnob("RIG_IMAGE_LIVE", 10, 1) == 1;
    return c;
}

}  // namespace

const Paths& paths()
{
    // Kept apart from config(): nothing here is parsed, so asking for a path cannot end the
    // process over a bad knob elsewhere.
    if (!thePaths) {
        auto* p = new Paths;
        p->device = envOr("RIG_DEVICE", "/dev/video0");
        p->serial = envOr("RIG_SERIAL_PATH", "/dev/ttyS0");
        p->serialTarget = envOr("RIG_SERIAL_TARGET", "");
        thePaths = p;
    }
    return *thePaths;
}

Config& config()
{
    // The first call reads all knobs and may therefore not return. The reference is not const
    // because faultTake counts down in it.
    if (!theConfig)
        theConfig = configRead();
    return *theConfig;
}

int faultTake(const char* call)
{
    // Delays come before the faults, so a call that is going to fail is held up as well. Several
    // delays for one call add up.
    for (const Delay& d : config().delays)
        if (d.call == call)
            delayHold(d.milliseconds);
    // The first fault for the call that is not used up wins. With "open:EIO:1,open:EBUSY:2" the
    // first open gets EIO, the next two EBUSY, and later ones 0, which means no fault. A negative
    // count is never lowered and so never runs out.
    for (Fault& f : config().faults) {
        if (f.call != call || f.remaining == 0)
            continue;
        if (f.remaining > 0)
            --f.remaining;
        return f.error;
    }
    return 0;
}

std::string errnoName(int e)
{
    // A number the library has no name for comes back null and is written in decimal.
    const char* name = strerrorname_np(e);
    return name ? name : std::to_string(e);
}

void fatal(const std::string& message)
{
    std::string line = "rig_v4l2: " + message + "\n";
    // A single write of the finished line, past the stdio buffers, which _exit does not flush.
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    // _exit skips the exit handlers. Their camera calls could ask for config() again while it is
    // still unset, and so run into the same bad knob once more.
    _exit(2);
}

}  // namespace rig
