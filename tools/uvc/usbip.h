// The USB/IP wire format between the kernel's vhci_hcd and a device:
// 48-byte headers, big-endian, each followed by the transfer's data where
// it flows in the header's direction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace usbip {

constexpr size_t kHeaderSize = 48;
constexpr uint32_t kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4;
constexpr uint32_t kDirOut = 0, kDirIn = 1;

struct Command {
    uint32_t command = 0;
    uint32_t seqnum = 0;
    uint32_t devid = 0;
    uint32_t direction = 0;
    uint32_t ep = 0;
    // CMD_SUBMIT
    uint32_t transferFlags = 0;
    uint32_t transferLength = 0;
    uint32_t numberOfPackets = 0;
    uint8_t setup[8] = {};
    // CMD_UNLINK
    uint32_t unlinkSeqnum = 0;
};

Command commandParse(const uint8_t header[kHeaderSize]);

// RET_SUBMIT for SEQNUM: STATUS (0 or a negative errno) and the length
// transferred, for a transfer that is no isochronous one.
void retSubmitPack(uint8_t header[kHeaderSize], uint32_t seqnum, int32_t status, uint32_t actualLength);
// RET_UNLINK for SEQNUM, the unlink command's own number.
void retUnlinkPack(uint8_t header[kHeaderSize], uint32_t seqnum, int32_t status);

// Whether a CMD_SUBMIT's isochronous packet count means it has packets:
// other transfers send 0, or 0xffffffff as the protocol's text has it.
inline bool isochronous(const Command& c) { return c.numberOfPackets != 0 && c.numberOfPackets != 0xFFFFFFFFu; }

}  // namespace usbip
