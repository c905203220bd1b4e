#pragma once
// CFilterComponent: the base of every named and described object of the policy (users, groups, time
// slices and filters, request criteria and filters, dial-up profiles).
//
// Registry form, below a key path relative to the product root (config_store.h): "Name" and
// "Description", both REG_SZ, missing values read as "". Archive form: Name, then Description.
// Subclasses save and load the base first and add their own values after it.
//
// Threads: the object keeps no lock for these fields; the owner of the object (for accounts, the
// account database) guards them.

#include <string>
#include <utility>

#include "foundation/lockable_object.h"

namespace kelvane {

class CFilterComponent : public CLockableObject {
    KELVANE_DECLARE_DYNCREATE(CFilterComponent)

  public:
    CFilterComponent() = default;
    CFilterComponent(std::string name, std::string description)
        : m_Name(std::move(name)), m_Description(std::move(description)) {}

    // Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;

    // Whether `name` belongs to this object; the base holds no one. Names compare exactly.
    virtual bool IsMember(const std::string& name);
    // The text that describes the object; the base answers its Description.
    virtual std::string GetDescription() const { return m_Description; }

    // Write and read the registry form below `keyPath`. A missing value takes its default; nothing
    // here throws for a registry fault.
    virtual void SaveToRegistry(const std::string& keyPath);
    virtual void LoadFromRegistry(const std::string& keyPath);

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    void SetDescription(std::string description) { m_Description = std::move(description); }

  protected:
    std::string m_Name;
    std::string m_Description;
};

}  // namespace kelvane
