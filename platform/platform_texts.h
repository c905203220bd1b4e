#pragma once
// The platform folder's exact names: the registry names of the service control database and the
// environment variables through which the programs of this system find their folders and each other.

namespace kelvane::platform_texts {

// The service control database below HKEY_LOCAL_MACHINE, followed by the service name, and its
// values.
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
inline constexpr const char* kTypeValue = "Type";
inline constexpr const char* kStartValue = "Start";
inline constexpr const char* kErrorControlValue = "ErrorControl";
inline constexpr const char* kImagePathValue = "ImagePath";
inline constexpr const char* kDisplayNameValue = "DisplayName";
inline constexpr const char* kObjectNameValue = "ObjectName";

// Environment variables.
// The program folder; else the folder of the program.
inline constexpr const char* kHomeVariable = "KELVANE_HOME";
// The configuration store's file.
inline constexpr const char* kRegistryVariable = "KELVANE_REGISTRY";
// The file that takes the event log's lines.
inline constexpr const char* kEventLogVariable = "KELVANE_EVENT_LOG";
// The write end of the pipe on which a started service reports that it is ready.
inline constexpr const char* kReadyFdVariable = "KELVANE_READY_FD";

// The dial-up layer's phonebook below HKEY_LOCAL_MACHINE, one subkey per entry, and its values.
inline constexpr const char* kRasLibraryName = "RASAPI32";
inline constexpr const char* kRasPhonebookKey = "SYSTEM\\RAS\\Phonebook";
inline constexpr const char* kRasSimulatedValue = "Simulated";
inline constexpr const char* kRasConnectMsValue = "ConnectMs";
inline constexpr const char* kRasFailErrorValue = "FailError";
inline constexpr const char* kRasAddressValue = "Address";
inline constexpr const char* kRasStartErrorValue = "StartError";
inline constexpr const char* kRasDropMsValue = "DropMs";
inline constexpr const char* kRasHangUpErrorValue = "HangUpError";
inline constexpr const char* kRasUpAtStartValue = "UpAtStart";
inline constexpr const char* kRasDialCommandValue = "DialCommand";
inline constexpr const char* kRasHangUpCommandValue = "HangUpCommand";
inline constexpr const char* kRasInterfaceValue = "Interface";
// What a dial command finds in its environment.
inline constexpr const char* kRasEntryVariable = "KELVANE_DIAL_ENTRY";
inline constexpr const char* kRasUserNameVariable = "KELVANE_DIAL_USERNAME";
inline constexpr const char* kRasPasswordVariable = "KELVANE_DIAL_PASSWORD";
inline constexpr const char* kRasDomainVariable = "KELVANE_DIAL_DOMAIN";

}  // namespace kelvane::platform_texts
