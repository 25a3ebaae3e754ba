/*
 * Runs the program once as a child process in a fresh temporary directory, with a pseudo-terminal
 * in place of the serial port. The sample picture, the frame size and the port redirection all
 * reach the rig through environment variables. The directory and the terminal last only as long as
 * the call, so the result, serial bytes and snapshot are copied into the returned struct.
 */
#include "tests/capture/picture_run.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/pty_peer.h"
#include "tests/support/temp_dir.h"

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

PictureRun pictureRun(const std::string& picture, const std::string& io, int format, int width, int height,
                      const Env& rig)
{
    TempDir dir("picture");
    PtyPeer pty;
    ProcessOptions options;
    options.workdir = dir.path();
    options.timeoutSeconds = 60;
    options.env = {{"LD_PRELOAD", RIG_PRELOAD},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"RIG_SERIAL_PATH", CIRCLE_STEER_SERIAL_PORT},
                   {"RIG_SERIAL_TARGET", pty.slavePath()},
                   {"RIG_IMAGE", std::string(RIG_SAMPLES) + "/" + picture + ".png"},
                   {"RIG_SIZE", std::to_string(width) + "x" + std::to_string(height)}};
    options.env.insert(options.env.end(), rig.begin(), rig.end());
    const std::vector<std::string> argv = {CIRCLE_STEER_BINARY, "-o", "x", io, "-f", std::to_string(format),
                                           "-W", std::to_string(width), "-H", std::to_string(height)};
    PictureRun run;
    run.result = processRun(argv, options);
    run.serial = pty.receiveAll(0.05);
    const std::string snapshot = dir.path() + "/img1.jpg";
    // The flag tells an empty img1.jpg from a missing one.
    run.snapshotWritten = std::filesystem::exists(snapshot);
    if (run.snapshotWritten)
        run.snapshot = fileText(snapshot);
    return run;
}
