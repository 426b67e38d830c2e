// The control bytes of the XMODEM and YMODEM serial protocols, shared by the
// tool's senders and the simulated receivers.
#pragma once

#include <cstdint>

namespace tarvel::control {

constexpr std::uint8_t SOH = 0x01; // a 128-byte block follows
constexpr std::uint8_t STX = 0x02; // a 1024-byte block follows
constexpr std::uint8_t EOT = 0x04; // the sender has no more data
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15; // send again; as a start signal: blocks with an 8-bit sum
constexpr std::uint8_t CAN = 0x18; // two in a row cancel the transfer
constexpr std::uint8_t SUB = 0x1A; // fill of a short last block
constexpr std::uint8_t START_CRC = 'C';       // start signal: CRC-16 blocks, each answered
constexpr std::uint8_t START_STREAMING = 'G'; // start signal: CRC-16 blocks, no answers

} // namespace tarvel::control
