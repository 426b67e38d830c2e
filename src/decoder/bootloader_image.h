// The decoder board's serial flash download program, held by the tool as
// read-only data and sent to the board byte for byte (never inspected). The
// build embeds the file given with -DTARVEL_BOOTLOADER_IMAGE, or else a
// generated stand-in that starts with the text
// "TARVEL STAND-IN SERIAL DOWNLOAD PROGRAM - NOT FOR HARDWARE".
#pragma once

#include <cstdint>

constexpr std::uint32_t BOOTLOADER_IMAGE_SIZE = 57192;

extern const unsigned char BootLoaderImage[57192];

// The name under which the image is sent.
constexpr const char* BOOTLOADER_IMAGE_NAME = "serial_bootloader.bin";
