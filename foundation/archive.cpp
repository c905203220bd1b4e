/*
 * Turns values and trees of objects into one flat byte buffer and back. Every write ends in
 * WriteBytes and every read in Take, where the mode, the recorded failure and, for reads, the
 * bytes left are checked. WriteObject and ReadObject call the object's Serialize, which calls back
 * into the archive for its fields and inner objects. Stored class indexes make sense only while
 * both directions number classes and objects at the same moments, so a change of order on one side
 * needs the same change on the other.
 */
#include "foundation/archive.h"

#include <cstring>

namespace kelvane {

namespace {

constexpr BYTE kByteLengthEscape = 0xFF;
constexpr WORD kUndefinedLengthMarker = 0xFFFE;
constexpr WORD kWordEscape = 0xFFFF;
constexpr WORD kNullTag = 0;
constexpr WORD kNewClassTag = 0xFFFF;
constexpr WORD kClassTag = 0x8000;
// Index 0x7FFF itself never goes out in 16 bits: as an object it would equal this escape, and as a
// class 0x8000 | 0x7FFF would equal kNewClassTag.
constexpr WORD kBigObjectTag = 0x7FFF;
constexpr DWORD kBigClassTag = 0x80000000;
// Beyond this the index space of one archive is full.
constexpr DWORD kMaxMapCount = 0x3FFFFFFE;

using Cause = CArchiveException::Cause;

}  // namespace

CArchive::CArchive() : m_Storing(true) {}

CArchive::CArchive(std::vector<BYTE> bytes) : m_Storing(false), m_Buffer(std::move(bytes)) {}

CArchive::NestedScope::NestedScope(CArchive& ar) : m_Archive(ar) {
    // Tested before the increment: when this throws, the destructor does not run, so the count
    // stays balanced. At the limit of 32 the 33rd level is refused.
    if (m_Archive.m_Nesting >= kMaxNesting) {
        m_Archive.Fail(Cause::BadFormat,
                       "archive objects nested more than " + std::to_string(kMaxNesting) + " deep");
    }
    ++m_Archive.m_Nesting;
}

std::size_t CArchive::BytesLeft() const {
    return m_Storing ? 0 : m_Buffer.size() - m_Position;
}

void CArchive::Fail(Cause cause, const std::string& text) {
    CArchiveException failure(cause, text);
    MarkFailed(failure);
    throw failure;
}

void CArchive::MarkFailed(const CArchiveException& failure) {
    // A Serialize that catches a failure and goes on may report another that merely follows from
    // it; the first one names the cause.
    if (!m_Failure) {
        m_Failure = failure;
    }
}

void CArchive::CheckUsable(bool forStoring) {
    // The recorded failure goes before the mode test, so a caller that carries on after an error
    // gets the original cause again and not WrongMode.
    if (m_Failure) {
        throw *m_Failure;
    }
    if (forStoring != m_Storing) {
        Fail(Cause::WrongMode, m_Storing ? "read from a storing archive" : "write to a loading archive");
    }
}

// ---- storing ----

void CArchive::WriteBytes(const void* data, std::size_t size) {
    CheckUsable(true);
    const auto* bytes = static_cast<const BYTE*>(data);
    m_Buffer.insert(m_Buffer.end(), bytes, bytes + size);
}

void CArchive::WriteByte(BYTE value) {
    WriteBytes(&value, 1);
}

void CArchive::WriteWORD(WORD value) {
    const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
    WriteBytes(bytes, sizeof bytes);
}

void CArchive::WriteDWORD(DWORD value) {
    const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                           static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    WriteBytes(bytes, sizeof bytes);
}

void CArchive::WriteLONG(LONG value) {
    WriteDWORD(static_cast<DWORD>(value));
}

void CArchive::WriteDouble(double value) {
    std::uint64_t bits = 0;
    // Takes the bit pattern without converting the number. With the low half first, 1.0 is written
    // as 00 00 00 00 00 00 F0 3F.
    std::memcpy(&bits, &value, sizeof bits);
    WriteDWORD(static_cast<DWORD>(bits));
    WriteDWORD(static_cast<DWORD>(bits >> 32));
}

void CArchive::WriteString(const std::string& text) {
    const std::size_t length = text.size();
    // Lengths 254, 300 and 65534 are written as FE, as FF 2C 01 and as FF FF FF FE FF 00 00. The
    // 16-bit form stops short of 0xFFFE because ReadString refuses that marker.
    if (length < kByteLengthEscape) {
        WriteByte(static_cast<BYTE>(length));
    } else if (length < kUndefinedLengthMarker) {
        WriteByte(kByteLengthEscape);
        WriteWORD(static_cast<WORD>(length));
    } else if (length <= 0xFFFFFFFFu) {
        WriteByte(kByteLengthEscape);
        WriteWORD(kWordEscape);
        WriteDWORD(static_cast<DWORD>(length));
    } else {
        Fail(Cause::TooLarge, "archive string longer than 4 GiB");
    }
    WriteBytes(text.data(), length);
}

void CArchive::WriteCount(std::uint64_t count) {
    // 65534 is written as FE FF; 65535 equals the escape and so takes the long form, FF FF and
    // then FF FF 00 00.
    if (count < kWordEscape) {
        WriteWORD(static_cast<WORD>(count));
    } else if (count <= 0xFFFFFFFFu) {
        WriteWORD(kWordEscape);
        WriteDWORD(static_cast<DWORD>(count));
    } else {
        Fail(Cause::TooLarge, "archive element count above 32 bits");
    }
}

void CArchive::WriteCurrency(const CCurrency& value) {
    WriteLONG(static_cast<LONG>(value.GetStatus()));
    WriteLONG(value.GetHi());
    WriteDWORD(value.GetLo());
}

void CArchive::WriteDate(const CDateTime& value) {
    WriteLONG(static_cast<LONG>(value.GetStatus()));
    WriteDouble(value.GetDays());
}

DWORD CArchive::NextStoreIndex() {
    // The limit lies far below 0x80000000, so an index never reaches the class bit of a 32-bit
    // tag.
    if (m_StoreCount >= kMaxMapCount) {
        Fail(Cause::TooLarge, "archive holds too many classes and objects");
    }
    return m_StoreCount++;
}

void CArchive::WriteIndexTag(DWORD index, bool isClass) {
    // Class 5 becomes 0x8005 and object 5 becomes 0x0005; class 0x8000 becomes the word 0x7FFF
    // followed by 0x80008000.
    if (index < kBigObjectTag) {
        WriteWORD(static_cast<WORD>(isClass ? (kClassTag | index) : index));
    } else {
        WriteWORD(kBigObjectTag);
        WriteDWORD(isClass ? (kBigClassTag | index) : index);
    }
}

void CArchive::WriteClassTag(const CRuntimeClass& cls) {
    if (auto it = m_StoredClasses.find(&cls); it != m_StoredClasses.end()) {
        WriteIndexTag(it->second, true);
        return;
    }
    const std::size_t nameLength = std::strlen(cls.Name());
    if (nameLength > 0xFFFF) {
        Fail(Cause::TooLarge, "class name too long for an archive");
    }
    WriteWORD(kNewClassTag);
    WriteWORD(cls.Schema());
    WriteWORD(static_cast<WORD>(nameLength));
    WriteBytes(cls.Name(), nameLength);
    // The class takes its index before its object does. The first object of a new class gives
    // class 1 and object 2; a second object of that class is tagged 0x8001 and takes index 3.
    m_StoredClasses.emplace(&cls, NextStoreIndex());
}

void CArchive::WriteObject(const CObject* object) {
    CheckUsable(true);
    if (object == nullptr) {
        WriteWORD(kNullTag);
        return;
    }
    // Objects are recognised by address, so a stored object must stay alive while the archive is
    // still storing: another one created at the same address would be written as a reference to
    // the first.
    if (auto it = m_StoredObjects.find(object); it != m_StoredObjects.end()) {
        WriteIndexTag(it->second, false);
        return;
    }
    WriteClassTag(object->GetRuntimeClass());
    // The object takes its index before its fields, so that objects inside it come after it.
    m_StoredObjects.emplace(object, NextStoreIndex());
    // Serialize serves both directions and so is not const; storing does not change the object.
    const_cast<CObject*>(object)->Serialize(*this);
}

// ---- loading ----

const BYTE* CArchive::Take(std::size_t size) {
    CheckUsable(false);
    // Compares with what is left instead of adding to the position, so a huge size cannot overflow
    // the test.
    if (size > BytesLeft()) {
        Fail(Cause::EndOfFile, "archive ends early: " + std::to_string(size) + " bytes needed, " +
                                   std::to_string(BytesLeft()) + " left");
    }
    // Points into the buffer itself; it stays valid because loading never changes the buffer.
    const BYTE* bytes = m_Buffer.data() + m_Position;
    m_Position += size;
    return bytes;
}

void CArchive::ReadBytes(void* data, std::size_t size) {
    const BYTE* bytes = Take(size);
    // An empty buffer may give a null pointer, which memcpy must not receive even for zero bytes.
    if (size != 0) {
        std::memcpy(data, bytes, size);
    }
}

BYTE CArchive::ReadByte() {
    return *Take(1);
}

WORD CArchive::ReadWORD() {
    const BYTE* b = Take(2);
    return static_cast<WORD>(b[0] | (b[1] << 8));
}

DWORD CArchive::ReadDWORD() {
    const BYTE* b = Take(4);
    return static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) | (static_cast<DWORD>(b[2]) << 16) |
           (static_cast<DWORD>(b[3]) << 24);
}

LONG CArchive::ReadLONG() {
    return static_cast<LONG>(ReadDWORD());
}

double CArchive::ReadDouble() {
    // Read in a statement of its own, since the order of two reads within one expression would be
    // unspecified.
    const std::uint64_t low = ReadDWORD();
    const std::uint64_t bits = low | (static_cast<std::uint64_t>(ReadDWORD()) << 32);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string CArchive::ReadString() {
    std::size_t length = ReadByte();
    if (length == kByteLengthEscape) {
        const WORD word = ReadWORD();
        if (word == kUndefinedLengthMarker) {
            Fail(Cause::BadFormat, "archive string with the undefined length marker 0xFFFE");
        }
        length = word == kWordEscape ? ReadDWORD() : word;
    }
    const BYTE* bytes = Take(length);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

void CArchive::CheckCount(std::uint64_t count, std::size_t minElementBytes) {
    // Divides because a product could overflow. With 20 bytes left and elements of 8 bytes, 20 / 8
    // gives 2, so a count of 3 is refused.
    if (minElementBytes != 0 && count > BytesLeft() / minElementBytes) {
        Fail(Cause::EndOfFile, "archive count " + std::to_string(count) + " exceeds the " +
                                   std::to_string(BytesLeft()) + " bytes left");
    }
}

DWORD CArchive::ReadCount(std::size_t minElementBytes) {
    const WORD word = ReadWORD();
    const DWORD count = word == kWordEscape ? ReadDWORD() : word;
    CheckCount(count, minElementBytes);
    return count;
}

ValueStatus CArchive::ReadStatus() {
    const LONG status = ReadLONG();
    if (status < 0 || status > static_cast<LONG>(ValueStatus::Null)) {
        Fail(Cause::BadFormat, "archive value status " + std::to_string(status) + " is undefined");
    }
    return static_cast<ValueStatus>(status);
}

CCurrency CArchive::ReadCurrency() {
    const ValueStatus status = ReadStatus();
    const LONG high = ReadLONG();
    CCurrency value = CCurrency::FromHiLo(high, ReadDWORD());
    value.SetStatus(status);
    return value;
}

CDateTime CArchive::ReadDate() {
    const ValueStatus status = ReadStatus();
    // A valid status with a number outside the calendar becomes invalid here.
    CDateTime value(ReadDouble());
    // Applying a Valid status as well would undo that.
    if (status != ValueStatus::Valid) {
        value.SetStatus(status);
    }
    return value;
}

void CArchive::AddLoadEntry(const CRuntimeClass* cls) {
    // The table starts with the null entry, just as m_StoreCount starts at 1, so its size is the
    // next index and both directions reach the limit at the same point.
    if (m_Loaded.size() >= kMaxMapCount) {
        Fail(Cause::TooLarge, "archive holds too many classes and objects");
    }
    m_Loaded.push_back(LoadEntry{cls});
}

const CRuntimeClass& CArchive::ReadNewClass(const CRuntimeClass& expectedBase) {
    const WORD schema = ReadWORD();
    const WORD nameLength = ReadWORD();
    const BYTE* nameBytes = Take(nameLength);
    const std::string name(reinterpret_cast<const char*>(nameBytes), nameLength);
    const CRuntimeClass* cls = FindRuntimeClassByName(name);
    if (cls == nullptr) {
        Fail(Cause::BadClass, "archive names the unknown class " + name);
    }
    if (cls->Schema() != schema) {
        Fail(Cause::BadSchema, "archive holds class " + name + " with schema " + std::to_string(schema));
    }
    if (!cls->IsDerivedFrom(expectedBase)) {
        Fail(Cause::BadClass, "archive class " + name + " is not a " + expectedBase.Name());
    }
    AddLoadEntry(cls);
    return *cls;
}

const CRuntimeClass* CArchive::ReadClassTag(const CRuntimeClass& expectedBase) {
    const WORD tag = ReadWORD();
    if (tag == kNewClassTag) {
        return &ReadNewClass(expectedBase);
    }
    // Widens a 16-bit tag to the 32-bit form, so that the tests below serve both: 0x8005 becomes
    // 0x80000005, while 0x0005 stays 5 and is refused as a reference to an object.
    const DWORD objectTag =
        tag == kBigObjectTag ? ReadDWORD() : (static_cast<DWORD>(tag & kClassTag) << 16) | (tag & ~kClassTag);
    if (objectTag == kNullTag) {
        return nullptr;
    }
    if ((objectTag & kBigClassTag) == 0) {
        Fail(Cause::BadIndex, "archive refers back to object " + std::to_string(objectTag));
    }
    const DWORD index = objectTag & ~kBigClassTag;
    // The index comes from the input: 0 belongs to the null object, one beyond the table has not
    // been met, and a null cls marks an object's entry.
    if (index == 0 || index >= m_Loaded.size() || m_Loaded[index].cls == nullptr) {
        Fail(Cause::BadIndex, "archive class index " + std::to_string(index) + " names no class");
    }
    const CRuntimeClass* cls = m_Loaded[index].cls;
    // Tested again for a known class, because it may first have been met where another base was
    // expected.
    if (!cls->IsDerivedFrom(expectedBase)) {
        Fail(Cause::BadClass,
             std::string("archive class ") + cls->Name() + " is not a " + expectedBase.Name());
    }
    return cls;
}

std::unique_ptr<CObject> CArchive::ReadObject(const CRuntimeClass& expectedBase) {
    CheckUsable(false);
    const CRuntimeClass* cls = ReadClassTag(expectedBase);
    if (cls == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CObject> object = cls->CreateObject();
    if (object == nullptr) {
        Fail(Cause::BadClass, std::string("archive class ") + cls->Name() + " cannot be created");
    }
    // The object takes its index before its fields, as when storing.
    AddLoadEntry(nullptr);
    // Held until Serialize returns or throws, so the count measures depth and objects side by side
    // do not add up.
    const NestedScope nested(*this);
    object->Serialize(*this);
    return object;
}

}  // namespace kelvane
