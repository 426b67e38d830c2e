// The system's headers for our *_win32.cpp files, and only for them.
//
// <windows.h> defines as macros many names that our own headers declare
// (MAKEWORD, ERROR_SUCCESS, INVALID_HANDLE_VALUE, GENERIC_READ, NOPARITY,
// TRUE, ...), and its typedefs differ from ours (DWORD is unsigned long
// there, uint32_t here). A Windows file therefore includes our headers first
// and this one last; shared code never includes it. See "Writing a Windows
// file" in docs/design.md.
#pragma once

#ifndef _WIN32
#error "windows_headers.h is for the *_win32.cpp files of a Windows build"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
