// tarvel-cli --json: one JSON object per line on standard output for every
// event of a run, for scripts and line controllers:
//
//   {"event":"log","text":"Sending Data..."}
//   {"event":"progress","bytes":1024,"total":65536}
//   {"event":"box","caption":"ZEB_UPDATE","text":"Update successful!"}
//   {"event":"line","text":"Serial number: 51734"}          the program's own lines
//   {"event":"port","index":0,"name":"...","path":"/dev/ttyUSB0","usb":true,"description":"..."}
//   {"event":"error","text":"cannot write backup.bin: ..."} what standard error says too
//   {"event":"result","command":"update-firmware","status":0,"elapsed_ms":81234}
//
// The result comes last, once. Bytes that are not UTF-8 (a device's lines
// may carry any) are replaced by U+FFFD.
#pragma once

#include "desktop/console/console_desktop.h"

#include <mutex>
#include <ostream>
#include <string>

namespace cli {

class JsonEvents : public fw::ConsoleEvents {
public:
    explicit JsonEvents(std::ostream& out) : m_out(out) {}

    void LogLine(const std::string& text) override;
    void Box(const std::string& caption, const std::string& text) override;
    void Progress(long long pos, long long low, long long high) override;
    void Line(const std::string& text) override;

    void Port(std::size_t index, const std::string& name, const std::string& path, bool usb,
              const std::string& description);
    void Error(const std::string& text);
    void Result(const std::string& command, int status, long long elapsedMs);

private:
    // Writes one object as one line; any thread.
    void Emit(const std::string& line);

    std::ostream& m_out;
    std::mutex m_lock;
};

} // namespace cli
