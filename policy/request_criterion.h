#pragma once
// CRequestCriterion: one condition on a numbered variable of a session ("HTTP URL contains games",
// "User: Authentication level greater than 0", "user is member of group Staff").
//
// Variables: 18 is the request header that VariableName names (the session's GetVariable); 32 holds
// when the user is a member of the group VariableName; 33 when the dial-up entry VariableName is on
// line; every other number up to 35 is the session's GetColumn. Comparisons: 0 equals, 1 greater
// than, 2 less than, 3 contains, 4 begins with, 5 ends with, 6 is empty, 7 is TRUE, 8 is FALSE.
//
// A criterion first admits its comparison by the kind (DataType) of its Value: 0 to 2 with numbers
// (kinds 0, 1, 3), equals also with text, 3 to 6 with text, 7 and 8 with kind 4 (yes/no), and every
// comparison with kinds 5 and up (group and dial-up conditions). A criterion that is not admitted,
// or whose comparison or variable number is unknown, never holds, with or without Not. The value
// fetched starts as an empty text of no kind, so a variable the session leaves unset (a missing
// header) holds only for contains, begins with, ends with and is empty.
//
// Registry form below a key path: "Type" (the class name), the base's "Name" and "Description",
// "Comparison" and "DataIndex" (REG_DWORD), "VariableName" (REG_SZ), "Not" (REG_DWORD), then the
// Value's own values in the same key. Archive form: the base's, Comparison, DataIndex (32 bits
// each), VariableName, Not (32 bits), then the Value's archive form. Both forms store the criterion's
// text (GetDescription) as its Description.
//
// Threads: a criterion has no lock; the filter's list lock guards it. Matches and
// GetRequiredSecurityLevel throw what the session's GetColumn throws: the filter that walks decides
// what a failure means.

#include <string>

#include "foundation/kv_data_object.h"
#include "platform/win_types.h"
#include "policy/filter_component.h"

namespace kelvane {

class RightsSession;

namespace request_variables {
inline constexpr DWORD kSecurityLevel = 5;
inline constexpr DWORD kHeaderField = 18;
inline constexpr DWORD kGroupMember = 32;
inline constexpr DWORD kDialerOnline = 33;
inline constexpr DWORD kServerAddress = 34;
inline constexpr DWORD kLast = 35;
}  // namespace request_variables

enum RequestComparison : DWORD {
    kCompareEquals = 0,
    kCompareGreaterThan = 1,
    kCompareLessThan = 2,
    kCompareContains = 3,
    kCompareBeginsWith = 4,
    kCompareEndsWith = 5,
    kCompareIsEmpty = 6,
    kCompareIsTrue = 7,
    kCompareIsFalse = 8,
};

// The kinds of a criterion's Value beyond the typed value's own (0 to 3).
inline constexpr DWORD kValueKindYesNo = 4;
inline constexpr DWORD kValueKindCondition = 5;  // and up: group and dial-up conditions

// The type of a variable or cache field, which chooses the form of a criterion's text.
enum class CriterionTextType { Text, Unsigned, Integer, Double, YesNo, Group, Dialer };

struct RequestCriterionSettings {
    DWORD m_Comparison = 0;
    DWORD m_DataIndex = 0;
    std::string m_VariableName;
    DWORD m_Not = 0;
    CKVDataObject m_Value;
};

class CRequestCriterion : public CFilterComponent {
    KELVANE_DECLARE_DYNCREATE(CRequestCriterion)

  public:
    CRequestCriterion() = default;
    explicit CRequestCriterion(RequestCriterionSettings settings) : m_Settings(std::move(settings)) {}

    // Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;
    std::string GetDescription() const override;
    void SaveToRegistry(const std::string& keyPath) override;
    void LoadFromRegistry(const std::string& keyPath) override;

    virtual bool Matches(RightsSession& session) const;
    // The level, 0 to 3, that the session must reach for the criterion to hold; 3 refuses.
    virtual DWORD GetRequiredSecurityLevel(RightsSession& session) const;

    RequestCriterionSettings m_Settings;

  protected:
    // Whether the comparison is known and admitted by the Value's kind.
    bool IsAdmitted() const;
    // Whether `fetched` stands to the Value as the comparison asks (before Not); `withTruth`
    // allows "is TRUE" and "is FALSE".
    bool Compare(const CKVDataObject& fetched, bool withTruth) const;
    // The "Not " of the texts, or "".
    std::string NotPrefix() const;
    // The criterion's text for a variable or field of `type` named `name`.
    std::string DescribeAs(CriterionTextType type, const std::string& prefix, const std::string& name) const;
    // An empty text of no kind, which equals and orders with nothing.
    static CKVDataObject UnsetValue();

  private:
    bool IsGroupMember(RightsSession& session) const;
    DWORD RequiredLevelByLevel(RightsSession& session) const;
};

}  // namespace kelvane
