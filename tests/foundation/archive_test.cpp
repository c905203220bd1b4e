// The archive form byte for byte, and its refusal of truncated and hostile input.

#include "foundation/archive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/lockable_array.h"
#include "foundation/lockable_list.h"
#include "foundation/lockable_map.h"
#include "tests/support/test_objects.h"

namespace kelvane::test {
namespace {

using Cause = CArchiveException::Cause;

// Runs `read` on an archive over `bytes` and answers the cause it failed with.
template <class Read>
Cause FailureOf(const std::vector<BYTE>& bytes, Read read) {
    // The archive is built on a copy of the case's bytes or a view of them and lives for this one
    // read, so a failure cannot carry over to the next case.
    CArchive ar(bytes);
    try {
        read(ar);
    } catch (const CArchiveException& e) {
        // The failure must also be kept in the archive, because Serialize reports through
        // HasFailed and not by an exception.
        EXPECT_TRUE(ar.HasFailed());
        return e.GetCause();
    }
    ADD_FAILURE() << "the read did not fail";
    // Reached only when nothing was thrown. No case expects ElementFailed, so the caller's
    // comparison fails as well.
    return Cause::ElementFailed;
}

// Lengths up to 254 take one byte. 0xFF announces a 16-bit length, and 0xFFFF in that place a
// 32-bit one. The 16-bit form ends at 0xFFFD, because 0xFFFE is kept as a marker: 65533 is written
// as FF FD FF, while 65534 already needs FF FF FF and four length bytes.
TEST(ArchiveStrings, LengthPrefixesAtEachBoundary) {
    struct Case {
        std::size_t length;
        std::vector<BYTE> prefix;
    };
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65533, {0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        CArchive out;
        out.WriteString(text);
        std::vector<BYTE> expected = c.prefix;
        AppendText(expected, text);
        EXPECT_EQ(out.GetBuffer(), expected);

        CArchive in(expected);
        EXPECT_EQ(in.ReadString(), text);
        EXPECT_EQ(in.BytesLeft(), 0u);
    }
}

// The reader does not insist on the shortest form: a length of 2 in 16 bits and a length of 1 in
// 32 bits are both accepted, though WriteString would use one byte for either.
TEST(ArchiveStrings, LongerFormsOfShortLengthsAreRead) {
    CArchive in(Bytes({0xFF, 0x02, 0x00, 'h', 'i', 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, '!'}));
    EXPECT_EQ(in.ReadString(), "hi");
    EXPECT_EQ(in.ReadString(), "!");
}

// A length is held against the bytes that are left. The largest here, 0x7FFFFFFF with a single
// byte behind it, must end as EndOfFile just like a length that is slightly too long.
TEST(ArchiveStrings, MalformedOrTruncatedLengthsAreRefused) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        Cause cause;
    };
    const Case cases[] = {
        {"undefined marker 0xFFFE", Bytes({0xFF, 0xFE, 0xFF, 'a', 'b'}), Cause::BadFormat},
        {"short length beyond the end", Bytes({0x05, 'a', 'b'}), Cause::EndOfFile},
        {"16-bit length beyond the end", Bytes({0xFF, 0x00, 0x10, 'a'}), Cause::EndOfFile},
        {"huge 32-bit length", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), Cause::EndOfFile},
        {"prefix cut inside the 16-bit length", Bytes({0xFF, 0x10}), Cause::EndOfFile},
        {"prefix cut inside the 32-bit length", Bytes({0xFF, 0xFF, 0xFF, 0x01}), Cause::EndOfFile},
        {"empty input", Bytes({}), Cause::EndOfFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FailureOf(c.bytes, [](CArchive& ar) { ar.ReadString(); }), c.cause);
    }
}

// 0xFFFF is the mark for a 32-bit count, so the count 0xFFFF cannot stand for itself and is
// written as FF FF followed by FF FF 00 00.
TEST(ArchiveCounts, SixteenBitsBelowFFFFThenEscaped) {
    struct Case {
        DWORD count;
        std::vector<BYTE> bytes;
    };
    const Case cases[] = {
        {0, {0x00, 0x00}},
        {0xFFFE, {0xFE, 0xFF}},
        {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {0x12345678, {0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        CArchive out;
        out.WriteCount(c.count);
        EXPECT_EQ(out.GetBuffer(), c.bytes);
        CArchive in(c.bytes);
        // The argument is the least number of bytes an element takes. With 0 the count is not held
        // against the bytes left, which is needed here as no elements follow.
        EXPECT_EQ(in.ReadCount(0), c.count);
    }
}

TEST(ArchiveCounts, CountLargerThanTheBytesLeftIsRefusedBeforeLooping) {
    // 0xFFFF null slots need 2 bytes each; one byte short must fail at the count, not mid-way.
    std::vector<BYTE> bytes = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00});
    // Six bytes of count and 131069 of slots, where 0xFFFF slots need 131070.
    bytes.resize(bytes.size() + 2 * 0xFFFF - 1, 0);
    CLockableArray array;
    CArchive in(bytes);
    array.Serialize(in);
    ASSERT_TRUE(in.HasFailed());
    EXPECT_EQ(in.GetFailure()->GetCause(), Cause::EndOfFile);
    // The array stays empty, which shows that the count was refused before any slot was read.
    EXPECT_TRUE(array.IsEmpty());

    // The one missing byte makes the same data load, so nothing else was wrong with it.
    bytes.push_back(0);
    CArchive whole(bytes);
    array.Serialize(whole);
    EXPECT_FALSE(whole.HasFailed());
    EXPECT_EQ(array.GetSize(), 0xFFFFu);

    EXPECT_EQ(FailureOf(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), [](CArchive& ar) { ar.ReadCount(1); }),
              Cause::EndOfFile);
}

TEST(ArchiveObjects, ClassesAndObjectsShareOneIndexSequence) {
    CLockableList list;
    list.AddTail(std::make_unique<CTestItem>(7));     // class CTestItem 1, object 2
    list.AddTail(std::make_unique<CTestItem>(8));     // object 3
    list.AddTail(std::make_unique<COtherItem>("z"));  // class COtherItem 4, object 5
    list.AddTail(std::make_unique<CTestItem>(9));     // object 6
    list.AddTail(std::make_unique<COtherItem>(""));   // object 7

    // The list's element count, 5, in two bytes. The objects follow without any further framing.
    std::vector<BYTE> expected = Bytes({0x05, 0x00});
    // The tag 0xFFFF introduces a class not met before: schema 1, then the length of the name, 9,
    // and the name itself. The object's own data comes right after it.
    Append(expected, {0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00});
    AppendText(expected, "CTestItem");
    AppendDWORD(expected, 7);
    // A class already met is named by its index with the high bit set: 0x8000 + 1 is 0x8001,
    // stored low byte first. Objects take indexes too, which is why COtherItem becomes 4 and not
    // 2.
    Append(expected, {0x01, 0x80});
    AppendDWORD(expected, 8);
    Append(expected, {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00});
    AppendText(expected, "COtherItem");
    Append(expected, {0x01, 'z'});
    Append(expected, {0x01, 0x80});
    AppendDWORD(expected, 9);
    // Class 4 again, then the single zero byte of its empty string.
    Append(expected, {0x04, 0x80, 0x00});
    ASSERT_EQ(Stored(list), expected);

    CLockableList loaded;
    CArchive in(expected);
    loaded.Serialize(in);
    ASSERT_FALSE(in.HasFailed());
    ASSERT_EQ(loaded.GetCount(), 5u);
    auto it = loaded.GetElements().begin();
    // The cast to a reference throws if an element was created as the wrong class, so each line
    // checks the type along with the value.
    EXPECT_EQ(dynamic_cast<CTestItem&>(**it++).m_Value, 7u);
    EXPECT_EQ(dynamic_cast<CTestItem&>(**it++).m_Value, 8u);
    EXPECT_EQ(dynamic_cast<COtherItem&>(**it++).m_Text, "z");
    EXPECT_EQ(dynamic_cast<CTestItem&>(**it++).m_Value, 9u);
    EXPECT_EQ(dynamic_cast<COtherItem&>(**it++).m_Text, "");
}

TEST(ArchiveObjects, NullObjectAndBackReferenceTags) {
    CTestItem item(1);
    CArchive out;
    out.WriteObject(nullptr);
    out.WriteObject(&item);
    out.WriteObject(&item);  // the same object again: its index
    std::vector<BYTE> expected = Bytes({0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00});
    AppendText(expected, "CTestItem");
    AppendDWORD(expected, 1);
    // The class took index 1 and the object 2. Without the high bit the tag 0x0002 means the
    // object itself, not a class.
    Append(expected, {0x02, 0x00});
    ASSERT_EQ(out.GetBuffer(), expected);

    CArchive in(expected);
    EXPECT_EQ(in.ReadObject(CObject::RuntimeClass()), nullptr);
    EXPECT_NE(in.ReadObject(CObject::RuntimeClass()), nullptr);
    // A back-reference would give one object two owners.
    EXPECT_THROW(in.ReadObject(CObject::RuntimeClass()), CArchiveException);
    // Writing such a reference is allowed, reading it is not: ReadObject hands each object to its
    // caller as sole owner.
    EXPECT_EQ(in.GetFailure()->GetCause(), Cause::BadIndex);
}

TEST(ArchiveObjects, IndexesFrom7FFFUseTheLongTag) {
    // 0x7FFD items take indexes 2 to 0x7FFE; COtherItem's class becomes 0x7FFF, its object 0x8000.
    CLockableList list;
    for (int i = 0; i < 0x7FFD; ++i) {
        list.AddTail(std::make_unique<CTestItem>(static_cast<DWORD>(i)));
    }
    list.AddTail(std::make_unique<COtherItem>("a"));
    list.AddTail(std::make_unique<COtherItem>("b"));
    const std::vector<BYTE> bytes = Stored(list);
    // The last item is 8 bytes long: the mark 0x7FFF, the 32-bit tag 0x80007FFF and the string
    // "b". The short tag cannot hold this index, since 0x8000 + 0x7FFF is 0xFFFF, the mark for a
    // new class.
    const std::vector<BYTE> tail(bytes.end() - 8, bytes.end());
    EXPECT_EQ(tail, Bytes({0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x80, 0x01, 'b'}));

    CLockableList loaded;
    CArchive in(bytes);
    loaded.Serialize(in);
    ASSERT_FALSE(in.HasFailed()) << in.GetFailure()->what();
    ASSERT_EQ(loaded.GetCount(), 0x7FFFu);
    EXPECT_EQ(dynamic_cast<COtherItem&>(*loaded.GetElements().back()).m_Text, "b");
}

TEST(ArchiveObjects, TagsThatMayNotBeLoadedAreRefusedAndCreateNothing) {
    // Builds a complete object of the given class. The four zero bytes at the end serve as its
    // data, so a class accepted by mistake would not fail merely for want of input.
    const auto newClass = [](int schema, const std::string& name) {
        std::vector<BYTE> bytes = Bytes({0xFF, 0xFF, schema, 0x00, static_cast<int>(name.size()), 0x00});
        AppendText(bytes, name);
        AppendDWORD(bytes, 0);
        return bytes;
    };
    std::vector<BYTE> itemThenObjectIndex = newClass(1, "CTestItem");
    Append(itemThenObjectIndex, {0x02, 0x80});  // index 2 is the object, not a class

    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        const CRuntimeClass& base;
        Cause cause;
    };
    const Case cases[] = {
        {"unknown class", newClass(1, "CNoSuchClass"), CObject::RuntimeClass(), Cause::BadClass},
        {"name differing in case", newClass(1, "ctestitem"), CObject::RuntimeClass(), Cause::BadClass},
        {"other schema", newClass(2, "CTestItem"), CObject::RuntimeClass(), Cause::BadSchema},
        {"not the expected base", newClass(1, "COtherItem"), CLockableObject::RuntimeClass(),
         Cause::BadClass},
        {"abstract class", newClass(1, "CAbstractItem"), CObject::RuntimeClass(), Cause::BadClass},
        {"class index 0", Bytes({0x00, 0x80}), CObject::RuntimeClass(), Cause::BadIndex},
        {"class index not met", Bytes({0x05, 0x80}), CObject::RuntimeClass(), Cause::BadIndex},
        {"long class index not met", Bytes({0xFF, 0x7F, 0x05, 0, 0, 0x80}), CObject::RuntimeClass(),
         Cause::BadIndex},
        {"truncated name", Bytes({0xFF, 0xFF, 0x01, 0x00, 0x40, 0x00, 'C'}), CObject::RuntimeClass(),
         Cause::EndOfFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared after the refused read: an object that was created and then leaked would leave
        // the number higher.
        const int alive = CTestItem::s_Alive;
        EXPECT_EQ(FailureOf(c.bytes, [&](CArchive& ar) { ar.ReadObject(c.base); }), c.cause);
        EXPECT_EQ(CTestItem::s_Alive, alive);
    }
    // The first read succeeds and gives the class index 1 and the object index 2. The second asks
    // for class 2, so an index has to be checked for its kind and not just for its range.
    EXPECT_EQ(FailureOf(itemThenObjectIndex,
                        [](CArchive& ar) {
                            ar.ReadObject(CObject::RuntimeClass());
                            ar.ReadObject(CObject::RuntimeClass());
                        }),
              Cause::BadIndex);
}

TEST(ArchiveObjects, ReadObjectOfGivesTheExpectedType) {
    CTestItem item(42);
    CArchive out;
    out.WriteObject(&item);
    CArchive in(out.GetBuffer());
    std::unique_ptr<CTestItem> loaded = in.ReadObjectOf<CTestItem>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->m_Value, 42u);
}

TEST(ArchiveValues, CurrencyWithEachStatus) {
    CCurrency negative = CCurrency::FromCount(-2);
    CCurrency invalid = CCurrency::Invalid();
    CCurrency null = CCurrency::Null();
    CArchive out;
    out.WriteCurrency(CCurrency::FromUnits(1, 5000));
    out.WriteCurrency(negative);
    // More than 32 bits on purpose, so that the order of the two halves shows: 0x12 is stored
    // first, then 0x3456789A.
    out.WriteCurrency(CCurrency::FromCount(0x123456789A));
    out.WriteCurrency(invalid);
    out.WriteCurrency(null);
    // Each value is a 32-bit status followed by the high and low halves of a count of
    // ten-thousandths: 1.5 is 15000, or 0x3A98. Invalid and null amounts are stored with a count
    // of zero.
    const std::vector<BYTE> expected = Bytes({
        0, 0, 0, 0, 0,    0,    0,    0,    0x98, 0x3A, 0,    0,     // valid 1.5000
        0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF,  // valid -0.0002
        0, 0, 0, 0, 0x12, 0,    0,    0,    0x9A, 0x78, 0x56, 0x34,  // high word first
        1, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0,     // invalid
        2, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0,     // null
    });
    ASSERT_EQ(out.GetBuffer(), expected);

    CArchive in(expected);
    EXPECT_EQ(in.ReadCurrency(), CCurrency::FromCount(15000));
    EXPECT_EQ(in.ReadCurrency(), negative);
    EXPECT_EQ(in.ReadCurrency().GetCount(), 0x123456789A);
    EXPECT_EQ(in.ReadCurrency().GetStatus(), ValueStatus::Invalid);
    EXPECT_EQ(in.ReadCurrency().GetStatus(), ValueStatus::Null);
}

// A date is a 32-bit status and a double counting days. For invalid and null dates the double is
// written as zero, and on loading the status decides.
TEST(ArchiveValues, DatesWithEachStatus) {
    CArchive out;
    out.WriteDate(CDateTime(1.5));
    out.WriteDate(CDateTime::Invalid());
    out.WriteDate(CDateTime::Null());
    const std::vector<BYTE> expected = Bytes({
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F,  // valid, 1.5 days
        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,     // invalid
        2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,     // null
    });
    ASSERT_EQ(out.GetBuffer(), expected);

    CArchive in(expected);
    const CDateTime date = in.ReadDate();
    EXPECT_TRUE(date.IsValid());
    EXPECT_EQ(date.GetDays(), 1.5);
    EXPECT_EQ(in.ReadDate().GetStatus(), ValueStatus::Invalid);
    EXPECT_EQ(in.ReadDate().GetStatus(), ValueStatus::Null);
}

TEST(ArchiveValues, UndefinedStatusAndOutOfRangeDates) {
    // Only the statuses 0, 1 and 2 exist. Anything else, 3 or -1 here, is refused as bad format
    // and not taken for an invalid value.
    EXPECT_EQ(FailureOf(Bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), [](CArchive& ar) { ar.ReadCurrency(); }),
              Cause::BadFormat);
    EXPECT_EQ(FailureOf(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}),
                        [](CArchive& ar) { ar.ReadDate(); }),
              Cause::BadFormat);
    CArchive out;
    // A status of 0 says the date is valid, but no date can be made from a NaN. The bytes
    // themselves are well formed, so the result is an invalid date and the archive does not fail.
    out.WriteLONG(0);
    out.WriteDouble(std::numeric_limits<double>::quiet_NaN());
    CArchive in(out.GetBuffer());
    EXPECT_EQ(in.ReadDate().GetStatus(), ValueStatus::Invalid);
}

TEST(ArchiveNumbers, LittleEndianFixedWidths) {
    CArchive out;
    out.WriteByte(0xAB);
    out.WriteWORD(0x1234);
    out.WriteDWORD(0x89ABCDEF);
    out.WriteLONG(-2);
    out.WriteDouble(-0.5);
    // The low byte comes first in every width and there is no padding between values. -2 is stored
    // as FE FF FF FF, and -0.5 as six zero bytes followed by E0 BF.
    const std::vector<BYTE> expected = Bytes(
        {0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xE0, 0xBF});
    ASSERT_EQ(out.GetBuffer(), expected);
    CArchive in(expected);
    EXPECT_EQ(in.ReadByte(), 0xAB);
    EXPECT_EQ(in.ReadWORD(), 0x1234);
    EXPECT_EQ(in.ReadDWORD(), 0x89ABCDEFu);
    EXPECT_EQ(in.ReadLONG(), -2);
    EXPECT_EQ(in.ReadDouble(), -0.5);
    EXPECT_EQ(in.BytesLeft(), 0u);
}

TEST(ArchiveFailure, FirstFailureSticksAndWrongModeIsRefused) {
    // The string claims 5 bytes and only 3 are left.
    CArchive in(Bytes({0x05, 'a', 0x01, 0x02}));
    EXPECT_THROW(in.ReadString(), CArchiveException);
    // Bytes are left, but nothing more is read from a position that may be wrong.
    EXPECT_THROW(in.ReadByte(), CArchiveException);
    // The cause is still that of the string; the second refused read has not replaced it.
    EXPECT_EQ(in.GetFailure()->GetCause(), Cause::EndOfFile);

    CArchive out;
    EXPECT_THROW(out.ReadByte(), CArchiveException);
    EXPECT_EQ(out.GetFailure()->GetCause(), Cause::WrongMode);
    // Being given bytes, even none, is what makes an archive a loading one; the one above, built
    // without an argument, is for storing.
    CArchive loading(Bytes({}));
    EXPECT_THROW(loading.WriteByte(1), CArchiveException);
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

TEST(ArchiveObjects, DeeplyNestedObjectsAreRefusedNotRecursedInto) {
    // A list holding a list holding a list ... ten thousand levels deep.
    std::vector<BYTE> bytes = Bytes({0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x0D, 0x00});
    AppendText(bytes, "CLockableList");
    for (int level = 0; level < 10000; ++level) {
        // One level more: the count 1 and the tag 0x8001. The same class tag works at each depth,
        // although the objects in between take indexes of their own.
        Append(bytes, {0x01, 0x00, 0x01, 0x80});
    }
    // The innermost list is empty, which makes the data complete; the depth is the only reason to
    // refuse it.
    Append(bytes, {0x00, 0x00});
    CLockableList list;
    CArchive in(bytes);
    list.Serialize(in);
    ASSERT_TRUE(in.HasFailed());
    // Each level would nest another call of Serialize, so without a limit ten thousand of them
    // could exhaust the stack. The limit turns this into an ordinary failure.
    EXPECT_EQ(in.GetFailure()->GetCause(), Cause::BadFormat);

    // Maps create their elements themselves; they count towards the same limit.
    std::vector<BYTE> maps;
    for (int level = 0; level < 10000; ++level) {
        // A map stores a 32-bit count, then for each entry the key and the class name in full. No
        // object tags are involved, so a limit kept in ReadObject alone would miss this nesting.
        Append(maps, {0x01, 0, 0, 0});
        AppendShortString(maps, "k");
        AppendShortString(maps, "CLockableMap");
    }
    Append(maps, {0, 0, 0, 0});
    CLockableMap map;
    CArchive mapIn(maps);
    map.Serialize(mapIn);
    ASSERT_TRUE(mapIn.HasFailed());
    EXPECT_EQ(mapIn.GetFailure()->GetCause(), Cause::BadFormat);

    // Nesting within the limit loads.
    std::vector<BYTE> shallow = Bytes({0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x0D, 0x00});
    AppendText(shallow, "CLockableList");
    for (int level = 0; level < 10; ++level) {
        Append(shallow, {0x01, 0x00, 0x01, 0x80});
    }
    Append(shallow, {0x00, 0x00});
    CArchive shallowIn(shallow);
    // Loads into the list that was used for the refused data, so a failed load must leave it
    // usable.
    list.Serialize(shallowIn);
    EXPECT_FALSE(shallowIn.HasFailed());
}

}  // namespace
}  // namespace kelvane::test
