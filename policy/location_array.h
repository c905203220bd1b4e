#pragma once
// CLocationArray: the engine's ordered locations. The order is the order of matching: a client's
// assumed user is the Username of the first location whose pattern matches its address.
//
// Ownership: the array owns its locations; Remove, RemoveAll, a load and the destructor delete them.
// The array never holds a null slot.
//
// Registry form below a key path (the engine uses "Locations"): one subkey per location,
// "<key path>\Location<n>" with n its position from 0. Archive form: that of CLockableArray (a count,
// then each location as an object with its class tag); loading deletes every location first.
//
// Threads: every operation below takes the array's lock; callers that walk GetElements hold it
// themselves. Lock order: the array, then the account database (a load checks users under the
// array's lock), then the registry store.

#include <string>
#include <string_view>

#include "foundation/lockable_array.h"
#include "policy/location.h"

namespace kelvane {

class CGroupMemberDatabase;

// The registry key of the engine's locations, below the product root.
inline constexpr const char* kLocationsKey = "Locations";

class CLocationArray : public CLockableArray {
    KELVANE_DECLARE_DYNCREATE(CLocationArray)

  public:
    CLocationArray() = default;

    // The Username of the first location, in array order, that matches the dotted address; "" when
    // none matches. Never throws.
    std::string GetUserForAddress(std::string_view address) const;
    // The position of that very object, -1 when the array does not hold it.
    int Find(const CLocation* location) const;
    // Takes the location out of the array and deletes it; nothing when the array does not hold it.
    void Remove(const CLocation* location);
    // Deletes every location.
    void RemoveAll();
    // Deletes every location whose Username is `user` (exactly); answers how many went.
    std::size_t RemoveForUser(const std::string& user);

    // Deletes the key with everything below it, then writes each location under
    // "<keyPath>\Location<n>", as one registry transaction. Failures are caught.
    void SaveToRegistry(const std::string& keyPath);
    // Appends the locations stored below keyPath in the order of the numbers of their subkeys,
    // dropping each one whose Username names no user of `accounts`. A missing key loads nothing.
    // Failures are caught; what was loaded stays.
    void LoadFromRegistry(const std::string& keyPath, const CGroupMemberDatabase& accounts);

    // Throws nothing: failures are recorded on the archive (see CLockableArray).
    void Serialize(CArchive& ar) override;

  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CLocation::RuntimeClass(); }
};

}  // namespace kelvane
