#pragma once
// Small persistent classes for the foundation tests.

#include <atomic>
#include <string>
#include <vector>

#include "foundation/archive.h"
#include "foundation/lockable_array.h"
#include "foundation/lockable_list.h"
#include "foundation/lockable_map.h"
#include "foundation/lockable_object.h"
#include "tests/support/archive_round_trip.h"
#include "tests/support/byte_builder.h"

namespace kelvane::test {

// A lockable object with one number; counts live instances and the loads it went through.
class CTestItem : public CLockableObject {
    KELVANE_DECLARE_DYNCREATE(CTestItem)

  public:
    CTestItem() { ++s_Alive; }
    explicit CTestItem(DWORD value) : m_Value(value) { ++s_Alive; }
    ~CTestItem() override { --s_Alive; }

    void Serialize(CArchive& ar) override;

    DWORD m_Value = 0;
    int m_Loads = 0;
    static inline std::atomic<int> s_Alive{0};
};

// Another class, not derived from CTestItem, with a text.
class COtherItem : public CObject {
    KELVANE_DECLARE_DYNCREATE(COtherItem)

  public:
    COtherItem() = default;
    explicit COtherItem(std::string text) : m_Text(std::move(text)) {}
    void Serialize(CArchive& ar) override;

    std::string m_Text;
};

// An abstract base: known by name but not creatable.
class CAbstractItem : public CObject {
    KELVANE_DECLARE_DYNAMIC(CAbstractItem)

  public:
    virtual void Pure() = 0;
};

// Collections that accept only CTestItem elements.
class CNarrowList : public CLockableList {
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CTestItem::RuntimeClass(); }
};

class CNarrowMap : public CLockableMap {
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CTestItem::RuntimeClass(); }
};

}  // namespace kelvane::test
