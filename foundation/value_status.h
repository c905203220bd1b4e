#pragma once
// The status that date and currency values carry, with the numbers their archive form stores.

#include "platform/win_types.h"

namespace kelvane {

enum class ValueStatus : LONG {
    Valid = 0,
    Invalid = 1,  // the result of an impossible conversion or an overflow
    Null = 2,     // no value at all
};

}  // namespace kelvane
