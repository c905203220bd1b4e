// kelvane-rcp-objects: the archive forms of the objects an administration client sends, made by the
// engine's own classes, for the remote-control tests. Prints one object as hexadecimal digits:
//
//   user NAME PASSWORD            a CUser
//   group NAME                    a CGroup
//   tagged-user NAME              a CUser with its class tag (a class that is no service)
//   accounts NAME...              an account database of those users only
//   assumptions COMPUTER=USER...  an assumptions map
//   locations                     an empty location array
//   services                      an empty service manager
//   tagged CLASS HEX              the object of CLASS that HEX (its own form) holds, with its class tag
//   user-of HEX                   reads a CUser and prints NAME<TAB>PASSWORD
//   dialer-profiles HEX           reads a dial-up manager and prints NAME<TAB>USERNAME<TAB>PASSWORD
//                                 for each of its profiles
//   dialer-without HEX NAME       the dial-up manager of HEX without its profile NAME

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/service_manager.h"
#include "foundation/archive.h"
#include "foundation/lockable_string_map.h"
#include "netservices/dialer.h"
#include "policy/group.h"
#include "policy/group_member_database.h"
#include "policy/location_array.h"
#include "policy/user.h"

namespace kelvane {
namespace {

std::string Hex(const std::vector<BYTE>& bytes) {
    std::string text;
    char digits[3];
    for (const BYTE byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

std::vector<BYTE> Bytes(const std::string& hex) {
    std::vector<BYTE> bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

std::unique_ptr<CUser> MakeUser(const std::string& name, const std::string& password) {
    auto user = std::make_unique<CUser>();
    user->SetName(name);
    user->m_Password = password;
    return user;
}

std::string Written(CObject& object) {
    CArchive ar;
    object.Serialize(ar);
    return Hex(ar.GetBuffer());
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        return 2;
    }
    const std::string& kind = args[0];
    if (kind == "user" && args.size() == 3) {
        std::cout << Written(*MakeUser(args[1], args[2])) << "\n";
    } else if (kind == "group" && args.size() == 2) {
        CGroup group;
        group.SetName(args[1]);
        std::cout << Written(group) << "\n";
    } else if (kind == "tagged-user" && args.size() == 2) {
        CArchive ar;
        ar.WriteObject(MakeUser(args[1], "").get());
        std::cout << Hex(ar.GetBuffer()) << "\n";
    } else if (kind == "accounts") {
        CGroupMemberDatabase accounts;
        for (std::size_t at = 1; at < args.size(); ++at) {
            accounts.SetAt(args[at], MakeUser(args[at], ""));
        }
        std::cout << Written(accounts) << "\n";
    } else if (kind == "assumptions") {
        CLockableStringMap assumptions;
        for (std::size_t at = 1; at < args.size(); ++at) {
            const std::size_t equals = args[at].find('=');
            assumptions.SetAt(args[at].substr(0, equals), args[at].substr(equals + 1));
        }
        std::cout << Written(assumptions) << "\n";
    } else if (kind == "services" && args.size() == 1) {
        CServiceManager services;
        std::cout << Written(services) << "\n";
    } else if (kind == "locations" && args.size() == 1) {
        CLocationArray locations;
        std::cout << Written(locations) << "\n";
    } else if (kind == "tagged" && args.size() == 3) {
        std::unique_ptr<CObject> object = CreateObjectByName(args[1], CObject::RuntimeClass());
        if (object == nullptr) {
            return 2;
        }
        CArchive in(Bytes(args[2]));
        object->Serialize(in);
        CArchive ar;
        ar.WriteObject(object.get());
        std::cout << Hex(ar.GetBuffer()) << "\n";
    } else if (kind == "user-of" && args.size() == 2) {
        CUser user;
        CArchive ar(Bytes(args[1]));
        user.Serialize(ar);
        std::cout << user.GetName() << "\t" << user.m_Password << "\n";
    } else if (kind == "dialer-profiles" && args.size() == 2) {
        CDialer dialer;
        CArchive ar(Bytes(args[1]));
        dialer.Serialize(ar);
        for (const std::shared_ptr<CDialerProfile>& profile : dialer.ProfilesInOrder()) {
            const DialerProfileSettings settings = profile->GetSettings();
            std::cout << profile->GetName() << "\t" << settings.m_Username << "\t" << settings.m_Password
                      << "\n";
        }
    } else if (kind == "dialer-without" && args.size() == 3) {
        CDialer dialer;
        CArchive in(Bytes(args[1]));
        dialer.Serialize(in);
        dialer.RemoveProfile(args[2]);
        CArchive ar;
        dialer.Serialize(ar);
        std::cout << Hex(ar.GetBuffer()) << "\n";
    } else {
        return 2;
    }
    return 0;
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
    try {
        return kelvane::Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& failure) {
        std::cerr << "kelvane-rcp-objects: " << failure.what() << "\n";
        return 1;
    }
}
