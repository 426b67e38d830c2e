// Finding the PC's serial ports: one SSerInfo record per port.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct SSerInfo {
    std::string strDevicePath;   // what OpenPort opens
    std::string strPortName;     // "COM3" where the method of finding knows it
    std::string strFriendlyName; // shown in the COM-port list
    int bUsb = 0;
    std::string strDescription;
};

// An enumeration failure, with its message text.
class EnumerationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills array with the ports found by the method the OS version calls for
// (device-interface scan, fixed COM1..COM16 list, or registry walk), drops
// those that cannot be opened when probe is set, and completes the display
// texts. Throws EnumerationError; records found before the error stay in
// the array, neither probed nor completed.
void EnumerateSerialPorts(std::vector<SSerInfo>& array, bool probe);
