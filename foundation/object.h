#pragma once
// CObject, the base of every persistent class, and CRuntimeClass, the record that lets an object be
// created from its class name (when a registry loader or an archive names it) and lets a loader check
// that what it creates derives from the class it expects.
//
// Declaring a run-time class:
//
//   // header                                   // .cpp, inside namespace kelvane
//   class CUser : public CFilterComponent {     KELVANE_IMPLEMENT_DYNCREATE(CUser, CFilterComponent, 1)
//       KELVANE_DECLARE_DYNCREATE(CUser)
//     public: ...
//
// DYNCREATE classes need a public default constructor and can be created by name; DYNAMIC classes
// (abstract bases) have a record but no factory. The DECLARE macros leave the access at public.
//
// Every record is entered in the program's class list when its translation unit is initialised. A
// class is therefore known by name only when its .o file is linked into the program: a class that a
// program creates only by name, and never mentions otherwise, must be referenced from code that the
// program links (for example through its RuntimeClass() in the owner's .cpp).

#include <memory>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace kelvane {

class CArchive;
class CObject;

class CRuntimeClass {
  public:
    using Factory = std::unique_ptr<CObject> (*)();

    // `name` must outlive the record (the macros pass string literals). `base` is null for CObject only.
    CRuntimeClass(const char* name, WORD schema, const CRuntimeClass* base, Factory factory)
        : m_Name(name), m_Schema(schema), m_Base(base), m_Factory(factory) {}
    CRuntimeClass(const CRuntimeClass&) = delete;
    CRuntimeClass& operator=(const CRuntimeClass&) = delete;

    const char* Name() const { return m_Name; }
    WORD Schema() const { return m_Schema; }
    const CRuntimeClass* Base() const { return m_Base; }
    bool IsCreatable() const { return m_Factory != nullptr; }

    // True when this class is `base` or derives from it.
    bool IsDerivedFrom(const CRuntimeClass& base) const;

    // A new default-constructed object, or null when the class has no factory (an abstract base).
    std::unique_ptr<CObject> CreateObject() const;

  private:
    const char* m_Name;
    WORD m_Schema;
    const CRuntimeClass* m_Base;
    Factory m_Factory;
};

class CObject {
  public:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
    virtual ~CObject() = default;

    static const CRuntimeClass& RuntimeClass();
    virtual const CRuntimeClass& GetRuntimeClass() const;

    // Stores or loads the object's own fields; CObject has none.
    virtual void Serialize(CArchive& ar);

    bool IsKindOf(const CRuntimeClass& base) const { return GetRuntimeClass().IsDerivedFrom(base); }
};

// Enters `record` in the program's class list; called by the IMPLEMENT macros during static
// initialisation. A second class of the same name is a build fault: the program aborts with a message.
bool RegisterRuntimeClass(const CRuntimeClass& record);

// The record of that exact name (letter case counts), or null. Any thread.
const CRuntimeClass* FindRuntimeClassByName(std::string_view name);

// A new object of the class called `name`, or null when the name is unknown, the class is not
// creatable, or it does not derive from `expectedBase`. Nothing is ever created of a wrong class.
std::unique_ptr<CObject> CreateObjectByName(std::string_view name, const CRuntimeClass& expectedBase);

template <class T>
std::unique_ptr<T> CreateObjectByName(std::string_view name) {
    std::unique_ptr<CObject> object = CreateObjectByName(name, T::RuntimeClass());
    if (dynamic_cast<T*>(object.get()) == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

}  // namespace kelvane

#define KELVANE_DECLARE_DYNAMIC(ClassName)                 \
  public:                                                  \
    static const ::kelvane::CRuntimeClass& RuntimeClass(); \
    const ::kelvane::CRuntimeClass& GetRuntimeClass() const override;

#define KELVANE_DECLARE_DYNCREATE(ClassName) \
    KELVANE_DECLARE_DYNAMIC(ClassName)       \
    static std::unique_ptr<::kelvane::CObject> CreateObject();

#define KELVANE_IMPLEMENT_RUNTIME_CLASS_(ClassName, BaseName, schema, factory)                      \
    const ::kelvane::CRuntimeClass& ClassName::RuntimeClass() {                                     \
        static const ::kelvane::CRuntimeClass record(#ClassName, schema, &BaseName::RuntimeClass(), \
                                                     factory);                                      \
        return record;                                                                              \
    }                                                                                               \
    const ::kelvane::CRuntimeClass& ClassName::GetRuntimeClass() const {                            \
        return RuntimeClass();                                                                      \
    }                                                                                               \
    namespace {                                                                                     \
    [[maybe_unused]] const bool kelvaneRegistered##ClassName =                                      \
        ::kelvane::RegisterRuntimeClass(ClassName::RuntimeClass());                                 \
    }

#define KELVANE_IMPLEMENT_DYNAMIC(ClassName, BaseName, schema) \
    KELVANE_IMPLEMENT_RUNTIME_CLASS_(ClassName, BaseName, schema, nullptr)

#define KELVANE_IMPLEMENT_DYNCREATE(ClassName, BaseName, schema)    \
    std::unique_ptr<::kelvane::CObject> ClassName::CreateObject() { \
        return std::make_unique<ClassName>();                       \
    }                                                               \
    KELVANE_IMPLEMENT_RUNTIME_CLASS_(ClassName, BaseName, schema, &ClassName::CreateObject)
