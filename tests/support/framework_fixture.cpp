/*
 * Defines the runtime classes of the test services and a whole-file reader.
 */
#include "tests/support/framework_fixture.h"

#include <fstream>
#include <sstream>

namespace kelvane::test {

KELVANE_IMPLEMENT_DYNCREATE(CTestStreamService, CService, 1)
KELVANE_IMPLEMENT_DYNCREATE(CTestDatagramService, CService, 1)
KELVANE_IMPLEMENT_DYNCREATE(CTestSingleService, CService, 1)

std::string ReadFile(const std::string& path) {
    // Binary mode keeps line ends unchanged; an unopenable file gives "".
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kelvane::test
