// The file dialog service's requests and results, without a dialog: the
// filter lists, the results written back into the shared block, the texts
// of dialog errors.
#include "filedialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>

namespace {

using namespace qrn::helper;
using qrn::SharedDialogBlock;

std::unique_ptr<SharedDialogBlock> emptyBlock() {
    auto b = std::make_unique<SharedDialogBlock>();
    std::memset(b.get(), 0, sizeof *b);
    return b;
}

TEST(FileDialogFilters, TheBuiltInListAndTheHostsOwn) {
    auto b = emptyBlock();
    std::memcpy(b->filter, "VXAVI", 6);
    const auto media = requestFilters(*b);
    EXPECT_EQ(mediaFilterText().size(), 1444u);
    ASSERT_EQ(media.size(), 25u);
    EXPECT_EQ(media[0].name, "All supported media files");  // filter index 1
    EXPECT_EQ(media[0].patterns.size(), 51u);
    EXPECT_EQ(media[0].patterns.front(), "*.avi");
    EXPECT_EQ(media[1].name, "All files (*.*)");
    EXPECT_EQ(media[5].name, "MPEG Video (Moonlight indexed) (*.mlmix)");
    EXPECT_EQ(media.back().name, "Zsoft Paintbrush (*.pcx)");
    EXPECT_EQ(media.back().patterns, std::vector<std::string>{"*.pcx"});

    // Another letter case is the host's own text: one filter of that name.
    std::memcpy(b->filter, "vxavi", 6);
    const auto own = requestFilters(*b);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].name, "vxavi");
    EXPECT_TRUE(own[0].patterns.empty());

    // Pairs up to the extra NUL; a list without its closing NULs stops at
    // the area's end.
    const char list[] = "Videos\0*.avi;*.mp4\0All\0*.*\0\0";
    std::memset(b->filter, 0, sizeof b->filter);
    std::memcpy(b->filter, list, sizeof list);
    const auto two = requestFilters(*b);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].patterns, (std::vector<std::string>{"*.avi", "*.mp4"}));
    std::memset(b->filter, 'x', sizeof b->filter);
    const auto unterminated = requestFilters(*b);
    ASSERT_EQ(unterminated.size(), 1u);
    EXPECT_EQ(unterminated[0].name.size(), sizeof b->filter);
}

// A confirmed dialog's results in the block: one file, several, a buffer too
// small; the flags the request added are reported.
TEST(FileDialogResults, WrittenBackAsTheSystemsDialogLeavesThem) {
    auto b = emptyBlock();
    b->maxFile = qrn::kFileArea;
    b->maxFileTitle = qrn::kPathArea;
    EXPECT_EQ(writeBack(*b, {{"/data/run 1.avi"}, 3, {}}, kExplorer), kNoDialogError);
    EXPECT_STREQ(b->file, "/data/run 1.avi");
    EXPECT_EQ(b->fileOffset, 6);
    EXPECT_EQ(b->fileExtension, 12);
    EXPECT_STREQ(b->fileTitle, "run 1.avi");
    EXPECT_EQ(b->filterIndex, 3);
    EXPECT_EQ(uint32_t(b->flags), kExplorer);
    EXPECT_STREQ(b->info.path, "/data/run 1.avi");
    EXPECT_STREQ(b->info.directory, "/data/");
    EXPECT_STREQ(b->info.name, "run 1");

    // Several files: the folder, the names, two NULs; the folder is the path
    // of the file information, its parent and last part the rest.
    auto m = emptyBlock();
    m->maxFile = qrn::kFileArea;
    m->flags = int32_t(kAllowMultiSelect);
    EXPECT_EQ(
        writeBack(*m, {{"/data/set/a.avi", "/data/set/bb.avi"}, 1, {}}, kExplorer | kInfoPageFlags),
        kNoDialogError);
    const char expected[] = "/data/set\0a.avi\0bb.avi\0";
    EXPECT_EQ(std::memcmp(m->file, expected, sizeof expected), 0);
    EXPECT_EQ(m->fileOffset, 10);
    EXPECT_EQ(uint32_t(m->flags), kAllowMultiSelect | kExplorer | kInfoPageFlags);
    EXPECT_STREQ(m->info.path, "/data/set");
    EXPECT_STREQ(m->info.directory, "/data/");
    EXPECT_STREQ(m->info.name, "set");

    // A host buffer too small: the error, the size needed in the first two
    // bytes, nothing else written.
    auto s = emptyBlock();
    s->maxFile = 8;
    EXPECT_EQ(writeBack(*s, {{"/data/long-name.avi"}, 2, {}}, kExplorer), kBufferTooSmall);
    uint16_t needed = 0;
    std::memcpy(&needed, s->file, sizeof needed);
    EXPECT_EQ(needed, 20);
    EXPECT_EQ(s->filterIndex, 0);
    EXPECT_EQ(s->flags, 0);
    EXPECT_EQ(s->info.path[0], 0);
}

// The host's custom filter: its name and kept pattern as the list's filter
// 0; after a confirmed dialog the pattern in use is its second text, when
// the host's buffer holds both texts.
TEST(FileDialogResults, ThePatternInUseIsKeptInTheCustomFilter) {
    const std::string name("Mine\0", 5);
    struct Case {
        const char* what;
        std::string given;  // the custom filter area as the request left it
        int32_t maxCustomFilter;
        std::string pattern;  // of the filter in use
        std::string kept;     // the area's texts afterwards, with their NULs
    } cases[] = {
        {"a pattern kept before", name + std::string("*.old\0", 6), 64, "*.avi;*.mp4",
         name + std::string("*.avi;*.mp4\0", 12)},
        {"an empty pattern", name + '\0', 64, "*.txt", name + std::string("*.txt\0", 6)},
        {"just room for both", name, 11, "*.txt", name + std::string("*.txt\0", 6)},
        {"no room for both", name + std::string("*.ol\0", 5), 10, "*.txt",
         name + std::string("*.ol\0", 5)},
        {"no custom filter", "", 64, "*.txt", ""},
        {"no filter in use", name + std::string("*.old\0", 6), 64, "",
         name + std::string("*.old\0", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = emptyBlock();
        b->maxFile = qrn::kFileArea;
        b->maxCustomFilter = c.maxCustomFilter;
        std::memcpy(b->customFilter, c.given.data(), c.given.size());
        DialogChoice choice{{"/data/run.avi"}, 0, c.pattern};
        EXPECT_EQ(writeBack(*b, choice, kExplorer), kNoDialogError);
        EXPECT_EQ(b->filterIndex, 0);
        EXPECT_EQ(std::string(b->customFilter, c.kept.size() + 1), c.kept + '\0');
    }
    // Read back as the list's filter 0, by its patterns.
    auto b = emptyBlock();
    std::memcpy(b->customFilter, "Mine\0*.avi;*.mp4\0", 18);
    const auto custom = customFilterOf(*b);
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->name, "Mine");
    EXPECT_EQ(patternText(*custom), "*.avi;*.mp4");
    std::memcpy(b->customFilter, "Mine\0\0", 7);
    EXPECT_FALSE(customFilterOf(*b));
}

// What a request asks for, read from the block alone: the filter shown
// first (by the host's index, counted from the custom filter when it keeps
// one, else from 1), the title, the flags the dialog adds.
TEST(FileDialogRequests, TheFilterShownFirstAndTheTitle) {
    const std::string list("Videos\0*.avi\0All\0*.*\0\0", 22);
    const std::string custom("Mine\0*.mov\0", 11);
    struct Case {
        const char* what;
        std::string customFilter;
        int32_t filterIndex;
        size_t firstIndex;
        size_t shown;  // into the request's filters
    } cases[] = {
        {"the host's second", "", 2, 1, 1},
        {"an index past the list", "", 3, 1, 0},
        {"index 0 without a custom filter", "", 0, 1, 0},
        {"a negative index", "", -4, 1, 0},
        {"the custom filter", custom, 0, 0, 0},
        {"the host's first after the custom filter", custom, 1, 0, 1},
        {"past the list with a custom filter", custom, 7, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = emptyBlock();
        std::memcpy(b->filter, list.data(), list.size());
        std::memcpy(b->customFilter, c.customFilter.data(), c.customFilter.size());
        b->filterIndex = c.filterIndex;
        const DialogRequest r = readRequest(*b);
        ASSERT_EQ(r.filters.size(), c.customFilter.empty() ? 2u : 3u);
        EXPECT_EQ(r.firstIndex, c.firstIndex);
        EXPECT_EQ(r.shownFilter, c.shown);
        EXPECT_EQ(r.filters[0].name, c.customFilter.empty() ? "Videos" : "Mine");
    }

    auto b = emptyBlock();
    EXPECT_EQ(readRequest(*b).title, "Open");
    EXPECT_EQ(readRequest(*b).addedFlags, kExplorer);
    b->saveDialog = 1;
    b->infoFlag = 1;
    b->flags = int32_t(kAllowMultiSelect);
    std::memcpy(b->defaultExt, "avi", 4);
    const DialogRequest save = readRequest(*b);
    EXPECT_EQ(save.title, "Save As");
    EXPECT_EQ(save.addedFlags, kExplorer | kInfoPageFlags);
    EXPECT_EQ(save.flags, kAllowMultiSelect | kExplorer | kInfoPageFlags);
    EXPECT_TRUE(save.filters.empty());
    EXPECT_EQ(save.defaultExt, "avi");
    std::memset(b->title, 'T', sizeof b->title);  // no NUL: the whole area
    EXPECT_EQ(readRequest(*b).title, std::string(sizeof b->title, 'T'));
}

// A saved name without an extension takes the default one; a dot in a
// folder's name is no extension.
TEST(FileDialogRequests, TheDefaultExtension) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/out/take", "avi", "/out/take.avi"},
        {"/out/take.mov", "avi", "/out/take.mov"},
        {"/out.d/take", "avi", "/out.d/take.avi"},
        {"take", "avi", "take.avi"},
        {"/out/take", "", "/out/take"},
    };
    for (const auto& [path, extension, expected] : cases)
        EXPECT_EQ(withDefaultExtension(path, extension), expected) << path;
}

TEST(FileDialogErrors, TextsOfTheTable) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, ""},
        {1, "Invalid structure size passed to CD"},
        {2, "Failure initializing CD.  Possibly\n\r do to insufficient memory."},
        {11, "No hook function passed to CD but ENABLEHOOK\n\r was passed as a flag"},
        {0x1003,
         "PD_RETURNDEFAULT flag was set but either the \n\rhDevMode or hDevNames field was "
         "nonzero"},
        {0x3002, "Invalide filename passed to FileOpen or FileSave"},
        {0x3003, "Buffer passed to CD too small to accomodate string"},
        {0xFFFF, "Creation of CD failed on call to DialogBox()"},
        {12, "Unknown error."},
        {0x4000, "Unknown error."},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(dialogErrorText(code), text) << code;
}

}  // namespace
