// What AbortComm promises on every kind of line: a read blocked in another
// thread (here for up to a minute) ends at once, failed with
// ERROR_OPERATION_ABORTED, and so does every later call until the handle is
// closed.
#pragma once

#include "platform/serial_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {

// Checks the promise on h, an open line that sends nothing.
inline void ExpectAbortWakesABlockedRead(plat::HANDLE h)
{
    using namespace plat;
    COMMTIMEOUTS t;
    t.ReadTotalTimeoutConstant = 60000;
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    BOOL ok = 1;
    DWORD err = 0;
    std::thread reader([&] {
        std::uint8_t b = 0;
        DWORD got = 0;
        ok = ReadFile(h, &b, 1, &got, nullptr);
        err = GetLastError();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto const before = std::chrono::steady_clock::now();
    EXPECT_TRUE(AbortComm(h));
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, ERROR_OPERATION_ABORTED);
    std::uint8_t b = 0;
    DWORD got = 0;
    EXPECT_FALSE(WriteFile(h, &b, 1, &got, nullptr)) << "and every later call until closed";
}

} // namespace testsupport
