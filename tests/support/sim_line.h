// Puts a simulated device (sim::DeviceModel) on the far end of a virtual
// line, so a fast test can run the tool's dialogue against the same model
// that tarvel-sim puts on a pseudo-terminal, on the virtual clock.
//
//   plat::VirtualClock clock;
//   plat::ScopedClock useClock(clock);
//   testsupport::SimLine sim(std::make_unique<sim::Instrument>(sim::InstrumentKind::KELDA517,
//                                                              sim::InstrumentOptions{}));
//   port.OpenPort(sim.Path());  ...  sim.Model<sim::Instrument>().Memory(sim::Area::Firmware)
//
// Like a real line, the model hears nothing and is not heard while the tool's
// line settings (baud rate, data bits, parity, stop bits) differ from the
// model's, once the tool has set any; SetStrictLine(false) turns that off.
#pragma once

#include "platform/serial_api.h"
#include "platform/virtual_line.h"
#include "sim/device_model.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ModelPeer : public plat::VirtualPeer {
public:
    explicit ModelPeer(sim::DeviceModel& model) : m_model(model) {}

    void SetStrictLine(bool strict) { m_strict = strict; }
    // Whether the tool's last line settings match the model's (true before any).
    bool LineMatches() const { return !m_strict || !m_settingsKnown || m_match; }
    // Every byte the tool wrote, with its arrival time, also those the model missed.
    const std::vector<std::uint8_t>& Received() const { return m_received; }
    const std::vector<std::uint64_t>& ReceivedTimes() const { return m_receivedAt; }

    void OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs) override
    {
        m_received.insert(m_received.end(), data, data + n);
        m_receivedAt.insert(m_receivedAt.end(), n, nowMs);
        if (LineMatches())
            m_model.OnHostBytes(data, n, nowMs);
        else
            m_model.OnTime(nowMs);
    }
    void OnTime(std::uint64_t nowMs) override { m_model.OnTime(nowMs); }
    std::uint64_t NextEventMs() const override { return m_model.NextEventMs(); }
    std::size_t TakeOutput(std::uint8_t* buf, std::size_t max) override
    {
        std::size_t const n = m_model.TakeOutput(buf, max);
        return LineMatches() ? n : 0; // garbled at the wrong settings: lost
    }
    bool Connected() const override { return m_model.Connected(); }
    void OnLineSettings(const plat::DCB& dcb) override
    {
        sim::LineSettings const want = m_model.Line();
        plat::BYTE const parity = want.parity == 'E' ? plat::EVENPARITY
                                  : want.parity == 'O' ? plat::ODDPARITY
                                                       : plat::NOPARITY;
        plat::BYTE const stop = want.stopBits == 2 ? plat::TWOSTOPBITS : plat::ONESTOPBIT;
        m_settingsKnown = true;
        m_match = dcb.BaudRate == want.baud && dcb.ByteSize == want.dataBits && dcb.Parity == parity &&
                  dcb.StopBits == stop;
    }

private:
    sim::DeviceModel& m_model;
    bool m_strict = true;
    bool m_settingsKnown = false;
    bool m_match = true;
    std::vector<std::uint8_t> m_received;
    std::vector<std::uint64_t> m_receivedAt;
};

// A model, its peer and the virtual line it sits on.
class SimLine {
public:
    explicit SimLine(std::unique_ptr<sim::DeviceModel> model)
        : m_model(std::move(model)), m_peer(*m_model), m_line(m_peer)
    {
    }

    const std::string& Path() const { return m_line.Path(); }
    plat::VirtualLine& Line() { return m_line; }
    ModelPeer& Peer() { return m_peer; }
    sim::DeviceModel& Model() { return *m_model; }
    template <class M> M& Model() { return dynamic_cast<M&>(*m_model); }

private:
    std::unique_ptr<sim::DeviceModel> m_model;
    ModelPeer m_peer;
    plat::VirtualLine m_line;
};

} // namespace testsupport
