// The decoder board's serial flash download program, held by the tool as
// read-only data and sent to the board byte for byte (never inspected). The
// build embeds the file given with -DTARVEL_BOOTLOADER_IMAGE, or else a
// generated stand-in that starts with the text
// "TARVEL STAND-IN SERIAL DOWNLOAD PROGRAM - NOT FOR HARDWARE".
#pragma once

#include <cstdint>
#include <cstring>

constexpr std::uint32_t BOOTLOADER_IMAGE_SIZE = 57192;

extern const unsigned char BootLoaderImage[57192];

// True when the image is the generated stand-in: a program for simulated
// boards that no real board can run.
inline bool BootLoaderIsStandIn()
{
    static constexpr char kMark[] = "TARVEL STAND-IN SERIAL DOWNLOAD PROGRAM";
    return std::memcmp(BootLoaderImage, kMark, sizeof kMark - 1) == 0;
}

// The name under which the image is sent.
constexpr const char* BOOTLOADER_IMAGE_NAME = "serial_bootloader.bin";
