/*
 * Turns the recorded runs into a CSV table, an SVG plot and a tiled picture of snapshots. The two
 * text outputs are built whole in a string stream and written in one go at the end, so a refused
 * plot leaves no file touched. svgWrite stacks one panel for each series and gives each a Scale,
 * through which the drawing helpers map seconds and bearings to picture units. The helpers append
 * to one shared stream, and since SVG paints in document order, the order of their calls decides
 * what covers what.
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

std::string format(const char* pattern, double value)
{
    // The pattern must take exactly one double; a result longer than 63 characters would be cut.
    char text[64];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

bool fileWrite(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows
    // in the state returned below.
    out.close();
    return static_cast<bool>(out);
}

// The picture's frame, in SVG user units: a header, then one panel for
// each series, its title above its plot, and the legend.
constexpr double kSvgWidth = 780;
constexpr double kPlotLeft = 70;
constexpr double kPlotRight = 620;
constexpr double kHeaderLine = 16;    // below the title, one for each line of settings
constexpr double kPanelTitle = 40;   // the series' verdict, on one or two lines
constexpr double kPlotHeight = 200;
constexpr double kPanelBelow = 40;   // the time axis' labels
// 40 + 200 + 40 = 280 units for each series; svgWrite multiplies this by the panel's index to
// place it.
constexpr double kPanelHeight = kPanelTitle + kPlotHeight + kPanelBelow;
constexpr double kLegendHeight = 36;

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
        // SVG's y grows downward, so a positive tip points down. The base lies on the other side
        // of the point at 0.6 of the tip's length, which puts the point inside the triangle.
        double tip = decision == "right" ? 7 : -7;
        s << "<polygon points=\"" << x - 6 << ',' << y - tip * 0.6 << ' ' << x + 6 << ',' << y - tip * 0.6 << ' ' << x
          << ',' << y + tip << "\" fill=\"" << colour << "\"/>";
    } else if (decision == "stop") {
        s << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"5\" fill=\"" << colour << "\"/>";
    } else {
        s << "<path d=\"M" << x - 5 << ',' << y - 5 << " l10,10 m0,-10 l-10,10\" stroke=\"" << colour
          << "\" stroke-width=\"2\"/>";
    }
    return s.str();
}

// A tick step of 1, 2 or 5 times a power of ten that gives at most ten
// ticks over `span`.
double tickStep(double span)
{
    // The first loop finds the decade to start from, the second the first step that fits. For a
    // span of 67.2 the power grows from 0.001 to 1, where steps of 1, 2 and 5 would give 67.2,
    // 33.6 and 13.4 ticks; at power 10 the step 10 gives 6.72 and is returned. The span must be
    // finite, or the first loop would not end. No step is below 0.001.
    double power = 1e-3;
    while (span / (10 * power) > 10)
        power *= 10;
    for (;; power *= 10)
        for (double unit : {1.0, 2.0, 5.0})
            if (span / (unit * power) <= 10)
                return unit * power;
}

// Where a series' panel draws: bearings from `low` at the bottom to `high`
// at the top, seconds from 0 to `seconds`.
struct Scale {
    double low, high;
    double seconds;
    double top;  // of the plot
    // Divides by the length of the time axis, which svgWrite has made sure is above 0.
    double x(double t) const { return kPlotLeft + (kPlotRight - kPlotLeft) * t / seconds; }
    // Subtracted from the bottom edge because SVG's y grows downward: `high` lands on `top`, `low`
    // on bottom().
    double y(double bearing) const { return top + kPlotHeight - kPlotHeight * (bearing - low) / (high - low); }
    double bottom() const { return top + kPlotHeight; }
};

Scale scaleOf(const Series& series, const Settings& settings, double seconds, double top)
{
    // Starting from the edges of the view keeps both edge lines inside the plot even when the ball
    // stayed near the middle.
    double low = -settings.fovDeg / 2, high = settings.fovDeg / 2;
    for (const Run& run : series.runs) {
        low = std::min({low, run.bearingBefore, run.bearingAfter});
        high = std::max({high, run.bearingBefore, run.bearingAfter});
    }
    // Room above and below, so that marks on the outermost bearings do not sit on the frame: a 60
    // degree view with no point outside it is drawn from -33.6 to +33.6.
    double pad = (high - low) * 0.06;
    return {low - pad, high + pad, seconds, top};
}

void axesDraw(std::ostringstream& s, const Scale& scale)
{
    double step = tickStep(scale.high - scale.low);
    // Starts at the lowest multiple of the step inside the plot, so that the lines fall on round
    // bearings: with low -33.6 and step 10, at -30.
    for (double b = std::ceil(scale.low / step) * step; b <= scale.high; b += step) {
        double y = scale.y(b);
        // Repeated adding can leave a tiny remainder where 0 is meant, so zero is tested with a
        // tolerance, both for the darker line and for the label, which would otherwise carry a
        // sign.
        s << "<line x1=\"" << kPlotLeft << "\" y1=\"" << y << "\" x2=\"" << kPlotRight << "\" y2=\"" << y
          << "\" stroke=\"" << (std::fabs(b) < 1e-9 ? "#999999" : "#e4e4e4") << "\"/>\n";
        s << "<text x=\"" << kPlotLeft - 8 << "\" y=\"" << y + 4 << "\" text-anchor=\"end\">"
          << (std::fabs(b) < 1e-9 ? std::string("0") : format("%+g", b)) << "</text>\n";
    }
    double every = tickStep(scale.seconds);
    // The tolerance keeps the tick at the very end of the axis when the sum lands slightly above
    // it. Rounding to thousandths cleans the labels and merges none, as tickStep returns no less
    // than 0.001.
    for (double t = 0; t <= scale.seconds + 1e-9; t += every)
        s << "<text x=\"" << scale.x(t) << "\" y=\"" << scale.bottom() + 16 << "\" text-anchor=\"middle\">"
          << format("%g", std::round(t * 1000) / 1000) << "</text>\n";
    s << "<rect x=\"" << kPlotLeft << "\" y=\"" << scale.top << "\" width=\"" << kPlotRight - kPlotLeft
      << "\" height=\"" << kPlotHeight << "\" fill=\"none\" stroke=\"#444444\"/>\n";
    s << "<text x=\"" << (kPlotLeft + kPlotRight) / 2 << "\" y=\"" << scale.bottom() + 33
      << "\" text-anchor=\"middle\">seconds since the first program started</text>\n";
    s << "<text transform=\"translate(20," << scale.top + kPlotHeight / 2
      << ") rotate(-90)\" text-anchor=\"middle\">bearing, deg (+ = right)</text>\n";
}

// The bearings at which the program holds, and the edges of the view, named
// beside the plot where no point can hide the names.
void bandsDraw(std::ostringstream& s, const Scale& scale, const Settings& settings)
{
    Band band = deadBand(settings.fovDeg);
    // The right edge has the larger bearing and so the smaller y, which makes bottom - top a
    // positive height. The columns in the label run the other way: the smaller one belongs to the
    // right edge.
    double top = scale.y(band.rightDeg), bottom = scale.y(band.leftDeg), label = kPlotRight + 8;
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

// The bearing over time: still between decisions, turning from a turn's
// first line to the line that ended it; a mark where each decision came.
void bearingsDraw(std::ostringstream& s, const Scale& scale, const Series& series)
{
    // front() and back() below need at least one run; svgWrite refuses a series without one.
    const std::vector<Run>& runs = series.runs;
    s << "<polyline fill=\"none\" stroke=\"#555555\" stroke-width=\"1.5\" points=\"" << scale.x(0) << ','
      << scale.y(runs.front().bearingBefore) << ' ';
    // Two points for each run, at the start and the end of its turn. The line from one run's
    // second point to the next run's first is the wait between decisions. A stop turns for 0
    // seconds, so its two points share one x.
    for (const Run& run : runs) {
        s << scale.x(run.seconds) << ',' << scale.y(run.bearingBefore) << ' ';
        s << scale.x(run.seconds + run.turn.seconds) << ',' << scale.y(run.bearingAfter) << ' ';
    }
    s << scale.x(series.endSeconds) << ',' << scale.y(runs.back().bearingAfter) << "\"/>\n";
    // The end first: the last decision often comes just before it.
    double x = scale.x(series.endSeconds), y = scale.y(runs.back().bearingAfter);
    s << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"4\" fill=\"white\" stroke=\"#555555\"/>\n";
    // The label goes above the disc, or below it when the disc is within 24 units of the plot's
    // top, where it would run into the title.
    s << "<text x=\"" << x - 4 << "\" y=\"" << (y < scale.top + 24 ? y + 20 : y - 10)
      << "\" text-anchor=\"end\">end</text>\n";
    for (const Run& run : runs)
        s << decisionMark(run.turn.decision, scale.x(run.seconds), scale.y(run.bearingBefore)) << '\n';
}

// The series' name and verdict above its plot; the verdict's reason, in
// brackets, on a line of its own.
void panelTitleDraw(std::ostringstream& s, const Series& series, double top)
{
    // Without a bracket this is npos, and substr(0, npos) then puts the whole verdict in the title
    // line.
    size_t reason = series.verdict.find(" (");
    s << "<text x=\"" << kPlotLeft << "\" y=\"" << top + 15 << "\" font-size=\"14\" font-weight=\"bold\">"
      << series.title << ": " << series.verdict.substr(0, reason) << "</text>\n";
    // Cuts off the space and bracket in front and the bracket behind: in "lost: x (y)", 11
    // characters with the reason at 7, it takes 11 - 7 - 3 = 1 character from index 9, the "y".
    if (reason != std::string::npos && series.verdict.back() == ')')
        s << "<text x=\"" << kPlotLeft << "\" y=\"" << top + 32 << "\">"
          << series.verdict.substr(reason + 2, series.verdict.size() - reason - 3) << "</text>\n";
}

void legendDraw(std::ostringstream& s, double y)
{
    s << "<text x=\"" << kPlotLeft << "\" y=\"" << y << "\">decisions:</text>\n";
    const char* names[] = {"right", "left", "stop", "none"};
    const char* texts[] = {"turn right", "turn left", "stop only", "no drive command"};
    for (int i = 0; i < 4; ++i) {
        double x = kPlotLeft + 90 + 120 * i;
        s << decisionMark(names[i], x, y - 4) << "<text x=\"" << x + 12 << "\" y=\"" << y << "\">" << texts[i]
          << "</text>\n";
    }
}

std::string snapshotLabel(const Run& run, const std::string& unit)
{
    return unit + " " + std::to_string(run.number) + ": " + run.turn.decision;
}

}  // namespace

bool csvWrite(const std::string& path, const std::vector<Run>& runs, const Settings& settings)
{
    std::ostringstream s;
    s << "n,seconds,bearing_before_deg,ball_column_340,decision,turn_seconds,bearing_after_deg\n";
    for (const Run& run : runs) {
        // Out of view there is no column, and the field stays empty between its commas so that
        // later fields keep their place. A bearing of 25 in a 60 degree view gives 32.20.
        std::optional<double> column = ballColumn(run.bearingBefore, settings.fovDeg);
        s << run.number << ',' << format("%.4f", run.seconds) << ',' << format("%.3f", run.bearingBefore) << ','
          << (column ? format("%.2f", *column) : std::string()) << ',' << run.turn.decision << ','
          << format("%.4f", run.turn.seconds) << ',' << format("%.3f", run.bearingAfter) << '\n';
    }
    return fileWrite(path, s.str());
}

bool svgWrite(const std::string& path, const std::vector<Series>& series, const Settings& settings)
{
    // The longest series sets the time axis for all panels, so that equal times line up one above
    // the other.
    double seconds = 0;
    for (const Series& one : series) {
        if (one.runs.empty())
            return false;
        seconds = std::max(seconds, one.endSeconds);
    }
    // An axis of zero length would make Scale::x divide by zero.
    if (series.empty() || !(seconds > 0))
        return false;
    // The settings, the camera's parts on lines of their own.
    std::vector<std::string> header = {"field of view " + format("%g", settings.fovDeg) + " deg, turn rate " +
                                       format("%g", settings.rateDeg) + " deg/s, from " +
                                       format("%+g", settings.bearingDeg) + " deg"};
    // "a; b" gives the lines "a" and "b"; a separator at the very end adds no empty line, as the
    // loop stops once `from` reaches the size.
    for (size_t from = 0; from < settings.camera.size();) {
        size_t end = settings.camera.find("; ", from);
        header.push_back(settings.camera.substr(from, end == std::string::npos ? std::string::npos : end - from));
        from = end == std::string::npos ? settings.camera.size() : end + 2;
    }
    // Three header lines take 34 + 48 = 82 units; with two series the picture is 82 + 560 + 36 =
    // 678 high.
    const double headerHeight = 34 + kHeaderLine * header.size();
    const double height = headerHeight + kPanelHeight * series.size() + kLegendHeight;
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kSvgWidth << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << kSvgWidth << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s << "<text x=\"" << kPlotLeft
      << "\" y=\"24\" font-size=\"15\" font-weight=\"bold\">circle-steer rehearsal</text>\n";
    for (size_t i = 0; i < header.size(); ++i)
        s << "<text x=\"" << kPlotLeft << "\" y=\"" << 42 + kHeaderLine * i << "\">" << header[i] << "</text>\n";
    for (size_t i = 0; i < series.size(); ++i) {
        const double top = headerHeight + kPanelHeight * i;
        panelTitleDraw(s, series[i], top);
        Scale scale = scaleOf(series[i], settings, seconds, top + kPanelTitle);
        // The band is a filled rectangle, so it comes first; the grid, the bearing and the marks
        // then stay visible on top of it.
        bandsDraw(s, scale, settings);
        axesDraw(s, scale);
        bearingsDraw(s, scale, series[i]);
    }
    legendDraw(s, height - 14);
    s << "</svg>\n";
    return fileWrite(path, s.str());
}

bool contactWrite(const std::string& path, const std::vector<Run>& runs, const std::vector<std::string>& snapshots,
                  const std::string& unit)
{
    const int tileWidth = kProgramColumns, tileHeight = 240, label = 30, gap = 6;
    // One to five columns, and as many rows as needed, rounded up: 7 runs give 5 columns and (7 +
    // 4) / 5 = 2 rows.
    const int columns = std::min<int>(5, std::max<int>(1, static_cast<int>(runs.size())));
    const int rows = (static_cast<int>(runs.size()) + columns - 1) / columns;
    // Each tile brings its own gap, and one more closes the far edge: 7 runs make a sheet 5 * 346
    // + 6 = 1736 wide and 2 * 276 + 6 = 558 high. Without runs the sheet still has the room of one
    // blank tile.
    cv::Mat sheet(std::max(rows, 1) * (tileHeight + label + gap) + gap, columns * (tileWidth + gap) + gap, CV_8UC3,
                  cv::Scalar(255, 255, 255));
    for (size_t i = 0; i < runs.size(); ++i) {
        // Fills row by row: the seventh run, i = 6, goes to column 1 of row 1, at left 352 and top
        // 282.
        int left = gap + static_cast<int>(i) % columns * (tileWidth + gap);
        int top = gap + static_cast<int>(i) / columns * (tileHeight + label + gap);
        cv::Rect tile(left, top + label, tileWidth, tileHeight);
        // The list of snapshots may be shorter than the runs. A missing entry, an empty path and a
        // picture that cannot be read all end in the same grey tile.
        const bool taken = i < snapshots.size() && !snapshots[i].empty();
        cv::Mat snapshot = taken ? cv::imread(snapshots[i], cv::IMREAD_COLOR) : cv::Mat();
        if (snapshot.empty()) {
            sheet(tile).setTo(cv::Scalar(200, 200, 200));
            cv::putText(sheet, "no snapshot", cv::Point(left + 110, top + label + 125), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                        cv::Scalar(60, 60, 60), 1, cv::LINE_AA);
        } else {
            // sheet(tile) is a view into the sheet. It already has the size and type of the
            // result, three 8-bit channels as IMREAD_COLOR gives, so resize writes into the sheet
            // itself and not into a new picture.
            cv::resize(snapshot, sheet(tile), tile.size(), 0, 0, cv::INTER_AREA);
        }
        cv::putText(sheet, snapshotLabel(runs[i], unit), cv::Point(left + 2, top + label - 9), cv::FONT_HERSHEY_SIMPLEX,
                    0.65, cv::Scalar(20, 20, 20), 1, cv::LINE_AA);
    }
    return cv::imwrite(path, sheet);
}

}  // namespace rehearse
