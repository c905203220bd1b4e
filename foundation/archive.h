#pragma once
// CArchive: the binary form in which persistent objects travel to and from the administration client.
// A storing archive appends to a byte buffer; a loading archive reads a byte buffer from its start.
//
// The form, all numbers little-endian:
//   string   length as one byte when below 255; else 0xFF and a 16-bit length when below 0xFFFE;
//            else 0xFF, 0xFFFF and a 32-bit length; then the bytes, no terminator. The 16-bit
//            length 0xFFFE is undefined and refused when reading.
//   count    16 bits when below 0xFFFF, else 0xFFFF and 32 bits.
//   object   its class tag, then its own fields (its Serialize). The tag is 0 for the null object;
//            0xFFFF, the 16-bit schema, the name's 16-bit length and the name for a class met for the
//            first time; 0x8000 | index for a class met before. Classes and objects share one index
//            sequence from 1 in the order they are met (a new class takes the next index, then its
//            object the one after). Index 0x7FFF and up are written as 0x7FFF and a 32-bit
//            0x80000000 | index. An object stored a second time is written as its index without the
//            0x8000 bit; reading such a back-reference is refused, as every object here has one owner.
//   currency status (32 bits: valid 0, invalid 1, null 2), high 32 bits, low 32 bits.
//   date     status (32 bits), then the 8-byte IEEE double of days from 30 December 1899.
//
// Reading checks every length and count against the bytes left before it allocates or loops, and
// throws CArchiveException on input that ends early or is malformed; nothing is read past the end.
// Objects read inside objects may nest kMaxNesting deep; deeper input is BadFormat, so a hostile
// archive of lists within lists cannot exhaust the stack.
//
// Failure record: the first failure is kept, and from then on every read and write throws that same
// exception again, so nothing is read from a misplaced position. Classes whose Serialize must return
// normally (the lockable collections, typed values) catch the exception and call MarkFailed for
// failures that did not come from the archive itself; the caller that owns the archive learns of any
// failure through HasFailed/GetFailure after its Serialize call returns.
//
// One archive belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/archive_exception.h"
#include "foundation/currency.h"
#include "foundation/date_time.h"
#include "foundation/object.h"
#include "platform/win_types.h"

namespace kelvane {

class CArchive {
  public:
    static constexpr int kMaxNesting = 32;

    // Marks the reading of one object's fields, for the nesting limit. ReadObject holds one; a loader
    // that creates elements itself and calls their Serialize (the map) holds one per element.
    // Throws BadFormat when the limit is passed.
    class NestedScope {
      public:
        explicit NestedScope(CArchive& ar);
        ~NestedScope() { --m_Archive.m_Nesting; }
        NestedScope(const NestedScope&) = delete;
        NestedScope& operator=(const NestedScope&) = delete;

      private:
        CArchive& m_Archive;
    };

    // A storing archive over an empty buffer.
    CArchive();
    // A loading archive over `bytes`.
    explicit CArchive(std::vector<BYTE> bytes);
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsStoring() const { return m_Storing; }
    bool IsLoading() const { return !m_Storing; }

    // Storing: the bytes written so far. Loading: the whole input.
    const std::vector<BYTE>& GetBuffer() const { return m_Buffer; }
    // Loading: bytes not yet read. Storing: 0.
    std::size_t BytesLeft() const;

    // All of these throw CArchiveException (see the form above); a write throws WrongMode on a loading
    // archive and a read on a storing one.
    void WriteByte(BYTE value);
    void WriteWORD(WORD value);
    void WriteDWORD(DWORD value);
    void WriteLONG(LONG value);
    void WriteDouble(double value);
    void WriteBytes(const void* data, std::size_t size);
    void WriteString(const std::string& text);
    void WriteCount(std::uint64_t count);
    void WriteCurrency(const CCurrency& value);
    void WriteDate(const CDateTime& value);
    // Writes the class tag and then calls object->Serialize(*this); null writes the null tag.
    void WriteObject(const CObject* object);

    BYTE ReadByte();
    WORD ReadWORD();
    DWORD ReadDWORD();
    LONG ReadLONG();
    double ReadDouble();
    void ReadBytes(void* data, std::size_t size);
    std::string ReadString();
    // An element count; EndOfFile when `count * minElementBytes` exceeds the bytes left, so that a
    // caller may loop `count` times without a hostile count making it spin or allocate. Pass the real
    // smallest size of an element; 0 checks nothing.
    DWORD ReadCount(std::size_t minElementBytes);
    // EndOfFile unless `count` elements of at least `minElementBytes` each can follow.
    void CheckCount(std::uint64_t count, std::size_t minElementBytes);
    // A status outside 0 to 2 is BadFormat.
    CCurrency ReadCurrency();
    CDateTime ReadDate();
    // Reads a class tag and the object's fields. Null for the null tag. The class must be known by
    // name, creatable, of the schema stored, and derived from `expectedBase`; else BadClass or
    // BadSchema, and nothing is created.
    std::unique_ptr<CObject> ReadObject(const CRuntimeClass& expectedBase);
    template <class T>
    std::unique_ptr<T> ReadObjectOf();

    // The failure record (see above). MarkFailed keeps the first failure.
    void MarkFailed(const CArchiveException& failure);
    bool HasFailed() const { return m_Failure.has_value(); }
    // Null unless HasFailed().
    const CArchiveException* GetFailure() const { return m_Failure ? &*m_Failure : nullptr; }

  private:
    struct LoadEntry {
        const CRuntimeClass* cls = nullptr;  // null for an object's entry
    };

    void CheckUsable(bool forStoring);
    const BYTE* Take(std::size_t size);
    DWORD NextStoreIndex();
    void AddLoadEntry(const CRuntimeClass* cls);
    void WriteClassTag(const CRuntimeClass& cls);
    void WriteIndexTag(DWORD index, bool isClass);
    // The class of the next object, or null for the null object.
    const CRuntimeClass* ReadClassTag(const CRuntimeClass& expectedBase);
    const CRuntimeClass& ReadNewClass(const CRuntimeClass& expectedBase);
    ValueStatus ReadStatus();
    // Records the failure and throws it.
    [[noreturn]] void Fail(CArchiveException::Cause cause, const std::string& text);

    bool m_Storing;
    std::vector<BYTE> m_Buffer;
    std::size_t m_Position = 0;
    std::optional<CArchiveException> m_Failure;
    int m_Nesting = 0;
    // The shared index sequence when storing; index 0 stands for the null object.
    DWORD m_StoreCount = 1;
    std::unordered_map<const CRuntimeClass*, DWORD> m_StoredClasses;
    std::unordered_map<const CObject*, DWORD> m_StoredObjects;
    // The same sequence when loading; entry 0 stands for the null object.
    std::vector<LoadEntry> m_Loaded{LoadEntry{}};
};

template <class T>
std::unique_ptr<T> CArchive::ReadObjectOf() {
    std::unique_ptr<CObject> object = ReadObject(T::RuntimeClass());
    if (object == nullptr) {
        return nullptr;
    }
    // The record says the class derives from T; this guards a record that was declared wrongly.
    if (dynamic_cast<T*>(object.get()) == nullptr) {
        Fail(CArchiveException::Cause::BadClass, std::string("archive object of class ") +
                                                     object->GetRuntimeClass().Name() + " is not a " +
                                                     T::RuntimeClass().Name());
    }
    return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

}  // namespace kelvane
