"""Phonebook entries and dialer settings in a test's registry, for tests that run the real engine
with the dial-up layer's simulated or scripted entries. `reg` is the folder's kelvane-reg runner."""

PHONEBOOK = r"HKLM\SYSTEM\RAS\Phonebook"
DIALER = r"HKLM\SOFTWARE\Varn Software\Kelvane\Dialer"


def _set_values(reg, key, values):
    for name, value in values.items():
        kind = "dword" if isinstance(value, int) else "sz"
        reg("set", key, name, kind, str(value))


def set_dialer(reg, **values):
    """Values of the dialer's own key."""
    _set_values(reg, DIALER, values)


def set_entry(reg, name, **values):
    """A phonebook entry of the dial-up layer: Simulated, ConnectMs, Address, DialCommand..."""
    _set_values(reg, PHONEBOOK + "\\" + name, values)


def set_profile(reg, name, recipient_user=None, **values):
    """A stored profile of entry `name` with an access right for everyone, or only for
    `recipient_user`."""
    key = DIALER + r"\Profiles" + "\\" + name
    values.setdefault("Name", name)
    values.setdefault("ProfileName", name)
    values.setdefault("AutoConnect", 1)
    _set_values(reg, key, values)
    reg("set", key + r"\AccessRights", "IncludeDefaultRights", "dword", "0")
    recipient = key + r"\AccessRights\Recipient0"
    if recipient_user is None:
        reg("set", recipient, "SpecifyUser", "dword", "0")
    else:
        reg("set", recipient, "UserName", "sz", recipient_user)
        reg("set", recipient, "SpecifyUser", "dword", "1")
