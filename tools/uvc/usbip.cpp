/*
 * Converts between USB/IP's 48-byte big-endian headers and host values: commandParse unpacks a
 * command, and the two pack functions build the replies, which carry the command's seqnum back so
 * that the kernel can match them.
 */
#include "tools/uvc/usbip.h"

#include <cstring>

namespace usbip {

namespace {

uint32_t get32(const uint8_t* at)
{
    // The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24
    // would not fit.
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
}

void put32(uint8_t* at, uint32_t value)
{
    at[0] = value >> 24;
    at[1] = value >> 16;
    at[2] = value >> 8;
    at[3] = value;
}

}  // namespace

Command commandParse(const uint8_t header[kHeaderSize])
{
    Command c;
    c.command = get32(header);
    c.seqnum = get32(header + 4);
    c.devid = get32(header + 8);
    c.direction = get32(header + 12);
    c.ep = get32(header + 16);
    // The words from offset 20 on depend on the command; fields of the other kind keep their zero
    // defaults.
    if (c.command == kCmdSubmit) {
        c.transferFlags = get32(header + 20);
        c.transferLength = get32(header + 24);
        c.numberOfPackets = get32(header + 32);
        std::memcpy(c.setup, header + 40, sizeof c.setup);
    } else if (c.command == kCmdUnlink) {
        c.unlinkSeqnum = get32(header + 20);
    }
    return c;
}

void retSubmitPack(uint8_t header[kHeaderSize], uint32_t seqnum, int32_t status, uint32_t actualLength)
{
    // Clears the fields a reply leaves unset, so no old buffer contents go out.
    std::memset(header, 0, kHeaderSize);
    put32(header, kRetSubmit);
    put32(header + 4, seqnum);
    // Two's complement on the wire: -32 is sent as 0xFFFFFFE0.
    put32(header + 20, uint32_t(status));
    put32(header + 24, actualLength);
}

void retUnlinkPack(uint8_t header[kHeaderSize], uint32_t seqnum, int32_t status)
{
    std::memset(header, 0, kHeaderSize);
    put32(header, kRetUnlink);
    put32(header + 4, seqnum);
    put32(header + 20, uint32_t(status));
}

}  // namespace usbip
