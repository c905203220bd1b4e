#pragma once
// Fixed-width names and error numbers of the platform the engine was designed on. The rest of the
// code speaks in these terms; the platform layer maps Linux results onto them.

#include <cstdint>

namespace kelvane {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using UINT_PTR = std::uintptr_t;
// The two parameters of a thread message.
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

// System error numbers answered by the platform layer.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
// A thread message was posted to a thread that has no message queue (never existed or has ended).
inline constexpr LONG ERROR_INVALID_THREAD_ID = 1444;

}  // namespace kelvane
