#pragma once
// CByteBuffer: a growable array of bytes for request and response headers that arrive in pieces.
// Append grows the room to the new length plus kGrowth bytes when the bytes do not fit; a failed
// allocation leaves the buffer as it was and answers false.

#include <cstdint>
#include <memory>

namespace kelvane {

class CByteBuffer {
  public:
    static constexpr std::int32_t kGrowth = 512;

    CByteBuffer() = default;
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    // False (nothing appended) when memory runs out or the length would pass the 32-bit range.
    bool Append(const void* data, std::int32_t length);
    // The index at which the first occurrence of `pattern` begins; -1 when there is none, or when
    // the buffer or the pattern is empty.
    std::int32_t Search(const void* pattern, std::int32_t length) const;
    std::int32_t Search(const char* pattern) const;
    // Shortens the length by `count`, never below 0.
    void DropTail(std::int32_t count);
    // Removes the first `count` bytes (all of them when `count` passes the length).
    void DropHead(std::int32_t count);
    // The byte at `index`; 0 (the end of the data) when `index` is outside it.
    std::uint8_t ByteAt(std::int32_t index) const;
    // Frees the data.
    void Reset();

    const std::uint8_t* Data() const { return m_Data.get(); }
    std::int32_t Length() const { return m_Length; }
    std::int32_t Capacity() const { return m_Capacity; }
    bool Empty() const { return m_Length == 0; }
    // Whether the data begins with `prefix`.
    bool StartsWith(const char* prefix) const;

  private:
    std::unique_ptr<std::uint8_t[]> m_Data;
    std::int32_t m_Capacity = 0;
    std::int32_t m_Length = 0;
};

}  // namespace kelvane
