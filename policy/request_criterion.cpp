/*
 * Tests one property of a request or session against a stored value, and can put the test into
 * words. Matches first checks that the comparison suits the stored value's kind, then fetches the
 * property by its index, compares, and applies Not last. GetRequiredSecurityLevel builds on
 * Matches, except for a criterion on the security level itself, where it works out the level that
 * would satisfy the test. One table of settings drives all four load and store paths.
 */
#include "policy/request_criterion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/format.h"
#include "foundation/resource_string_tables.h"
#include "foundation/string_table.h"
#include "foundation/text_helpers.h"
#include "policy/group.h"
#include "policy/group_member_database.h"
#include "policy/policy_texts.h"
#include "policy/rights_session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CRequestCriterion, CFilterComponent, 1)

namespace texts = policy_texts;
namespace vars = request_variables;

namespace {

// The settings in the order of their archive and registry forms, the Value after them. Every one
// loads as 0 or "" when missing.
struct Row {
    // A row sets exactly one of the two member pointers, and the code picks number or text by
    // testing `number` for null.
    const char* name;
    DWORD RequestCriterionSettings::*number;  // null for the text row
    std::string RequestCriterionSettings::*text;
};
// The archive stores the values in this order without names, so reordering or inserting rows makes
// existing archives unreadable. The registry paths go by name and do not depend on the order.
constexpr Row kRows[] = {
    {texts::kComparisonValue, &RequestCriterionSettings::m_Comparison, nullptr},
    {texts::kDataIndexValue, &RequestCriterionSettings::m_DataIndex, nullptr},
    {texts::kVariableNameValue, nullptr, &RequestCriterionSettings::m_VariableName},
    {texts::kNotValue, &RequestCriterionSettings::m_Not, nullptr},
};

using T = CriterionTextType;
// The types of the request variables 0 to 35.
constexpr std::array kVariableTypes = {
    T::Text,     T::Unsigned, T::Text,     T::Unsigned, T::Text, T::Integer, T::Unsigned, T::Unsigned,
    T::Unsigned, T::Unsigned, T::Unsigned, T::Integer,  T::Text, T::Text,    T::Text,     T::Text,
    T::Text,     T::Text,     T::Text,     T::Text,     T::Text, T::Text,    T::Unsigned, T::Unsigned,
    T::Unsigned, T::Text,     T::Text,     T::Text,     T::Text, T::YesNo,   T::YesNo,    T::YesNo,
    T::Group,    T::Dialer,   T::Text,     T::Integer,
};
// GetDescription indexes the table by variable number, so a new variable without a type here fails
// to build.
static_assert(kVariableTypes.size() == vars::kLast + 1);

// The kind of the fetched value before the session sets it: no kind at all.
constexpr DWORD kUnsetKind = 0xFFFFFFFF;

// Turns -1 into 0 and 7 into 3, so a stored number cannot lead to a level outside the range.
std::int64_t ClampLevel(std::int64_t level) {
    return std::clamp<std::int64_t>(level, kSecurityNone, kSecurityRefused);
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    // The size test must come first: with a longer suffix the unsigned subtraction would wrap and
    // substr would throw. For "index.HTML" and ".html" it compares from position 10 - 5 = 5. An
    // empty suffix always matches.
    return text.size() >= suffix.size() &&
           EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

// Gives the session an object to fill whose kind shows afterwards whether anything was set.
// Compare needs this to tell a missing value from a real 0.
CKVDataObject CRequestCriterion::UnsetValue() {
    CKVDataObject value;
    value.DataType = kUnsetKind;
    return value;
}

void CRequestCriterion::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The description is derived from the settings, so it is rebuilt before the base class
        // stores it; storing therefore modifies the object.
        SetDescription(GetDescription());
    }
    CFilterComponent::Serialize(ar);
    for (const Row& row : kRows) {
        // The row decides the type and the archive the direction, so loading consumes the fields
        // in the order in which storing wrote them.
        if (ar.IsStoring() && row.number) {
            ar.WriteDWORD(m_Settings.*row.number);
        } else if (ar.IsStoring()) {
            ar.WriteString(m_Settings.*row.text);
        } else if (row.number) {
            m_Settings.*row.number = ar.ReadDWORD();
        } else {
            m_Settings.*row.text = ar.ReadString();
        }
    }
    m_Settings.m_Value.Serialize(ar);
    if (ar.HasFailed()) {
        throw *ar.GetFailure();  // the typed value records its failures instead of throwing them
    }
}

void CRequestCriterion::SaveToRegistry(const std::string& keyPath) {
    const char* path = keyPath.c_str();
    // Taken from the runtime class, so an object of a derived class records its own name rather
    // than this one's.
    ConfigSetString(path, texts::kTypeValue, GetRuntimeClass().Name());
    SetDescription(GetDescription());
    CFilterComponent::SaveToRegistry(keyPath);
    for (const Row& row : kRows) {
        if (row.number) {
            ConfigSetDWORD(path, row.name, m_Settings.*row.number);
        } else {
            ConfigSetString(path, row.name, (m_Settings.*row.text).c_str());
        }
    }
    m_Settings.m_Value.SaveToRegistry(path);
}

void CRequestCriterion::LoadFromRegistry(const std::string& keyPath) {
    const char* path = keyPath.c_str();
    CFilterComponent::LoadFromRegistry(keyPath);
    for (const Row& row : kRows) {
        if (row.number) {
            m_Settings.*row.number = ConfigGetDWORD(path, row.name, 0);
        } else {
            m_Settings.*row.text = ConfigGetString(path, row.name, "");
        }
    }
    // The Type value is not read back here: by the time this runs, the object's class is already
    // settled.
    m_Settings.m_Value.LoadFromRegistry(path);
}

// Judges the stored value's kind, not the fetched one's. Text may be compared for equality but not
// for order, so "greater than" with a text value never holds. Kinds from kValueKindCondition
// upwards pass with every known comparison.
bool CRequestCriterion::IsAdmitted() const {
    const DWORD kind = m_Settings.m_Value.DataType;
    switch (m_Settings.m_Comparison) {
        case kCompareEquals:
        case kCompareGreaterThan:
        case kCompareLessThan:
            return kind == CKVDataObject::kInteger || kind == CKVDataObject::kUnsigned ||
                   kind == CKVDataObject::kDouble || kind >= kValueKindCondition ||
                   (kind == CKVDataObject::kText && m_Settings.m_Comparison == kCompareEquals);
        case kCompareContains:
        case kCompareBeginsWith:
        case kCompareEndsWith:
        case kCompareIsEmpty:
            return kind == CKVDataObject::kText || kind >= kValueKindCondition;
        case kCompareIsTrue:
        case kCompareIsFalse:
            return kind == kValueKindYesNo || kind >= kValueKindCondition;
        default:
            return false;  // an unknown comparison never holds
    }
}

// Equality is asked of the stored value, ordering of the fetched one, so "greater than" means that
// the fetched value exceeds the stored one. The text comparisons ignore case.
bool CRequestCriterion::Compare(const CKVDataObject& fetched, bool withTruth) const {
    const CKVDataObject& value = m_Settings.m_Value;
    const bool fetchedHasKind = fetched.DataType != kUnsetKind;
    switch (m_Settings.m_Comparison) {
        case kCompareEquals:
            return value.Equals(fetched);
        case kCompareGreaterThan:
            return fetched.GreaterThan(value);
        case kCompareLessThan:
            return fetched.LessThan(value);
        case kCompareContains:
            // An empty stored text is found at position 0, so "contains" then holds for every
            // fetched text.
            return ToLowerAscii(fetched.strData).find(ToLowerAscii(value.strData)) != std::string::npos;
        case kCompareBeginsWith:
            return StartsWithIgnoringCase(fetched.strData, value.strData);
        case kCompareEndsWith:
            return EndsWithIgnoringCase(fetched.strData, value.strData);
        case kCompareIsEmpty:
            return fetched.strData.empty();
        case kCompareIsTrue:
            return withTruth && fetchedHasKind && fetched.nData != 0;
        case kCompareIsFalse:
            // Without the kind test, a variable that the session never set could pass as false.
            return withTruth && fetchedHasKind && fetched.nData == 0;
        default:
            return false;
    }
}

// The group's name is kept in VariableName. A group that no longer exists has no members, so the
// plain test fails and its negation holds.
bool CRequestCriterion::IsGroupMember(RightsSession& session) const {
    // Fetched before locking the database, since a session call may need a lock that ranks ahead
    // of it.
    const std::string userName = session.GetUserName();
    CGroupMemberDatabase& accounts = session.GetRightsEngine().GetAccountDatabase();
    std::lock_guard lock(accounts);
    auto* group = accounts.FindAs<CGroup>(m_Settings.m_VariableName);
    return group != nullptr && group->IsMember(userName);
}

bool CRequestCriterion::Matches(RightsSession& session) const {
    const DWORD variable = m_Settings.m_DataIndex;
    // Returns before Not is applied, so an unsuitable comparison or unknown variable fails in
    // negated form too. Group and dialer criteria also have to pass this test, although they
    // ignore the comparison afterwards.
    if (!IsAdmitted() || variable > vars::kLast) {
        return false;
    }
    bool holds = false;
    if (variable == vars::kGroupMember) {
        holds = IsGroupMember(session);
    } else if (variable == vars::kDialerOnline) {
        holds = session.GetRightsEngine().IsDialUpEntryOnline(m_Settings.m_VariableName);
    } else {
        CKVDataObject fetched = UnsetValue();
        if (variable == vars::kHeaderField) {
            std::string header;
            session.GetVariable(m_Settings.m_VariableName, header);
            // An absent header and an empty one are treated alike: both leave the fetched value
            // without a kind.
            if (!header.empty()) {
                fetched.SetString(header);
            }
        } else {
            session.GetColumn(static_cast<int>(variable), fetched);
        }
        holds = Compare(fetched, true);
    }
    // A negated "is true" on a variable the session left unset holds, because Compare answered
    // false.
    return m_Settings.m_Not != 0 ? !holds : holds;
}

DWORD CRequestCriterion::GetRequiredSecurityLevel(RightsSession& session) const {
    if (m_Settings.m_DataIndex != vars::kSecurityLevel) {
        // A logon cannot change these properties, so the answer is all or nothing: no level
        // needed, or refusal.
        return Matches(session) ? kSecurityNone : kSecurityRefused;
    }
    // Asking Matches would only judge the present level; this way a session that is too low learns
    // how far to go.
    return IsAdmitted() ? RequiredLevelByLevel(session) : kSecurityRefused;
}

// The level that a criterion on the level itself demands. The levels demanded are held to 0 to 3,
// as the Value's number comes from outside.
DWORD CRequestCriterion::RequiredLevelByLevel(RightsSession& session) const {
    // Widened to 64 bits so that adding 1 to the largest 32-bit number below does not wrap.
    const std::int64_t wanted = m_Settings.m_Value.nData;
    const bool negated = m_Settings.m_Not != 0;
    switch (m_Settings.m_Comparison) {
        case kCompareEquals:
            // Answers the lowest level that fits: "equals 2" needs 2, "not 0" needs 1, and any
            // other "not" is already met at 0.
            return static_cast<DWORD>(negated ? (wanted == 0 ? 1 : 0) : ClampLevel(wanted));
        case kCompareGreaterThan: {
            if (!negated) {
                // "Greater than 1" needs 2. "Greater than 2" gives 3, which is a refusal.
                return static_cast<DWORD>(ClampLevel(wanted + 1));
            }
            CKVDataObject level = UnsetValue();
            session.GetColumn(vars::kSecurityLevel, level);
            // "Not greater than" sets an upper bound, and logging on only raises the level. The
            // present level therefore decides: with a bound of 1, a session at 2 is refused and
            // one at 1 needs nothing more.
            return level.nData > wanted ? kSecurityRefused : kSecurityNone;
        }
        case kCompareLessThan:
            // "Not below c" asks for at least c.
            return negated ? static_cast<DWORD>(ClampLevel(wanted)) : kSecurityNone;
        default:
            // Text and truth comparisons can get past IsAdmitted with the higher value kinds, but
            // they name no level to reach.
            return kSecurityRefused;
    }
}

std::string CRequestCriterion::NotPrefix() const {
    return m_Settings.m_Not != 0 ? LoadResourceString(texts::kNotText) : std::string();
}

std::string CRequestCriterion::DescribeAs(CriterionTextType type, const std::string& prefix,
                                          const std::string& name) const {
    const CKVDataObject& value = m_Settings.m_Value;
    const bool negated = m_Settings.m_Not != 0;
    // These texts have a negated version of their own, so the prefix is left out, as are the
    // comparison and the value.
    if (type == T::Group || type == T::Dialer) {
        const UINT id = type == T::Group
                            ? (negated ? texts::kNotMemberOfGroupText : texts::kMemberOfGroupText)
                            : (negated ? texts::kDialerNotOnlineText : texts::kDialerOnlineText);
        return FillPercentFields(LoadResourceString(id), {m_Settings.m_VariableName});
    }
    const std::string& comparison = theResourceStringTables.GetOperatorName(m_Settings.m_Comparison);
    std::string text;
    // The prefix brings its own trailing space, hence no gap between the first two fields. The
    // number casts give the variadic call exactly the types that %i and %u read.
    switch (type) {
        case T::Integer:
            FormatString(text, "%s%s %s %i", prefix.c_str(), name.c_str(), comparison.c_str(),
                         static_cast<int>(value.nData));
            break;
        case T::Unsigned:
            FormatString(text, "%s%s %s %u", prefix.c_str(), name.c_str(), comparison.c_str(),
                         static_cast<unsigned>(value.dwData));
            break;
        case T::Double:
            FormatString(text, "%s%s %s %g", prefix.c_str(), name.c_str(), comparison.c_str(), value.dData);
            break;
        case T::YesNo:
            // No value is printed, because the operator's name already says which truth value is
            // wanted.
            FormatString(text, "%s%s %s", prefix.c_str(), name.c_str(), comparison.c_str());
            break;
        default:
            FormatString(text, "%s%s %s \"%s\"", prefix.c_str(), name.c_str(), comparison.c_str(),
                         value.strData.c_str());
            break;
    }
    return text;
}

// Built afresh from the settings and the string tables at each call, so it follows edits; saving
// copies the result into the stored description.
std::string CRequestCriterion::GetDescription() const {
    const DWORD variable = m_Settings.m_DataIndex;
    const std::string& name = theResourceStringTables.GetVariableName(variable);
    if (variable == vars::kHeaderField) {
        std::string text;
        // The header's own name goes between the variable's name and the operator. The temporary
        // strings live until the call ends, so their c_str pointers stay valid throughout it.
        FormatString(text, "%s%s %s %s \"%s\"", NotPrefix().c_str(), name.c_str(),
                     m_Settings.m_VariableName.c_str(),
                     theResourceStringTables.GetOperatorName(m_Settings.m_Comparison).c_str(),
                     m_Settings.m_Value.strData.c_str());
        return text;
    }
    // An unknown number has no name; its text takes the form of a text variable.
    const CriterionTextType type = variable < kVariableTypes.size() ? kVariableTypes[variable] : T::Text;
    return DescribeAs(type, NotPrefix(), name);
}

}  // namespace kelvane
