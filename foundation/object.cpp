#include "foundation/object.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kelvane {

namespace {

// The program's class list. Built during static initialisation, read by any thread afterwards; the
// mutex covers classes entered later (a test registering its own classes, for instance).
struct ClassList {
    std::mutex mutex;
    std::map<std::string, const CRuntimeClass*, std::less<>> byName;
};

ClassList& Classes() {
    static ClassList list;
    return list;
}

}  // namespace

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass& base) const {
    for (const CRuntimeClass* cls = this; cls != nullptr; cls = cls->m_Base) {
        if (cls == &base) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<CObject> CRuntimeClass::CreateObject() const {
    return m_Factory != nullptr ? m_Factory() : nullptr;
}

const CRuntimeClass& CObject::RuntimeClass() {
    // CObject's schema is the "no schema" value, as nothing of CObject itself is ever stored.
    static const CRuntimeClass record("CObject", 0xFFFF, nullptr, nullptr);
    return record;
}

const CRuntimeClass& CObject::GetRuntimeClass() const {
    return RuntimeClass();
}

void CObject::Serialize(CArchive&) {}

namespace {
[[maybe_unused]] const bool kelvaneRegisteredCObject = RegisterRuntimeClass(CObject::RuntimeClass());
}

bool RegisterRuntimeClass(const CRuntimeClass& record) {
    ClassList& list = Classes();
    std::lock_guard lock(list.mutex);
    auto [it, inserted] = list.byName.emplace(record.Name(), &record);
    if (!inserted && it->second != &record) {
        // Two classes under one name would make creation by name ambiguous; that is a build fault.
        std::fprintf(stderr, "kelvane: run-time class %s is declared twice\n", record.Name());
        std::abort();
    }
    return true;
}

const CRuntimeClass* FindRuntimeClassByName(std::string_view name) {
    ClassList& list = Classes();
    std::lock_guard lock(list.mutex);
    auto it = list.byName.find(name);
    return it == list.byName.end() ? nullptr : it->second;
}

std::unique_ptr<CObject> CreateObjectByName(std::string_view name, const CRuntimeClass& expectedBase) {
    const CRuntimeClass* cls = FindRuntimeClassByName(name);
    if (cls == nullptr || !cls->IsDerivedFrom(expectedBase)) {
        return nullptr;
    }
    return cls->CreateObject();
}

}  // namespace kelvane
