/*
 * Stores bytes in one heap block whose first m_Length bytes are in use. Append is where the block
 * grows; the Drop methods shorten the used part and keep the block for later appends, while Reset
 * gives it back. Growth replaces the block, so a pointer from Data() does not outlive it.
 */
#include "www/byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace kelvane {

bool CByteBuffer::Append(const void* data, std::int32_t length) {
    if (length <= 0) {
        return length == 0;
    }
    // Subtracting on the right avoids an overflow in the test itself. Passing it means that both
    // needed and needed + kGrowth fit in 32 bits.
    if (length > std::numeric_limits<std::int32_t>::max() - kGrowth - m_Length) {
        return false;
    }
    const std::int32_t needed = m_Length + length;
    if (needed > m_Capacity) {
        const std::int32_t capacity = needed + kGrowth;
        // The old block stays in place until the new one exists, so a failed allocation loses
        // nothing.
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[capacity]);
        if (grown == nullptr) {
            return false;
        }
        if (m_Length > 0) {
            std::memcpy(grown.get(), m_Data.get(), static_cast<std::size_t>(m_Length));
        }
        m_Data = std::move(grown);
        m_Capacity = capacity;
    }
    std::memcpy(m_Data.get() + m_Length, data, static_cast<std::size_t>(length));
    m_Length = needed;
    return true;
}

std::int32_t CByteBuffer::Search(const void* pattern, std::int32_t length) const {
    if (m_Length == 0 || length <= 0 || length > m_Length) {
        return -1;
    }
    const auto* begin = m_Data.get();
    const auto* end = begin + m_Length;
    const auto* wanted = static_cast<const std::uint8_t*>(pattern);
    const auto* found = std::search(begin, end, wanted, wanted + length);
    return found == end ? -1 : static_cast<std::int32_t>(found - begin);
}

std::int32_t CByteBuffer::Search(const char* pattern) const {
    return Search(pattern, static_cast<std::int32_t>(std::strlen(pattern)));
}

void CByteBuffer::DropTail(std::int32_t count) {
    // A negative count is taken as 0.
    m_Length = count >= m_Length ? 0 : m_Length - std::max(count, 0);
}

void CByteBuffer::DropHead(std::int32_t count) {
    if (count <= 0) {
        return;
    }
    if (count >= m_Length) {
        m_Length = 0;
        return;
    }
    // The ranges may overlap, hence memmove: dropping 4 of 10 bytes moves 6 bytes down by 4.
    std::memmove(m_Data.get(), m_Data.get() + count, static_cast<std::size_t>(m_Length - count));
    m_Length -= count;
}

std::uint8_t CByteBuffer::ByteAt(std::int32_t index) const {
    return index >= 0 && index < m_Length ? m_Data[index] : 0;
}

void CByteBuffer::Reset() {
    m_Data.reset();
    m_Capacity = 0;
    m_Length = 0;
}

bool CByteBuffer::StartsWith(const char* prefix) const {
    const auto length = static_cast<std::int32_t>(std::strlen(prefix));
    // The length is compared first, so memcmp does not read past the stored bytes.
    return length <= m_Length && std::memcmp(m_Data.get(), prefix, static_cast<std::size_t>(length)) == 0;
}

}  // namespace kelvane
