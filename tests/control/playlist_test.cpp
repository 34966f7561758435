// Playlist files as a video list reads them: the entries, their files and
// their attributes, from markup that real files carry, and nothing from bad input.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../tempfolder.h"
#include "playlistfile.h"

namespace {

using vx::control::clockToSecondsText;
using vx::control::PlaylistFile;
using Playlists = test::TempFolder;

// Each case is a clock text, the decimal separator to write, and the seconds text expected. For
// example, 01:02:03.5 gives 1·3600 + 2·60 + 3 = 3723, and its fraction is written as two digits
// after a comma. 12.345 keeps only 34 hundredths. Empty text, four fields, a sign, letters and a
// number too long give no result.
TEST(PlaylistClock, ClockTextsBecomeSecondsTexts) {
    struct Case {
        const char* clock;
        char separator;
        const char* seconds;  // nullptr: no clock
    };
    for (const Case& c :
         {Case{"00:00:02.00", '.', "2.00"}, Case{"0:04", '.', "4"},
          Case{"01:02:03.5", ',', "3723,50"}, Case{"1:00:00", '.', "3600"},
          Case{" 7.25 ", ',', "7,25"}, Case{"12.345", '.', "12.34"}, Case{"", '.', nullptr},
          Case{"1:2:3:4", '.', nullptr}, Case{"-3", '.', nullptr}, Case{"ab:cd", '.', nullptr},
          Case{"99999999999999", '.', nullptr}}) {
        // The separator goes in as a one-character string, so "," and "." select the output form.
        const auto got = clockToSecondsText(c.clock, std::string(1, c.separator));
        // A null expected text marks a clock that must give no result; the streamed value is only
        // the failure message.
        if (c.seconds)
            EXPECT_EQ(got.value_or("(none)"), c.seconds) << c.clock;
        else
            EXPECT_FALSE(got) << c.clock << " gave " << *got;
    }
}

// beside.avi exists in the list's folder, so the drive path entry and the fallback entry have a
// file to land on.
TEST_F(Playlists, AsxInAnyLetterCaseAndNotWellFormed) {
    { std::ofstream(path("beside.avi")) << "x"; }
    // The text mixes letter cases, quoted and unquoted values, spaces around "=", single quotes, a
    // comment holding an entry, an ENTRYREF, several REFs in one entry, entities and a last entry
    // left unclosed.
    const std::string asx =
        "<ASX version=\"3.0\">\n<!-- <ENTRY><REF HREF=\"commented.avi\"/></ENTRY> -->\n"
        "<Title>Runs</Title>\n"
        "<Entry><Ref HREF = \"clips\\run 1.avi\" /><STARTTIME VALUE=\"00:00:02.00\">\n"
        "<duration value='0:04'><Param Name=\"VEXA_FramesPerSecond\" Value=\"25\">\n"
        "<PARAM NAME=VEXA_VideoMode VALUE=2></entry>\n"
        "<ENTRY><REF href=\"/abs/two.avi\"><REF href=\"missing-too.avi\"></ENTRY>\n"
        "<entry><ref href=\"file:///data/a%20b.avi\"></entry>\n"
        "<entry><ref href=\"C:\\Videos\\beside.avi\"></entry>\n"
        "<ENTRYREF HREF=\"other.asx\"/>\n"
        "<entry><ref href=\"gone.avi\"/><ref href=\"&#98;eside&#x2E;avi\"/><ref href=\"x.avi\"/>"
        "</entry>\n"
        "<ENTRY><REF HREF=\"http://host/x.asf\"><PARAM NAME=\"Odd &amp; Name\" "
        "VALUE=\"&lt;v&gt; &amp;lt; &#233; &#0; &#xD800; &bogus; &\">\n";
    // The arguments are the text, the folder relative references resolve against, and the
    // extension that picks the format.
    const auto list = PlaylistFile::parse(asx, m_dir, ".asx");
    ASSERT_TRUE(list);
    // Six entries: the commented one and the ENTRYREF give none.
    ASSERT_EQ(list->count(), 6u);
    const auto& first = list->Item(0);
    // Backslashes become slashes, and the relative reference is joined to the list's folder.
    EXPECT_EQ(first.sourceURL, m_dir + "/clips/run 1.avi");
    // Clock values are stored as seconds texts, and names are matched in any letter case.
    EXPECT_EQ(first.getItemInfo("starttime"), "2.00");
    EXPECT_EQ(first.getItemInfo("Duration"), "4");
    EXPECT_EQ(first.getItemInfo("vexa_framespersecond"), "25");
    EXPECT_EQ(first.getItemInfo("VEXA_VideoMode"), "2");
    // A parameter the entry lacks reads as an empty text.
    EXPECT_EQ(first.getItemInfo("VEXA_Preload"), "");
    EXPECT_EQ(list->Item(1).sourceURL, "/abs/two.avi");  // no REF's file is there: the first
    // A file URL becomes a plain path, with %20 decoded to a space.
    EXPECT_EQ(list->Item(2).sourceURL, "/data/a b.avi");
    EXPECT_EQ(list->Item(3).sourceURL, m_dir + "/beside.avi");  // no /Videos here: beside the list
    // A later REF stands in for a missing one; character references are decoded.
    EXPECT_EQ(list->Item(4).sourceURL, m_dir + "/beside.avi");
    EXPECT_EQ(list->Item(5).sourceURL, "http://host/x.asf");  // not closed: still an entry
    // Only well-formed references are decoded, each once: &amp;lt; stays &lt;, and &#233; becomes
    // UTF-8. &#0;, a surrogate, an unknown name and a lone & stay as written.
    EXPECT_EQ(list->Item(5).getItemInfo("odd & name"), "<v> &lt; \xC3\xA9 &#0; &#xD800; &bogus; &");
}

// WPL media sources resolve against the folder given, here m_dir/lists.
TEST_F(Playlists, WplM3uAndTheirEncodings) {
    const auto wpl = PlaylistFile::parse(
        "<?wpl version=\"1.0\"?><smil><body><seq><media src=\"a.avi\"/>"
        "<MEDIA SRC=\"../b.mp4\" tid=\"{x}\"/></seq></body></smil>",
        m_dir + "/lists", ".wpl");
    ASSERT_TRUE(wpl);
    ASSERT_EQ(wpl->count(), 2u);
    EXPECT_EQ(wpl->Item(0).sourceURL, m_dir + "/lists/a.avi");
    // "../b.mp4" from m_dir/lists climbs to m_dir/b.mp4.
    EXPECT_EQ(wpl->Item(1).sourceURL, m_dir + "/b.mp4");

    // Latin-1 without a header, UTF-8 with one, CR LF lines, comments.
    const auto latin =
        PlaylistFile::parse("caf\xE9.avi\r\n\r\n# a comment\r\n/x/y.avi\r\n", m_dir, ".m3u");
    ASSERT_TRUE(latin);
    ASSERT_EQ(latin->count(), 2u);
    EXPECT_EQ(latin->Item(0).sourceURL, m_dir + "/caf\xC3\xA9.avi");
    const auto utf8 =
        PlaylistFile::parse("#EXTM3U\n#EXTINF:12,Title\ncaf\xC3\xA9.avi\n", m_dir, ".txt");
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->Item(0).sourceURL, m_dir + "/caf\xC3\xA9.avi");
}

TEST_F(Playlists, BadInputGivesNoListAndLongListsAreBounded) {
    // The binary case gives its length, 12, so its NUL bytes stay in the string.
    for (const std::string& bad :
         {std::string(), std::string("\x00\x01\x02garbage\xFF\xFE\x00", 12),
          std::string("<asx></asx>"), std::string("<asx><entry><ref></entry>"),
          std::string(5000, '<'), std::string("#EXTM3U\n") + std::string("\x01\x02\x03", 3)})
        EXPECT_FALSE(PlaylistFile::parse(bad, m_dir, ".m3u")) << bad.size();
    // Deep nesting is no deeper for a scanner of tags.
    std::string deep = "<asx>";
    // 100 000 unclosed entry tags still yield the single REF that follows them.
    for (int i = 0; i < 100000; ++i) deep += "<entry>";
    deep += "<ref href=\"last.avi\"></asx>";
    const auto nested = PlaylistFile::parse(deep, m_dir, ".asx");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->count(), 1u);
    // 100 000 entries: the first kMaxEntries are kept.
    std::string many = "#EXTM3U\n";
    // Each line is a distinct relative file, so the count alone shows the cap.
    for (int i = 0; i < 100000; ++i) many += "f" + std::to_string(i) + ".avi\n";
    const auto bounded = PlaylistFile::parse(many, m_dir, ".m3u");
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->count(), PlaylistFile::kMaxEntries);

    // Files: missing, not a file, and a list read from its own folder.
    std::string error;
    // The reason comes back through the optional error pointer.
    EXPECT_FALSE(PlaylistFile::newPlaylist(path("missing.asx"), &error));
    EXPECT_EQ(error, "Cannot open the playlist.");
    // A folder opens but is refused as not a file.
    EXPECT_FALSE(PlaylistFile::newPlaylist(m_dir, &error));
    EXPECT_EQ(error, "The playlist is not a file.");
    { std::ofstream(path("list.m3u8")) << "one.avi\n"; }
    // No error pointer is passed; the relative entry resolves against the list file's own folder.
    const auto file = PlaylistFile::newPlaylist(path("list.m3u8"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Item(0).sourceURL, m_dir + "/one.avi");
}

}  // namespace
