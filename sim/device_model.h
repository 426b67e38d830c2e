// A simulated device as a reactive state machine: it sees only the bytes the
// host sends and the passing of time, and produces bytes for the host. The
// same model runs on the virtual line (fast tests) and on a pseudo-terminal
// (tarvel-sim). It knows nothing of the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

struct LineSettings {
    std::uint32_t baud = 38400;
    int dataBits = 8;
    char parity = 'E'; // 'N', 'E' or 'O'
    int stopBits = 1;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    // Bytes from the host, arriving at time nowMs (milliseconds on the
    // runner's clock: virtual in tests, monotonic on a pseudo-terminal).
    virtual void OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs) = 0;
    // Time has reached nowMs: the model may emit scheduled bytes.
    virtual void OnTime(std::uint64_t nowMs) = 0;
    // When the model next wants OnTime; UINT64_MAX when nothing is pending.
    virtual std::uint64_t NextEventMs() const = 0;
    // Moves up to max bytes that are ready for the host into buf.
    virtual std::size_t TakeOutput(std::uint8_t* buf, std::size_t max) = 0;
    // False once the model has hung up.
    virtual bool Connected() const { return true; }
    // The line settings the model's side of a pseudo-terminal uses.
    virtual LineSettings Line() const = 0;
    // The name shown in port lists, e.g. "KELDA517".
    virtual std::string ModelName() const = 0;
};

} // namespace sim
