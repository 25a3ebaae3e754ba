// The pace of the test camera's stream, whatever carries it: bulk IN
// transfers wait in a queue, and frames start a frame period apart, as a
// sensor delivers them: on the sensor's beat, not a period after the last
// one went out, so that a late frame does not slow the rate. A slot whose
// time passed while a frame was still going out is lost, as a sensor's is.
#pragma once

#include <chrono>
#include <deque>
#include <vector>

#include "tools/uvc/uvc_camera.h"

namespace uvc {

const auto kFramePeriod = std::chrono::microseconds(kFrameInterval / 10);

// Answers the waiting transfers (each with its transferLength) with
// payloads through SEND(transfer, payload), while the stream runs and the
// current frame has bytes left or the next one is due.
template <typename Transfer, typename Send>
void framesSend(Camera& camera, std::deque<Transfer>& pending, Send send)
{
    while (camera.streaming && !pending.empty()) {
        if (!camera.frameActive) {
            const auto now = Clock::now();
            if (now < camera.nextFrame)
                return;
            camera.frameDue = camera.nextFrame;
            while (camera.nextFrame <= now)
                camera.nextFrame += kFramePeriod;
        }
        const Transfer transfer = pending.front();
        pending.pop_front();
        bool frameEnded = false;
        const std::vector<uint8_t> payload = payloadNext(camera, transfer.transferLength, frameEnded);
        send(transfer, payload, frameEnded);
    }
}

// How long a poll may wait before framesSend has work: -1 for ever.
inline int pollTimeout(const Camera& camera, bool transfersWaiting)
{
    if (!camera.streaming || !transfersWaiting)
        return -1;
    if (camera.frameActive)
        return 0;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(camera.nextFrame - Clock::now());
    return wait.count() > 0 ? int(wait.count()) + 1 : 0;
}

}  // namespace uvc
