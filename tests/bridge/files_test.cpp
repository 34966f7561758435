// The bridge's file utilities on existing and missing paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>

#include "filedialog.h"
#include "qrn/qrn32.h"
#include "tempfolder.h"
#include "vx/errortext.h"
#include "vx/unique.h"

namespace {

using FileUtilities = test::TempFolder;

TEST(FileSplit, PartsOfPathsWithAndWithoutFolderAndExtension) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
        const char* extension;
    };
    for (const Case& c : {Case{"/data/clips/run.1.avi", "/data/clips/", "run.1", ".avi"},
                          Case{"clip", "", "clip", ""}, Case{"dir.d/clip", "dir.d/", "clip", ""},
                          Case{"/x/.hidden", "/x/", "", ".hidden"}, Case{"/", "/", "", ""}}) {
        char directory[256] = "?", name[256] = "?", extension[256] = "?";
        QRN32_FileSplit(c.path, directory, name, extension);
        EXPECT_STREQ(directory, c.directory) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(extension, c.extension) << c.path;
    }
    char name[256];
    QRN32_FileSplit("/a/b.c", nullptr, name, nullptr);  // parts not asked for are skipped
    EXPECT_STREQ(name, "b");
}

// The file information of the helper's dialogs parts a selected path as
// QRN32_FileSplit does: the same folder (with its closing '/') and name.
TEST(FileSplit, TheDialogsFileInformationPartsPathsAlike) {
    for (const char* path : {"/run.avi", "/data/clips/run.1.avi", "/data/set", "/x/.hidden"}) {
        SCOPED_TRACE(path);
        qrn::FileInfoRecord info{};
        qrn::helper::describeFile(info, path);
        char directory[256] = "?", name[256] = "?";
        QRN32_FileSplit(path, directory, name, nullptr);
        EXPECT_STREQ(info.path, path);
        EXPECT_STREQ(info.directory, directory);
        EXPECT_STREQ(info.name, name);
    }
}

// Names that are not regular files are refused at once: a FIFO (read by
// nobody, or by someone) is neither waited on nor written into, nor is a
// device. Should the call block after all, opening the FIFO's other end
// lets it go, so the test ends either way.
TEST_F(FileUtilities, CreateRefusesWhatIsNoRegularFileAtOnce) {
    constexpr auto kGenerous = std::chrono::seconds(10);
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << vx::errorText(errno);
    struct Case {
        const char* what;
        std::string path;
        bool reader;  // the FIFO is open for reading meanwhile
    };
    const Case cases[] = {
        {"a FIFO nobody reads", fifo, false},
        {"a FIFO being read", fifo, true},
        {"a device", "/dev/null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vx::UniqueFd reader(c.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1);
        ASSERT_EQ(bool(reader), c.reader) << vx::errorText(errno);
        std::future<int32_t> created =
            std::async(std::launch::async, [&] { return QRN32_FileCreate(c.path.c_str()); });
        if (created.wait_for(kGenerous) != std::future_status::ready) {
            ADD_FAILURE() << "QRN32_FileCreate blocked";
            const vx::UniqueFd release(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
            created.wait();
        }
        EXPECT_EQ(created.get(), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FileUtilities, ExpandCreateTestMoveAndDelete) {
    char out[260];
    const std::string file = path("f.txt");
    EXPECT_EQ(QRN32_FileExists(file.c_str()), 0);
    ASSERT_EQ(QRN32_FileCreate(file.c_str()), 1);
    EXPECT_EQ(QRN32_FileExists(file.c_str()), 1);
    { std::ofstream(file) << "content"; }
    ASSERT_EQ(QRN32_FileCreate(file.c_str()), 1);  // truncates
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // Expanded: links, "." and ".." resolved where the path exists; a name
    // not made yet gets its full path too; 260 characters or more fail.
    const std::string twisted = m_dir + "/./sub/../f.txt";
    ASSERT_EQ(QRN32_FileExpand(out, twisted.c_str()), out);
    EXPECT_EQ(std::string(out), std::filesystem::canonical(file).string());
    EXPECT_EQ(QRN32_FileExpand(out, (m_dir + "/new.txt").c_str()), out);
    EXPECT_EQ(std::string(out), std::filesystem::canonical(m_dir).string() + "/new.txt");
    EXPECT_EQ(QRN32_FileExpand(out, (m_dir + "/" + std::string(260, 'n')).c_str()), nullptr);
    EXPECT_EQ(QRN32_FileExpand(out, ""), nullptr);

    const std::string folder = path("d");
    EXPECT_EQ(QRN32_DirExists(folder.c_str()), 0);
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_NE(QRN32_DirCreate(folder.c_str()), 0);
    EXPECT_EQ(QRN32_DirCreate(folder.c_str()), 0);  // there already
    EXPECT_NE(QRN32_DirExists(folder.c_str()), 0);
    EXPECT_EQ(QRN32_DirExists(file.c_str()), 0);
    EXPECT_EQ(QRN32_FileExists(folder.c_str()), 0);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);

    // Moving never replaces a file; a missing one neither moves nor goes.
    const std::string moved = folder + "/g.txt";
    EXPECT_NE(QRN32_FileRename(file.c_str(), moved.c_str()), 0);
    EXPECT_EQ(QRN32_FileExists(file.c_str()), 0);
    ASSERT_EQ(QRN32_FileCreate(file.c_str()), 1);
    EXPECT_EQ(QRN32_FileRename(file.c_str(), moved.c_str()), 0);
    EXPECT_EQ(QRN32_FileRename(path("missing").c_str(), path("other").c_str()), 0);
    // Onto another file system (shared memory's), when this machine has one.
    const std::string elsewhere = "/dev/shm/qrn-move-" + std::to_string(getpid());
    struct stat here {
    }, there{};
    if (::stat(m_dir.c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 &&
        here.st_dev != there.st_dev) {
        { std::ofstream(moved) << "moved"; }
        EXPECT_NE(QRN32_FileRename(moved.c_str(), elsewhere.c_str()), 0);
        EXPECT_EQ(QRN32_FileExists(moved.c_str()), 0);
        std::ifstream in(elsewhere);
        std::string text;
        in >> text;
        EXPECT_EQ(text, "moved");
        EXPECT_NE(QRN32_FileRename(elsewhere.c_str(), moved.c_str()), 0);
    }
    EXPECT_NE(QRN32_FileDelete(moved.c_str()), 0);
    EXPECT_EQ(QRN32_FileDelete(moved.c_str()), 0);
}

}  // namespace
