// Log files and their folders: modes whatever the umask, and no way through a link or into a pipe.

#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_registry.h"

namespace kelvane {
namespace {

// Uses lstat, so a link reports on itself and not on its target. The mask keeps the set-ID and
// sticky bits too, so a stray one fails the comparison.
mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string.
std::string ContentOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
  public:
    // umask() returns the old mask as it sets the new one, and it acts on the whole process, not
    // just this thread.
    explicit ScopedUmask(mode_t mask) : m_Old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_Old); }

  private:
    mode_t m_Old;
};

TEST(AppendFile, LogsAndTheirFoldersGetTheirModesWhateverTheUmask) {
    // Mask 077 would reduce 0750 to 0700 and 0640 to 0600, while mask 0 would let through any
    // extra bits asked for at creation.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        test::TempFolder folder;
        // Made after the temporary folder, so that folder is created under the normal mask, and
        // the mask is back before the folder goes.
        ScopedUmask umask(mask);
        const std::string logs = folder.Path() + "/logs/deeper";
        ASSERT_TRUE(CreateLogFolder(logs));
        EXPECT_EQ(ModeOf(folder.Path() + "/logs"), 0750u);
        EXPECT_EQ(ModeOf(logs), 0750u);
        const auto file = AppendFile::Open(logs + "/service.log");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ModeOf(logs + "/service.log"), 0640u);
    }
}

TEST(AppendFile, AnExistingLogKeepsItsModeAndGrows) {
    test::TempFolder folder;
    const std::string path = folder.File("kept.log");
    std::ofstream(path) << "first\n";
    ::chmod(path.c_str(), 0600);
    // The returned object dies at the end of the statement, so the file is closed before it is
    // read back.
    ASSERT_TRUE(AppendFile::Open(path)->Write("second\n"));
    EXPECT_EQ(ContentOf(path), "first\nsecond\n");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_TRUE(CreateLogFolder(folder.Path())) << "an existing folder will do";
    EXPECT_FALSE(CreateLogFolder(path)) << "a file is no folder";
}

TEST(AppendFile, ALinkOrAPipeAtTheNameGetsNoLog) {
    test::TempFolder folder;
    const std::string target = folder.File("target");
    std::ofstream(target) << "untouched";
    const std::string link = folder.File("link.log");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(AppendFile::Open(link), nullptr);
    EXPECT_EQ(ContentOf(target), "untouched");

    // This link's target does not exist. An ordinary creating open would follow the link and make
    // the file there, so a null result alone is not enough and the target's absence is checked
    // too.
    const std::string dangling = folder.File("dangling.log");
    ASSERT_EQ(::symlink(folder.File("made-through-link").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(AppendFile::Open(dangling), nullptr);
    EXPECT_NE(::access(folder.File("made-through-link").c_str(), F_OK), 0) << "no file made through the link";

    // A pipe without a reader would block the opener for ever.
    const std::string pipe = folder.File("pipe.log");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(AppendFile::Open(pipe), nullptr);
}

}  // namespace
}  // namespace kelvane
