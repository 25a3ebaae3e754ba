/*
 * Turns a finished list of runs into three records: a CSV table, an SVG plot of the bearings and a
 * contact sheet of the snapshots. The plot is built as text in one string stream, with a Scale
 * made from the runs and settings placing the bands, axes and bearings alike. Later SVG elements
 * cover earlier ones, so the order of the drawing calls matters. Table and plot are written to
 * disk in one go by fileWrite, the sheet by OpenCV, and each writer returns whether that worked.
 */
#include "rehearse_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "link/steer.h"

namespace rehearse {

namespace {

// The pattern must take exactly one double, as the literals passed in this file do. Text beyond 63
// characters is cut off.
std::string format(const char* pattern, double value)
{
    char text[64];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

bool fileWrite(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the state is tested, because buffered text may reach the disk only now, and a
    // full disk shows up as a failed close.
    out.close();
    return static_cast<bool>(out);
}

// The plot's frame, in SVG user units.
constexpr double kSvgWidth = 780;
constexpr double kSvgHeight = 460;
constexpr double kPlotLeft = 70;
// The 160 units to the right of the plot hold the names that bandsDraw writes.
constexpr double kPlotRight = 620;
// Leaves room for the three heading lines of svgWrite, at y 24, 44 and 62.
constexpr double kPlotTop = 80;
// Below it come the run numbers at 398, the axis title at 418 and the legend at 446.
constexpr double kPlotBottom = 380;

const char* markColour(const std::string& decision)
{
    if (decision == "right")
        return "#1f5fbf";
    if (decision == "left")
        return "#d2691e";
    if (decision == "stop")
        return "#2e8b57";
    return "#000000";
}

// The decision's mark: a turn right brings the bearing down, so its
// triangle points down; a turn left's up; a stop is a disc; none a cross.
std::string decisionMark(const std::string& decision, double x, double y)
{
    std::ostringstream s;
    const char* colour = markColour(decision);
    if (decision == "right" || decision == "left") {
        // SVG's y grows downward, so a positive tip points down. For a turn right at y 100 the
        // base lies at 95.8 and the tip at 107.
        double tip = decision == "right" ? 7 : -7;
        s << "<polygon points=\"" << x - 6 << ',' << y - tip * 0.6 << ' ' << x + 6 << ',' << y - tip * 0.6 << ' ' << x
          << ',' << y + tip << "\" fill=\"" << colour << "\"/>";
    } else if (decision == "stop") {
        s << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"5\" fill=\"" << colour << "\"/>";
    } else {
        // Draws one diagonal, moves straight up by 10 without drawing, then draws the other.
        s << "<path d=\"M" << x - 5 << ',' << y - 5 << " l10,10 m0,-10 l-10,10\" stroke=\"" << colour
          << "\" stroke-width=\"2\"/>";
    }
    return s.str();
}

// A tick step of 1, 2 or 5 times a power of ten that gives at most ten
// ticks over `span`.
double tickStep(double span)
{
    // Tries 1, 2, 5, 10, 20 and so on, and takes the first that fits: a span of 67.2 is too wide
    // for 5 (13.4 steps) and gets 10. The step is never below 1.
    for (double power = 1;; power *= 10)
        for (double unit : {1.0, 2.0, 5.0})
            if (span / (unit * power) <= 10)
                return unit * power;
}

struct Scale {
    double low, high;  // bearings at the bottom and the top of the plot
    int points;        // the bearing before each run, and after the last
    double x(int point) const
    {
        // With 4 runs there are 5 points: point 0 is at 70, point 2 at 345 and point 4 at 620. A
        // single point goes in the middle, which avoids a division by zero.
        return kPlotLeft + (kPlotRight - kPlotLeft) * (points > 1 ? double(point) / (points - 1) : 0.5);
    }
    // Subtracts from the bottom edge because y grows downward: low lands on 380 and high on 80.
    // The two must differ.
    double y(double bearing) const { return kPlotBottom - (kPlotBottom - kPlotTop) * (bearing - low) / (high - low); }
};

Scale scaleOf(const std::vector<Run>& runs, const Settings& settings)
{
    // Starting from the field of view keeps both of its edges inside the plot even when the ball
    // stays near the middle.
    double low = -settings.fovDeg / 2, high = settings.fovDeg / 2;
    for (const Run& run : runs) {
        low = std::min({low, run.bearingBefore, run.bearingAfter});
        high = std::max({high, run.bearingBefore, run.bearingAfter});
    }
    // Six percent on either side keeps marks off the frame: a view of 60 degrees with the ball
    // inside it gives -33.6 to 33.6.
    double pad = (high - low) * 0.06;
    // One point more than there are runs, for the bearing after the last.
    return {low - pad, high + pad, static_cast<int>(runs.size()) + 1};
}

void axesDraw(std::ostringstream& s, const Scale& scale, size_t runs)
{
    double step = tickStep(scale.high - scale.low);
    // Starts at the first multiple of the step inside the plot: from -33.6 with step 10 that is
    // -30.
    for (double b = std::ceil(scale.low / step) * step; b <= scale.high; b += step) {
        double y = scale.y(b);
        s << "<line x1=\"" << kPlotLeft << "\" y1=\"" << y << "\" x2=\"" << kPlotRight << "\" y2=\"" << y
          << "\" stroke=\"" << (std::fabs(b) < 1e-9 ? "#999999" : "#e4e4e4") << "\"/>\n";
        // Zero is written by hand, since %+g would put a sign before it.
        s << "<text x=\"" << kPlotLeft - 8 << "\" y=\"" << y + 4 << "\" text-anchor=\"end\">"
          << (std::fabs(b) < 1e-9 ? std::string("0") : format("%+g", b)) << "</text>\n";
    }
    // Thins out the numbers of long rehearsals: 30 runs are labelled 1, 5, 10 and on to 30, while
    // 60 runs are labelled 1, 10, 20 and on to 60.
    size_t every = runs <= 20 ? 1 : runs <= 50 ? 5 : 10;
    for (size_t run = 1; run <= runs; ++run) {
        if (run % every != 0 && run != 1)
            continue;
        // Runs count from 1 here and points from 0.
        s << "<text x=\"" << scale.x(static_cast<int>(run) - 1) << "\" y=\"" << kPlotBottom + 18
          << "\" text-anchor=\"middle\">" << run << "</text>\n";
    }
    s << "<rect x=\"" << kPlotLeft << "\" y=\"" << kPlotTop << "\" width=\"" << kPlotRight - kPlotLeft
      << "\" height=\"" << kPlotBottom - kPlotTop << "\" fill=\"none\" stroke=\"#444444\"/>\n";
    s << "<text x=\"" << (kPlotLeft + kPlotRight) / 2 << "\" y=\"" << kPlotBottom + 38
      << "\" text-anchor=\"middle\">run (each point: the bearing the run saw)</text>\n";
    s << "<text transform=\"translate(20," << (kPlotTop + kPlotBottom) / 2
      << ") rotate(-90)\" text-anchor=\"middle\">bearing, deg (+ = ball to the right)</text>\n";
}

// The bearings at which the program holds, and the edges of the view, named
// beside the plot where no point can hide the names.
void bandsDraw(std::ostringstream& s, const Scale& scale, const Settings& settings)
{
    Band band = deadBand(settings.fovDeg);
    // The right edge has the larger bearing and so the smaller y; taken the other way round, the
    // rectangle's height would be negative.
    double top = scale.y(band.rightDeg), bottom = scale.y(band.leftDeg), label = kPlotRight + 8;
    // The fill is opaque, so this has to be drawn before the grid lines and the marks.
    s << "<rect x=\"" << kPlotLeft << "\" y=\"" << top << "\" width=\"" << kPlotRight - kPlotLeft << "\" height=\""
      << bottom - top << "\" fill=\"#d8efd8\"/>\n";
    s << "<text x=\"" << label << "\" y=\"" << (top + bottom) / 2 - 12 << "\" fill=\"#2e6b2e\">dead band</text>\n"
      << "<text x=\"" << label << "\" y=\"" << (top + bottom) / 2 + 3 << "\" fill=\"#2e6b2e\">"
      << format("%+.1f", band.leftDeg) << " to " << format("%+.1f", band.rightDeg) << " deg</text>\n"
      << "<text x=\"" << label << "\" y=\"" << (top + bottom) / 2 + 18
      << "\" fill=\"#2e6b2e\">columns " << format("%g", turnRightBelow) << " to " << format("%g", turnLeftAbove)
      << "</text>\n";
    for (double edge : {-settings.fovDeg / 2, settings.fovDeg / 2}) {
        double y = scale.y(edge);
        s << "<line x1=\"" << kPlotLeft << "\" y1=\"" << y << "\" x2=\"" << kPlotRight << "\" y2=\"" << y
          << "\" stroke=\"#b03030\" stroke-dasharray=\"6,4\"/>\n";
        s << "<text x=\"" << label << "\" y=\"" << y + 4 << "\" fill=\"#b03030\">edge of view</text>\n";
    }
}

// Needs at least one run, since it reads runs.back(); svgWrite turns an empty list away first. The
// line joins the bearing before each run and ends at the bearing after the last.
void bearingsDraw(std::ostringstream& s, const Scale& scale, const std::vector<Run>& runs)
{
    s << "<polyline fill=\"none\" stroke=\"#555555\" stroke-width=\"1.5\" points=\"";
    for (size_t i = 0; i < runs.size(); ++i)
        s << scale.x(static_cast<int>(i)) << ',' << scale.y(runs[i].bearingBefore) << ' ';
    s << scale.x(static_cast<int>(runs.size())) << ',' << scale.y(runs.back().bearingAfter) << "\"/>\n";
    // The marks come after the line so that they lie on top of it.
    for (size_t i = 0; i < runs.size(); ++i)
        s << decisionMark(runs[i].turn.decision, scale.x(static_cast<int>(i)), scale.y(runs[i].bearingBefore))
          << '\n';
    double x = scale.x(static_cast<int>(runs.size())), y = scale.y(runs.back().bearingAfter);
    s << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"4\" fill=\"white\" stroke=\"#555555\"/>\n";
    // The word normally stands above the last point. Within 24 units of the top edge it goes
    // below, clear of the frame, and it is anchored at its end so that it grows away from the
    // names in the right margin.
    s << "<text x=\"" << x - 8 << "\" y=\"" << (y < kPlotTop + 24 ? y + 18 : y - 9)
      << "\" text-anchor=\"end\">end</text>\n";
}

void legendDraw(std::ostringstream& s)
{
    double y = kSvgHeight - 14;
    s << "<text x=\"" << kPlotLeft << "\" y=\"" << y << "\">decisions:</text>\n";
    // Paired by index with the texts below: the names pick the mark, the texts are what the reader
    // sees.
    const char* names[] = {"right", "left", "stop", "none"};
    const char* texts[] = {"turn right", "turn left", "stop only", "no drive command"};
    for (int i = 0; i < 4; ++i) {
        // Puts the four marks at x 160, 280, 400 and 520, to the right of the heading.
        double x = kPlotLeft + 90 + 120 * i;
        s << decisionMark(names[i], x, y - 4) << "<text x=\"" << x + 12 << "\" y=\"" << y << "\">" << texts[i]
          << "</text>\n";
    }
}

std::string snapshotLabel(const Run& run)
{
    return "run " + std::to_string(run.number) + ": " + run.turn.decision;
}

}  // namespace

bool csvWrite(const std::string& path, const std::vector<Run>& runs, const Settings& settings)
{
    std::ostringstream s;
    s << "run,bearing_before_deg,ball_column_340,decision,turn_seconds,bearing_after_deg\n";
    for (const Run& run : runs) {
        std::optional<double> column = ballColumn(run.bearingBefore, settings.fovDeg);
        // A ball out of view leaves its column field empty, but the comma stays, so each row keeps
        // six fields. With no runs the file holds just the header.
        s << run.number << ',' << format("%.3f", run.bearingBefore) << ','
          << (column ? format("%.2f", *column) : std::string()) << ',' << run.turn.decision << ','
          << format("%.4f", run.turn.seconds) << ',' << format("%.3f", run.bearingAfter) << '\n';
    }
    return fileWrite(path, s.str());
}

bool svgWrite(const std::string& path, const std::vector<Run>& runs, const Settings& settings,
              const std::string& verdict)
{
    if (runs.empty())
        return false;
    Scale scale = scaleOf(runs, settings);
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kSvgWidth << "\" height=\"" << kSvgHeight
      << "\" viewBox=\"0 0 " << kSvgWidth << ' ' << kSvgHeight
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // The verdict's reason, in brackets, goes on a line of its own.
    size_t reason = verdict.find(" (");
    s << "<text x=\"" << kPlotLeft << "\" y=\"24\" font-size=\"15\" font-weight=\"bold\">circle-steer rehearsal: "
      << verdict.substr(0, reason) << "</text>\n";
    s << "<text x=\"" << kPlotLeft << "\" y=\"44\">field of view " << format("%g", settings.fovDeg)
      << " deg, turn rate " << format("%g", settings.rateDeg) << " deg/s, from "
      << format("%+g", settings.bearingDeg) << " deg</text>\n";
    // Leaves out the opening " (" and the closing bracket, three characters in all: for "lost (x)"
    // the bracket is found at 4, and one character is taken from position 6.
    if (reason != std::string::npos && verdict.back() == ')')
        s << "<text x=\"" << kPlotLeft << "\" y=\"62\">"
          << verdict.substr(reason + 2, verdict.size() - reason - 3) << "</text>\n";
    // The drawing order is the stacking order: band, grid, then the bearings on top.
    bandsDraw(s, scale, settings);
    axesDraw(s, scale, runs.size());
    bearingsDraw(s, scale, runs);
    legendDraw(s);
    s << "</svg>\n";
    return fileWrite(path, s.str());
}

bool contactWrite(const std::string& path, const std::vector<Run>& runs, const std::vector<std::string>& snapshots)
{
    const int tileWidth = kProgramColumns, tileHeight = 240, label = 30, gap = 6;
    // One column for each run up to five, and at least one, so the division below never has a zero
    // divisor.
    const int columns = std::min<int>(5, std::max<int>(1, static_cast<int>(runs.size())));
    // Rounds up: 7 runs in 5 columns give (7 + 4) / 5 = 2 rows.
    const int rows = (static_cast<int>(runs.size()) + columns - 1) / columns;
    // Each tile brings its own gap and the last term adds the one at the far edge: 7 runs make a
    // sheet 1736 wide and 558 high. Without runs, a blank sheet for one tile is still made.
    cv::Mat sheet(std::max(rows, 1) * (tileHeight + label + gap) + gap, columns * (tileWidth + gap) + gap, CV_8UC3,
                  cv::Scalar(255, 255, 255));
    for (size_t i = 0; i < runs.size(); ++i) {
        // The seventh run, i = 6, lands in column 1 of row 1, at left 352 and top 282.
        int left = gap + static_cast<int>(i) % columns * (tileWidth + gap);
        int top = gap + static_cast<int>(i) / columns * (tileHeight + label + gap);
        cv::Rect tile(left, top + label, tileWidth, tileHeight);
        // imread returns an empty picture for a file it cannot read, so a missing name and an
        // unreadable file both end in the grey tile.
        cv::Mat snapshot = i < snapshots.size() ? cv::imread(snapshots[i], cv::IMREAD_COLOR) : cv::Mat();
        if (snapshot.empty()) {
            sheet(tile).setTo(cv::Scalar(200, 200, 200));
            cv::putText(sheet, "no snapshot", cv::Point(left + 110, top + label + 125), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                        cv::Scalar(60, 60, 60), 1, cv::LINE_AA);
        } else {
            // sheet(tile) is a view of the sheet's own pixels. Its size and 8-bit, three-channel
            // type already match the result, so resize writes straight into the sheet; on a
            // mismatch it would allocate a separate picture and the tile would stay white. The
            // snapshot is stretched to 340 by 240 whatever its proportions.
            cv::resize(snapshot, sheet(tile), tile.size(), 0, 0, cv::INTER_AREA);
        }
        // The point is the left end of the text's baseline, 9 pixels above the tile inside the
        // 30-pixel label strip.
        cv::putText(sheet, snapshotLabel(runs[i]), cv::Point(left + 2, top + label - 9), cv::FONT_HERSHEY_SIMPLEX, 0.65,
                    cv::Scalar(20, 20, 20), 1, cv::LINE_AA);
    }
    // imwrite picks the picture format by the extension of the path.
    return cv::imwrite(path, sheet);
}

}  // namespace rehearse
