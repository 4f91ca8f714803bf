/*
 * Runs CFileSet against real files in a temporary folder, from reading a torrent or status-file
 * list to finished files on disk. A typical path is load, SetSaveLocation, PrepareFileNames and
 * PrepareFiles, then WriteRange with AddCompletedBytes for verified bytes, and CloseFiles before
 * the folder is looked at. A restart is played by a second set that knows just the torrent or the
 * status list and must find what the first one left. Offsets given to the set count from the start
 * of the torrent, those given to a CDiskFile from the start of that file. The fault hook, the
 * engine log and the open-file cache are process-wide, so a test that changes one puts it back.
 */
#include "storage/file_set.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>

#include "core/bencode_map.h"
#include "core/engine_log.h"
#include "core/path_sanitizer.h"
#include "core/paths.h"
#include "platform/file_handle.h"
#include "storage/open_file_cache.h"
#include "tests/storage/fake_storage_owner.h"
#include "tests/storage/test_data.h"
#include "tests/storage/test_settings.h"
#include "tests/storage/torrent_builder.h"
#include "tests/support/temp_dir.h"

using storagetest::CFakeStorageOwner;
using storagetest::CTorrentBuilder;
using storagetest::RandomBytes;
using storagetest::ReadAll;

namespace {

// Every entry below root, as relative paths, links not followed.
std::set<std::string> ListTree(const std::string& root) {
    // Directory order is unspecified; a set makes the comparisons depend on the names alone.
    std::set<std::string> entries;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Both paths are resolved before they are compared, so a root that is itself reached
        // through a link still gives plain relative names.
        entries.insert(fs::relative(it->path(), root).string());
    }
    return entries;
}

// Keeps the order of the files in the set, so a comparison also checks which file got which name.
std::vector<std::string> Names(const CFileSet& set) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < set.GetFileCount(); ++i) names.push_back(set.GetFile(i)->GetName());
    return names;
}

// A torrent that does not parse is reported here as a failure of its own, which leaves the
// returned value to speak for LoadFromMetainfo alone. It is EXPECT because ASSERT cannot be used
// in a function that returns a value.
bool Load(CFileSet& set, const CTorrentBuilder& torrent) {
    CBencodeMap map;
    EXPECT_TRUE(torrent.Parse(map));
    return set.LoadFromMetainfo(map);
}

// A file set of the given sizes, without names or folder, for range tests.
void MakeSizes(CFileSet& set, std::initializer_list<int64_t> sizes) {
    // The counter gives f0, f1 and so on: distinct names, so that no clash comes into a test about
    // ranges.
    int n = 0;
    for (int64_t size : sizes) set.AppendFile("f" + std::to_string(n++), size);
}

// googletest builds a new fixture for each test, so neither folder contents nor recorded messages
// carry over from one test to the next.
class FileSetTest : public ::testing::Test {
protected:
    storagetest::CTestSettings m_settings;
    testsupport::CTempDir m_dir;
    // The sets are locals of the test bodies and are destroyed before this member, so the pointer
    // they get from SetOwner stays valid for as long as they hold it.
    CFakeStorageOwner m_owner;
};

// A file stored under another name than the torrent gives it is told once,
// however often the names are made again.
TEST_F(FileSetTest, AFileRenamedForAClashIsToldOnce) {
    EngineLog().Open();
    // Drops what the log already holds, since the comparison below wants exactly one line.
    EngineLog().Take();
    CTorrentBuilder torrent = CTorrentBuilder().Name("T");
    // Two clashes in one torrent: the file d stands where d/e needs a folder, and x comes twice.
    // The single log line names the first and counts the other as "1 more".
    torrent.AddFile({"d"}, 10).AddFile({"d", "e"}, 10).AddFile({"x"}, 10).AddFile({"x"}, 10);
    CFileSet set;
    set.SetOwner(&m_owner);
    ASSERT_TRUE(Load(set, torrent));
    CBencodeMap map;
    ASSERT_TRUE(torrent.Parse(map));
    // Makes the names a second time from the same torrent; telling the clash again would add a
    // second line to the vector compared next.
    set.ReloadNames(map, 0);
    EXPECT_EQ(EngineLog().Take(),
              std::vector<std::string>{"Files of T: d is stored as d (1) (and 1 more), its name "
                                       "clashing with another file of the torrent."});
    EngineLog().Close();
}

}  // namespace

// A single-file torrent gives its own name to the file. A multi-file torrent joins the path
// components with slashes and keeps its name apart as the base name.
TEST_F(FileSetTest, LoadsSingleAndMultiFileTorrents) {
    CFileSet single;
    ASSERT_TRUE(Load(single, CTorrentBuilder().Name("disc.iso").SingleFile(123456)));
    EXPECT_TRUE(single.IsSingleFile());
    EXPECT_EQ(Names(single), std::vector<std::string>{"disc.iso"});
    EXPECT_EQ(single.GetTotalLength(), 123456);

    CFileSet multi;
    // Utf8Path applies to the file added just before it, so the third file is expected under its
    // UTF-8 path and not as x.
    ASSERT_TRUE(Load(multi, CTorrentBuilder()
                                .Name("album")
                                .AddFile({"empty.txt"}, 0)
                                .AddFile({"cd1", "01.flac"}, 1000)
                                .AddFile({"x"}, 5)
                                .Utf8Path({"Ünïcødé", "日本語.txt"})
                                .AddFile({"a", "b", "c"}, 7)));
    EXPECT_FALSE(multi.IsSingleFile());
    EXPECT_EQ(multi.GetBaseName(), "album");
    EXPECT_EQ(Names(multi), (std::vector<std::string>{"empty.txt", "cd1/01.flac",
                                                      "Ünïcødé/日本語.txt", "a/b/c"}));
    // Starts are running sums of the sizes. The empty file adds nothing, so cd1/01.flac starts at
    // 0, the next file at 1000 and the last at 1000 + 5; its 7 bytes bring the total to 1012.
    EXPECT_EQ(multi.GetFile(2)->GetStart(), 1000);
    EXPECT_EQ(multi.GetFile(3)->GetStart(), 1005);
    EXPECT_EQ(multi.GetTotalLength(), 1012);
    // The save location is the torrent's own folder, so the base name must not be appended to it
    // again.
    multi.SetSaveLocation(m_dir / "album");
    EXPECT_EQ(multi.GetFile(1)->GetPath(), m_dir / "album/cd1/01.flac");
}

// Names from a torrent become paths below the save location, or the torrent
// is refused; nothing is ever made outside it.
TEST_F(FileSetTest, HostileTorrentsAreSanitisedOrRefused) {
    // The expected names show the rules: components that are dots or empty are dropped, separators
    // and control bytes inside a component become "_", and a path with nothing left becomes "_".
    // On a clash the later file gets " (1)" before its extension, except that a file standing
    // where a folder is needed is the one that gives way, even if it came first.
    struct Case {
        const char* what;
        CTorrentBuilder torrent;
        // False when loading must refuse the torrent; names is then not looked at.
        bool loads;
        std::vector<std::string> names;
    } cases[] = {
        {"climbing out",
         CTorrentBuilder().AddFile({"..", "..", "etc", "passwd"}, 10),
         true,
         {"etc/passwd"}},
        {"absolute",
         CTorrentBuilder().AddFile({"/etc", "cron.d", "job"}, 10),
         true,
         {"_etc/cron.d/job"}},
        {"separators inside",
         CTorrentBuilder().AddFile({"a/../../b\\..\\c"}, 10),
         true,
         {"a_.._.._b_.._c"}},
        {"empty components",
         CTorrentBuilder().AddFile({"", "x", ""}, 10).AddFile({""}, 1),
         true,
         {"x", "_"}},
        {"no components",
         CTorrentBuilder().AddFile({}, 10).AddFile({"."}, 3),
         true,
         {"_", "_ (1)"}},
        {"control bytes",
         CTorrentBuilder().AddFile({std::string("a\0b\n", 4)}, 10),
         true,
         {"a_b_"}},
        {"duplicates",
         CTorrentBuilder().AddFile({"a.txt"}, 1).AddFile({"a.txt"}, 2),
         true,
         {"a.txt", "a (1).txt"}},
        {"file where a folder goes",
         CTorrentBuilder().AddFile({"d"}, 1).AddFile({"d", "x"}, 2),
         true,
         {"d (1)", "d/x"}},
        {"single file climbing",
         CTorrentBuilder().Name("../../evil").SingleFile(10),
         true,
         {".._.._evil"}},
        {"single file dot-dot", CTorrentBuilder().Name("..").SingleFile(10), true, {"_"}},
        {"empty name", CTorrentBuilder().Name("").AddFile({"f"}, 10), true, {"f"}},
        {"no name", CTorrentBuilder().NoName().AddFile({"f"}, 10), false, {}},
        {"negative length", CTorrentBuilder().AddFile({"a"}, 10).AddFile({"b"}, -1), false, {}},
        {"negative single length", CTorrentBuilder().SingleFile(-5), false, {}},
        {"lengths overflow",
         CTorrentBuilder().AddFile({"a"}, INT64_MAX).AddFile({"b"}, 1),
         false,
         {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFileSet set;
        set.SetOwner(&m_owner);
        ASSERT_EQ(Load(set, c.torrent), c.loads);
        if (!c.loads) {
            // A refused torrent leaves no half-loaded list behind, even when the bad entry is the
            // second one.
            EXPECT_EQ(set.GetFileCount(), 0);
            continue;
        }
        EXPECT_EQ(Names(set), c.names);
        testsupport::CTempDir root;
        const std::string save = root / "save";
        // For a single file the save location is the path of the file itself, for several files it
        // is their folder. Either way the result lies in root/save.
        set.SetSaveLocation(set.IsSingleFile() ? save + "/" + set.GetBaseName() : save);
        ASSERT_TRUE(CreateDirectoryTree(save));
        set.PrepareFileNames();
        ASSERT_TRUE(set.PrepareFiles());
        for (int32_t i = 0; i < set.GetFileCount(); ++i) {
            CDiskFile* file = set.GetFile(i);
            const std::string data(static_cast<size_t>(file->GetSize()), 'z');
            EXPECT_TRUE(file->Write(data.data(), 0, static_cast<int32_t>(data.size()), false));
        }
        set.CloseFiles();
        // Paths are relative to root, so an entry that does not begin with "save" was made beside
        // the save folder.
        for (const std::string& entry : ListTree(root.Path())) {
            EXPECT_EQ(entry.rfind("save", 0), 0u) << entry;
        }
        // The owner is shared by the cases, so a message raised by an earlier one fails here too.
        EXPECT_TRUE(m_owner.messages.empty());
    }
}

// A folder on a file's way that links out of the save location stops the
// preparation; the files stay closed and nothing is written through it.
TEST_F(FileSetTest, LinkOutOfTheSaveLocationStopsPreparation) {
    testsupport::CTempDir outside;
    const std::string save = m_dir / "save";
    ASSERT_TRUE(CreateDirectoryTree(save));
    // The torrent's folder "sub" already exists as a link to a folder elsewhere, so following it
    // would put sub/x outside the save location.
    ASSERT_EQ(::symlink(outside.Path().c_str(), (save + "/sub").c_str()), 0);
    ASSERT_TRUE(WriteStringToFile(outside / "x", ""));  // would be deleted as an empty plain file
    CFileSet set;
    set.SetOwner(&m_owner);
    ASSERT_TRUE(Load(set, CTorrentBuilder().AddFile({"ok.txt"}, 5).AddFile({"sub", "x"}, 5)));
    set.SetSaveLocation(save);
    set.PrepareFileNames();
    // The refusal covers the whole set: ok.txt comes first and has a plain path of its own, yet it
    // stays closed too.
    EXPECT_FALSE(set.PrepareFiles());
    EXPECT_FALSE(set.AreFilesOpen());
    EXPECT_FALSE(set.GetFile(0)->IsOpen());
    ASSERT_EQ(m_owner.messages.size(), 1u);
    // Compares just the beginning of the text, so whatever follows the file's name may vary.
    EXPECT_EQ(
        m_owner.messages[0].rfind("DANGER!!! Torrent contents malicuios file path : sub/x", 0), 0u);
    // The file x is still there and nothing has joined it, so the link was followed neither to
    // delete nor to create.
    EXPECT_EQ(ListTree(outside.Path()), std::set<std::string>{"x"});
}

TEST_F(FileSetTest, MapsRangesOntoFileSegments) {
    CFileSet set;
    // Files 0 and 3 are empty, so the starts are 0, 0, 100, 150 and 150, and the torrent ends at
    // 350. Offset 120 is 20 bytes into file 2, which has 30 bytes left; the other 70 bytes of a
    // range of 100 come from the start of file 4.
    MakeSizes(set, {0, 100, 50, 0, 200});
    struct Case {
        int64_t offset;
        int64_t length;
        std::vector<std::pair<int, int64_t>> segments;  // (file, offset in file), lengths below
        std::vector<int32_t> lengths;
    } cases[] = {
        {0, 10, {{1, 0}}, {10}},                  // the empty first file is passed over
        {90, 20, {{1, 90}, {2, 0}}, {10, 10}},    // across two files
        {120, 100, {{2, 20}, {4, 0}}, {30, 70}},  // the empty file between is passed over
        {0, 350, {{1, 0}, {2, 0}, {4, 0}}, {100, 50, 200}},
        {300, 100, {{4, 150}}, {50}},  // cut at the end of the torrent
        {350, 10, {}, {}},             // beyond the last file
        {10, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<FileSegment> segments;
        set.MapRange(c.offset, c.length, segments);
        // Has to stop the test on a mismatch, because the loop below uses one index for the found
        // and the expected vectors.
        ASSERT_EQ(segments.size(), c.segments.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].file, set.GetFile(c.segments[i].first));
            EXPECT_EQ(segments[i].offset, c.segments[i].second);
            EXPECT_EQ(segments[i].length, c.lengths[i]);
        }
    }
    // An empty range list: reads succeed untouched, tests hold, no priority.
    char buffer[10];
    EXPECT_TRUE(set.ReadRange(buffer, 350, 10));
    // Wanted and unwanted both hold for a range without segments, as there is no file to
    // contradict either. One is therefore not the negation of the other, and a caller that may
    // pass such a range has to choose the right question.
    EXPECT_TRUE(set.IsRangeFullyWanted(350, 10));
    EXPECT_TRUE(set.IsRangeUnwanted(350, 10));
    EXPECT_EQ(set.GetMaxPriority(350, 10), -1);
}

TEST_F(FileSetTest, RangeTestsLookAtPrioritiesErrorsAndWrittenParts) {
    CFileSet set;
    // File a covers torrent bytes 0 to 100 and file b 100 to 100100. A range of 100 bytes from 50
    // touches both, one from 150 lies in b alone.
    ASSERT_TRUE(Load(set, CTorrentBuilder().AddFile({"a"}, 100).AddFile({"b"}, 100000)));
    set.SetSaveLocation(m_dir / "t");
    set.PrepareFileNames();
    ASSERT_TRUE(set.PrepareFiles());
    CDiskFile* a = set.GetFile(0);
    CDiskFile* b = set.GetFile(1);
    a->SetPriority(CDiskFile::kPriorityHigh);
    b->SetPriority(CDiskFile::kPriorityLow);
    // The highest priority among the touched files counts, so the part that lies in a lifts the
    // whole range above b's low priority.
    EXPECT_EQ(set.GetMaxPriority(50, 100), CDiskFile::kPriorityHigh);
    EXPECT_EQ(set.GetMaxPriority(150, 100), CDiskFile::kPriorityLow);
    EXPECT_TRUE(set.IsRangeFullyWanted(50, 100));
    a->SetPriority(CDiskFile::kPrioritySkip);
    EXPECT_FALSE(set.IsRangeFullyWanted(50, 100));
    // With a skipped and b still wanted, the range from 50 is neither fully wanted nor unwanted.
    // It becomes unwanted when each file it touches is skipped, as for the range from 0 on the
    // next line.
    EXPECT_FALSE(set.IsRangeUnwanted(50, 100));
    EXPECT_TRUE(set.IsRangeUnwanted(0, 100));
    // A written extent beyond the piece's length but short of its end.
    const std::string data = RandomBytes(30000, 1);
    ASSERT_TRUE(b->Write(data.data(), 0, 30000, false));
    // Torrent bytes 100 to 30100 are bytes 0 to 30000 of b, exactly what was just written.
    EXPECT_TRUE(set.IsRangeAllocated(100, 30000));
    // In b this range runs from 20000 to 36384 while 30000 bytes are written. The file is longer
    // than the 16384 bytes asked about, so a test that compared lengths and left out the offset
    // would wrongly succeed.
    EXPECT_FALSE(set.IsRangeAllocated(100 + 20000, 16384));
    EXPECT_TRUE(set.IsRangeAllocated(0, 100));  // the skipped file does not count
    // The growth target of an offset in a skipped file is the offset.
    EXPECT_EQ(set.GetGrowthTarget(10, 16384), 10);
    // A file whose write failed holds an error but is still wanted.
    EXPECT_FALSE(set.AnyFileInError());
    // The hook makes writes fail with EIO and lets other operations through. It is taken off
    // directly after the one write, so that closing the files and the tests that follow meet a
    // working disk.
    platform::SetFileFaultHookForTest(
        [](platform::FileFaultOp op, const std::string&, int64_t, int64_t) {
            return op == platform::FileFaultOp::Write ? EIO : 0;
        });
    EXPECT_FALSE(b->Write(data.data(), 30000, 100, false));
    platform::SetFileFaultHookForTest(nullptr);
    // The system's EIO is turned into the storage's own code, and the error stays on the file
    // after the hook is gone; the range questions below rely on that.
    ASSERT_EQ(b->GetErrorCode(), StorageFault::kHardIo);
    EXPECT_TRUE(set.AnyFileInError());
    // Errors are looked up per range: bytes 150 to 250 lie in b, bytes 0 to 100 in a, which had no
    // failed write.
    EXPECT_TRUE(set.HasErrorInRange(150, 100));
    EXPECT_FALSE(set.HasErrorInRange(0, 100));
    EXPECT_FALSE(set.IsRangeUnwanted(150, 100));
    EXPECT_TRUE(set.IsRangeFullyWanted(150, 100));
    set.CloseFiles();
}

TEST_F(FileSetTest, FileListSurvivesTheStatusFile) {
    CFileSet set;
    ASSERT_TRUE(Load(set, CTorrentBuilder()
                              .Name("album")
                              .AddFile({"cd1", "a.flac"}, 1000)
                              .AddFile({"b.txt"}, 0)
                              .AddFile({"cd2", "c.flac"}, 2000)));
    set.SetSaveLocation(m_dir / "album");
    set.GetFile(0)->SetPriority(CDiskFile::kPriorityHigh);
    set.GetFile(2)->SetPriority(CDiskFile::kPrioritySkip);
    // Set by hand, because no file is prepared in this test and the flag needs a value worth
    // carrying through the list.
    set.GetFile(0)->SetUnfinishedSuffix(true);
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml("<Varnowen/>"));
    XmlNode list;
    ASSERT_TRUE(doc.AppendTextElement(list, doc.GetRootElement(), "FileList", ""));
    ASSERT_TRUE(set.WriteFileList(doc, list));
    // The list is written with backslashes between the components although the set uses slashes in
    // memory. Reading turns them back, which the comparison of names below depends on.
    EXPECT_NE(doc.GetXml().find("RelativePathName=\"cd1\\a.flac\""), std::string::npos);

    CFileSet back;
    ASSERT_TRUE(back.ReadFileList(list));
    EXPECT_FALSE(back.IsSingleFile());
    EXPECT_EQ(back.GetBaseName(), "album");
    ASSERT_EQ(Names(back), Names(set));
    for (int32_t i = 0; i < set.GetFileCount(); ++i) {
        // The starts matter as much as the names: a file read back with a wrong start would have
        // other bytes of the torrent written into it.
        EXPECT_EQ(back.GetFile(i)->GetStart(), set.GetFile(i)->GetStart());
        EXPECT_EQ(back.GetFile(i)->GetSize(), set.GetFile(i)->GetSize());
        EXPECT_EQ(back.GetFile(i)->GetPriority(), set.GetFile(i)->GetPriority());
        EXPECT_EQ(back.GetFile(i)->HasUnfinishedSuffix(), set.GetFile(i)->HasUnfinishedSuffix());
    }
}

TEST_F(FileSetTest, StatusFileListsAreCheckedLikeTorrents) {
    // Starts are stored in the list, so they are checked against the sizes: a has 10 bytes, so b
    // must start at 10 and a start of 11 is refused. Separators split a name here, which is why
    // "/etc/y" becomes "etc/y", while a torrent component "/etc" becomes "_etc". Clashes are
    // settled as for torrents: "..\..\x" gives "x" and the later "x" gives "x (1)".
    struct Case {
        const char* what;
        const char* xml;
        bool reads;
        // The expected IsSingleFile. A lone entry in a list that has no StandAlone attribute is
        // taken as a single-file torrent.
        bool single;
        std::vector<std::string> names;
    } cases[] = {
        {"starts do not add up",
         "<FileList StandAlone='false'><FileEntry RelativePathName='a' Size='10' StartAt='0'/>"
         "<FileEntry RelativePathName='b' Size='5' StartAt='11'/></FileList>",
         false,
         false,
         {}},
        {"negative size",
         "<FileList><FileEntry RelativePathName='a' Size='-10' StartAt='0'/></FileList>",
         false,
         false,
         {}},
        {"one entry, no StandAlone",
         "<FileList><FileEntry RelativePathName='a.iso' Size='10' StartAt='0'/></FileList>",
         true,
         true,
         {"a.iso"}},
        {"hostile names",
         "<FileList StandAlone='false'>"
         "<FileEntry RelativePathName='..\\..\\x' Size='1' StartAt='0'/>"
         "<FileEntry RelativePathName='/etc/y' Size='1' StartAt='1'/>"
         "<FileEntry RelativePathName='' Size='1' StartAt='2'/>"
         "<FileEntry RelativePathName='x' Size='1' StartAt='3'/></FileList>",
         true,
         false,
         {"x", "etc/y", "_", "x (1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CXmlDocument doc;
        ASSERT_TRUE(doc.LoadXml(c.xml));
        CFileSet set;
        EXPECT_EQ(set.ReadFileList(doc.GetRootElement()), c.reads);
        if (!c.reads) {
            // As with a refused torrent, no entries remain, not even the good first one of the
            // list whose starts do not add up.
            EXPECT_EQ(set.GetFileCount(), 0);
            continue;
        }
        EXPECT_EQ(set.IsSingleFile(), c.single);
        EXPECT_EQ(Names(set), c.names);
    }
    CXmlDocument doc;
    // Odd priorities do not make the list unreadable: 7 is read as high and -9 as skip. The
    // entries have no name attribute either, and they still load.
    ASSERT_TRUE(
        doc.LoadXml("<FileList><FileEntry Size='1' StartAt='0' Priority='7'/>"
                    "<FileEntry Size='1' StartAt='1' Priority='-9'/></FileList>"));
    CFileSet set;
    ASSERT_TRUE(set.ReadFileList(doc.GetRootElement()));
    EXPECT_EQ(set.GetFile(0)->GetPriority(), CDiskFile::kPriorityHigh);
    EXPECT_EQ(set.GetFile(1)->GetPriority(), CDiskFile::kPrioritySkip);
}

TEST_F(FileSetTest, SingleFileFollowsItsSaveLocation) {
    CFileSet set;
    ASSERT_TRUE(Load(set, CTorrentBuilder().Name("disc.iso").SingleFile(10)));
    // The last part of a single file's save location is the file name, so the folder is what comes
    // before it.
    set.SetSaveLocation(m_dir / "disc.iso");
    EXPECT_EQ(set.GetFolder(), m_dir.Path());
    // A new last part renames the file: the name from the torrent does not outlive a location that
    // says otherwise.
    set.SetSaveLocation(m_dir / "renamed.iso");
    EXPECT_EQ(set.GetFile(0)->GetName(), "renamed.iso");
    EXPECT_EQ(set.GetFile(0)->GetPath(), m_dir / "renamed.iso");
}

// The whole life of a torrent's files: laid out under the unfinished name,
// written block by block in random order, and finished piece by piece to
// their real names and exact sizes.
TEST_F(FileSetTest, FilesAreLaidOutWrittenOutOfOrderAndFinished) {
    for (bool systemCache : {false, true}) {
        SCOPED_TRACE(systemCache ? "page cache" : "direct");
        // The same life is run with and without the system's cache, as each way of writing has to
        // end in the same names, sizes and bytes.
        m_settings.Set(Setting::EnableSystemCache, systemCache);
        CFileSet set;
        ASSERT_TRUE(Load(set, CTorrentBuilder()
                                  .Name("Ordner")
                                  .AddFile({"docs", "readme.txt"}, 1000)
                                  .AddFile({"empty.dat"}, 0)
                                  .AddFile({"x"}, 70000)
                                  .Utf8Path({"Ünïcødé", "日本語.bin"})
                                  .AddFile({"a", "b", "c", "deep.bin"}, 33000)
                                  .AddFile({"tail.bin"}, 5)));
        // Each pass has a folder of its own, so the second does not find the finished files of the
        // first.
        const std::string save = m_dir / (systemCache ? "cached" : "direct");
        set.SetSaveLocation(save);
        set.PrepareFileNames();  // the folder does not exist yet
        ASSERT_TRUE(set.PrepareFiles());
        // Files still to be filled carry the ".vn!" suffix. The empty file has nothing to wait for
        // and gets its real name at once.
        const std::set<std::string> laidOut = {"docs",
                                               "docs/readme.txt.vn!",
                                               "empty.dat",
                                               "Ünïcødé",
                                               "Ünïcødé/日本語.bin.vn!",
                                               "a",
                                               "a/b",
                                               "a/b/c",
                                               "a/b/c/deep.bin.vn!",
                                               "tail.bin.vn!"};
        EXPECT_EQ(ListTree(save), laidOut);

        const int64_t total = set.GetTotalLength();
        const std::string data = RandomBytes(static_cast<size_t>(total), 11);
        const int64_t pieceLength = 32768;
        // Rounds up without adding an extra piece for an exact multiple. The sizes add up to
        // 104005 bytes, so 104004 / 32768 + 1 gives 4 pieces, and the same form with 16384 gives 7
        // blocks.
        const int64_t pieces = (total - 1) / pieceLength + 1;
        std::vector<int64_t> blocks((total - 1) / 16384 + 1);
        std::iota(blocks.begin(), blocks.end(), 0);
        // A fixed seed, so a failure comes back with the same order of blocks.
        std::shuffle(blocks.begin(), blocks.end(), std::mt19937(3));
        std::vector<int> blocksLeft(static_cast<size_t>(pieces), 2);
        // The last piece may be short. Here it has 104005 - 98304 = 5701 bytes, so it waits for
        // 5700 / 16384 + 1 = 1 block instead of 2; with a count of 2 it would never complete and
        // its files would keep their suffix.
        blocksLeft.back() = static_cast<int>(((total - 1) % pieceLength) / 16384 + 1);
        for (int64_t block : blocks) {
            const int64_t offset = block * 16384;
            const auto length = static_cast<int32_t>(std::min<int64_t>(16384, total - offset));
            ASSERT_TRUE(set.WriteRange(data.data() + offset, offset, length, false));
            const int64_t piece = offset / pieceLength;
            if (--blocksLeft[static_cast<size_t>(piece)] == 0) {
                // Told once per piece, after its last block is written. The length is cut at the
                // end of the torrent. A file takes its real name once its whole range has been
                // reported, so one piece can finish several files, as the last does for deep.bin
                // and tail.bin, and a long file waits for several pieces.
                set.AddCompletedBytes(piece * pieceLength,
                                      std::min(pieceLength, total - piece * pieceLength));
            }
        }
        // Everything is closed before the names and contents are compared with the disk.
        set.CloseFiles();
        const std::set<std::string> finished = {
            "docs", "docs/readme.txt", "empty.dat",      "Ünïcødé", "Ünïcødé/日本語.bin", "a",
            "a/b",  "a/b/c",           "a/b/c/deep.bin", "tail.bin"};
        EXPECT_EQ(ListTree(save), finished);
        for (int32_t i = 0; i < set.GetFileCount(); ++i) {
            const CDiskFile* file = set.GetFile(i);
            EXPECT_FALSE(file->HasUnfinishedSuffix());
            // Full progress is 1000, and the empty file has to report it too although it has no
            // bytes to count.
            EXPECT_EQ(file->GetProgress(), 1000);
            EXPECT_EQ(ReadAll(file->GetPath()), data.substr(static_cast<size_t>(file->GetStart()),
                                                            static_cast<size_t>(file->GetSize())))
                << file->GetName();
        }
        EXPECT_FALSE(set.AnyFileMissing());
        EXPECT_FALSE(set.AnyFileChanged());
    }
}

namespace {

// Handles this process holds for files below `folder`.
int HandlesBelow(const std::string& folder) {
    // Counts through /proc/self/fd, where each open descriptor appears as a link to its file. This
    // sees the handles the process really holds, whatever the cache believes.
    int count = 0;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        // The slash keeps a folder whose name merely begins alike from counting. An entry whose
        // link cannot be read sets ec and is passed over.
        if (!ec && target.rfind(folder + "/", 0) == 0) ++count;
    }
    return count;
}

}  // namespace

// Prepared files hold no handle: a torrent may have more files than the
// process may open. Each opens on use (here through a cache of two handles),
// finished files take their real names, and a removed one is not made again.
TEST_F(FileSetTest, PreparedFilesHoldNoHandleAndOpenOnUse) {
    // The cache belongs to the whole process, so the destructor sets its capacity back even when
    // an ASSERT leaves the test early. It is declared before the set and therefore destroyed after
    // it.
    struct SmallCache {
        SmallCache() { COpenFileCache::Get().SetCapacity(2); }
        ~SmallCache() { COpenFileCache::Get().SetCapacity(0); }
    } smallCache;
    CTorrentBuilder torrent;
    torrent.Name("many");
    // Sizes run from 1000 to 1039, which makes 40780 bytes in 40 files. The single write and the
    // single read below therefore pass through far more files than the cache may keep open.
    for (int i = 0; i < 40; ++i) torrent.AddFile({"f" + std::to_string(i)}, 1000 + i);
    CFileSet set;
    ASSERT_TRUE(Load(set, torrent));
    const std::string save = m_dir / "many";
    set.SetSaveLocation(save);
    set.PrepareFileNames();
    ASSERT_TRUE(set.PrepareFiles());
    // The files have just been created, yet none is left open.
    EXPECT_EQ(HandlesBelow(save), 0);
    const int64_t total = set.GetTotalLength();
    const std::string data = RandomBytes(static_cast<size_t>(total), 5);
    ASSERT_TRUE(set.WriteRange(data.data(), 0, static_cast<int32_t>(total), false));
    std::string back(data.size(), '\0');
    ASSERT_TRUE(set.ReadRange(back.data(), 0, static_cast<int32_t>(total)));
    EXPECT_EQ(back, data);
    EXPECT_LE(HandlesBelow(save), 2);
    const int64_t lastStart = set.GetFile(39)->GetStart();
    // Reports everything before the last file as complete, so 39 files take their real names and
    // f39 stays unfinished for the removal below.
    set.AddCompletedBytes(0, lastStart);
    for (int32_t i = 0; i < 39; ++i) {
        const CDiskFile& file = *set.GetFile(i);
        ASSERT_FALSE(file.HasUnfinishedSuffix()) << file.GetName();
        EXPECT_EQ(ReadAll(file.GetPath()), data.substr(static_cast<size_t>(file.GetStart()),
                                                        static_cast<size_t>(file.GetSize())));
    }
    // Reads across the renamed files: one whose handle was given up has to be found under its new
    // name.
    ASSERT_TRUE(set.ReadRange(back.data(), 0, static_cast<int32_t>(total)));
    EXPECT_EQ(back, data);
    EXPECT_LE(HandlesBelow(save), 2);
    CDiskFile& last = *set.GetFile(39);
    // The handle has to go before the unlink. An open handle would keep the removed file writable,
    // and the write below would succeed instead of reporting it as not found.
    last.ReleaseHandle();
    ASSERT_EQ(::unlink(last.GetCurrentPath().c_str()), 0);
    // Opening on use does not create: a prepared file that has disappeared is an error, since a
    // fresh empty file would hide the loss of what was already stored.
    EXPECT_FALSE(last.Write(data.data(), 0, 10, false));
    EXPECT_EQ(last.GetErrorCode(), StorageFault::kFileNotFound);
    EXPECT_TRUE(set.AnyFileMissing());
    set.CloseFiles();
    EXPECT_EQ(HandlesBelow(save), 0);
}

// A file removed behind the set's back while its handle is open: writes go
// on into the handle (the system keeps the removed file while it is open),
// the set notices that it is missing, and preparing again starts the file
// anew: nothing of the removed data comes back, not even in a sector that
// the next write shares with an earlier one.
TEST_F(FileSetTest, FileRemovedWhileOpenIsMissedAndStartsAnew) {
    CFileSet set;
    ASSERT_TRUE(Load(set, CTorrentBuilder().AddFile({"a.bin"}, 3000).AddFile({"b.bin"}, 5000)));
    set.SetSaveLocation(m_dir / "save");
    set.PrepareFileNames();
    ASSERT_TRUE(set.PrepareFiles());
    const std::string data = RandomBytes(8000, 21);
    // File b starts at 3000, so this fills a and the first 700 bytes of b, and leaves b's handle
    // open for the removal.
    ASSERT_TRUE(set.WriteRange(data.data(), 0, 3700, false));
    const CDiskFile& b = *set.GetFile(1);
    ASSERT_EQ(::unlink(b.GetCurrentPath().c_str()), 0);
    EXPECT_TRUE(set.WriteRange(data.data() + 3700, 3700, 300, false));
    // The path is looked at, not the handle: the write just before succeeded and left no error on
    // b, and still b counts as missing.
    EXPECT_TRUE(set.AnyFileMissing());
    EXPECT_FALSE(set.HasErrorInRange(3000, 1));
    set.CloseFiles();
    // The files were prepared once already. Their flags are cleared after closing and before the
    // names are looked up again, so that the second preparation starts over.
    set.ClearPreparedFlags();
    set.PrepareFileNames();
    ASSERT_TRUE(set.PrepareFiles());
    EXPECT_FALSE(set.AnyFileMissing());
    // These are bytes 0 to 1000 of b, all of them written before the removal. The new file must
    // not inherit that record, or later reads would trust bytes it does not hold.
    EXPECT_FALSE(set.IsRangeAllocated(3000, 1000));
    // Bytes 800 to 900 of b, in the middle of what the removed file held. If sector contents
    // remembered from the old file were used to fill up this write, old data would appear in front
    // of it instead of the 800 zeros expected below.
    ASSERT_TRUE(set.WriteRange(data.data() + 3800, 3800, 100, false));
    set.CloseFiles();
    const std::string onDisk = ReadAll(b.GetCurrentPath());
    // Guards the substr calls that follow, which throw when they start beyond the end of the
    // string.
    ASSERT_GE(onDisk.size(), 900u);
    EXPECT_EQ(onDisk.substr(0, 800), std::string(800, '\0'));
    EXPECT_EQ(onDisk.substr(800, 100), data.substr(3800, 100));
    // File a was not removed, so preparing again has to keep its bytes.
    EXPECT_EQ(ReadAll(set.GetFile(0)->GetCurrentPath()), data.substr(0, 3000));
}

TEST_F(FileSetTest, NamesAreReadAgainInAnotherCodePage) {
    // "Привет" in code page 1251, and a UTF-8 name that no code page changes.
    const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    CBencodeMap map;
    ASSERT_TRUE(CTorrentBuilder()
                    .Name(cp1251)
                    .AddFile({cp1251, "a/b.txt"}, 10)
                    .AddFile({"x"}, 5)
                    .Utf8Path({"Ünïcødé"})
                    .Parse(map));
    CFileSet set;
    ASSERT_TRUE(set.LoadFromMetainfo(map));
    // Names are made again from the bytes in the map and cleaned once more: the slash inside
    // "a/b.txt" is an underscore in the result, just as after a first load.
    set.ReloadNames(map, 1251);
    EXPECT_EQ(set.GetBaseName(), "Привет");
    EXPECT_EQ(Names(set), (std::vector<std::string>{"Привет/a_b.txt", "Ünïcødé"}));
}

TEST_F(FileSetTest, PreparationCutsOversizedFilesAndNoticesChanges) {
    const std::string save = m_dir / "t";
    ASSERT_TRUE(CreateDirectoryTree(save));
    // Stands under the real name, without the suffix, and is far longer than the 1000 bytes the
    // torrent gives it.
    ASSERT_TRUE(WriteStringToFile(save + "/big.bin", RandomBytes(300000, 2)));
    CFileSet set;
    ASSERT_TRUE(Load(set, CTorrentBuilder().AddFile({"big.bin"}, 1000).AddFile({"new.bin"}, 10)));
    set.SetSaveLocation(save);
    set.PrepareFileNames();
    // Both questions are true at once: big.bin is there and new.bin is not.
    EXPECT_TRUE(set.AnyFileExists());
    EXPECT_TRUE(set.AnyFileMissing());
    ASSERT_TRUE(set.PrepareFiles());
    CDiskFile* big = set.GetFile(0);
    EXPECT_FALSE(big->HasUnfinishedSuffix());  // its data is used where it is
    // While open, the file may be as long as a whole number of sectors. CloseFiles brings it to
    // the exact 1000 bytes checked below.
    EXPECT_LE(big->GetLength(), big->RoundUpToSector(1000));
    char buffer[1000];
    EXPECT_TRUE(big->Read(buffer, 0, 1000));
    set.CloseFiles();
    EXPECT_EQ(big->GetLength(), 1000);
    EXPECT_FALSE(set.AnyFileMissing());
    // The cut from 300000 bytes was made by the set itself and must not count as a change from
    // outside.
    EXPECT_FALSE(set.AnyFileChanged());
    // Touches the modification time alone: UTIME_OMIT leaves the access time, and size and
    // contents stay. A check of the length would see nothing here.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, big->GetCurrentPath().c_str(), times, 0), 0);
    EXPECT_TRUE(set.AnyFileChanged());
}

// Files loaded again under an unchanged save location still get their paths
// there, never relative to the working folder.
TEST_F(FileSetTest, NamesUpToTheLongestLegalOneAreKeptWhole) {
    // The limit is 255 bytes per name and the suffix ".vn!" takes 4. A name of 251 bytes still
    // fits with it; longer ones are shortened while unfinished. 85 characters of three bytes make
    // exactly 255, so cutting by bytes could split a character.
    const std::string cjk = "\xe6\x97\xa5";  // three bytes in UTF-8
    std::string cjk85;
    for (int i = 0; i < 85; ++i) cjk85 += cjk;
    struct Case {
        const char* what;
        std::string name;
        std::string twin;  // another file of the torrent that begins alike, or ""
    };
    // The twins have the first 252 or 254 bytes in common, so simply cutting them to make room for
    // the suffix would give both files the same unfinished name.
    const Case cases[] = {
        {"251 bytes: the suffix still fits", std::string(251, 'a'), ""},
        {"252 bytes", std::string(252, 'b'), ""},
        {"255 bytes", std::string(254, 'c') + "1", std::string(254, 'c') + "2"},
        {"85 CJK characters", cjk85, cjk85.substr(0, 252) + "xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes sure that the name reaches the set whole, so any shortening seen below comes from
        // the suffix.
        ASSERT_EQ(SanitizePathComponent(c.name), c.name);
        CTorrentBuilder torrent = CTorrentBuilder().Name("T").AddFile({"d", c.name}, 3000);
        if (!c.twin.empty()) torrent.AddFile({"d", c.twin}, 2000);
        // The place of the case in the array gives each its own folder.
        const std::string save = m_dir / ("t" + std::to_string(&c - cases));
        CFakeStorageOwner owner;
        CFileSet set;
        set.SetOwner(&owner);
        ASSERT_TRUE(Load(set, torrent));
        set.SetSaveLocation(save);
        set.PrepareFileNames();
        ASSERT_TRUE(set.PrepareFiles());
        EXPECT_TRUE(owner.messages.empty());
        std::set<std::string> unfinished;
        for (int32_t i = 0; i < set.GetFileCount(); ++i) {
            const CDiskFile* file = set.GetFile(i);
            const std::string onDisk = GetFileNamePart(file->GetCurrentPath());
            EXPECT_TRUE(file->HasUnfinishedSuffix());
            EXPECT_LE(onDisk.size(), 255u);
            EXPECT_TRUE(FileExists(file->GetCurrentPath()));
            // Cut at a whole character: what is left of the name is a prefix
            // of it that ends before a new character.
            const std::string kept =
                onDisk.substr(0, onDisk.find_last_of(c.name.size() + 4 > 255 ? '~' : '.'));
            // The 2 skips "d/". A shortened name has a "~" after the part it keeps, while an
            // unshortened one ends its kept part at the dot of the suffix.
            EXPECT_EQ(file->GetName().substr(2, kept.size()), kept);
            // Continuation bytes in UTF-8 have the top bits 10, so the first byte left out must
            // not be one. If the whole name was kept, the index equals the length and yields the
            // terminating zero, which passes.
            EXPECT_NE(static_cast<unsigned char>(file->GetName()[2 + kept.size()]) & 0xC0, 0x80);
            unfinished.insert(onDisk);
        }
        EXPECT_EQ(unfinished.size(), size_t(set.GetFileCount()));  // no two alike

        // Half written, then a restart: the same unfinished files are found.
        const std::string data = RandomBytes(static_cast<size_t>(set.GetTotalLength()), 5);
        ASSERT_TRUE(set.WriteRange(data.data(), 0, 1000, false));
        set.CloseFiles();
        CFileSet again;
        again.SetOwner(&owner);
        ASSERT_TRUE(Load(again, torrent));
        again.SetSaveLocation(save);
        again.PrepareFileNames();
        // The shortened name has to follow from the torrent alone. If it differed between runs,
        // the 1000 bytes already written would not be found again.
        EXPECT_EQ(again.GetFile(0)->GetCurrentPath(), set.GetFile(0)->GetCurrentPath());
        ASSERT_TRUE(again.PrepareFiles());
        ASSERT_TRUE(again.WriteRange(data.data() + 1000, 1000,
                                     static_cast<int32_t>(data.size() - 1000), false));
        again.AddCompletedBytes(0, again.GetTotalLength());
        again.CloseFiles();
        // Finished under exactly the torrent's names.
        std::set<std::string> finished = {"d", "d/" + c.name};
        if (!c.twin.empty()) finished.insert("d/" + c.twin);
        EXPECT_EQ(ListTree(save), finished);
        // The first 1000 bytes come from the first set and the rest from the second, so a match
        // shows that both wrote to one file.
        EXPECT_EQ(ReadAll(save + "/d/" + c.name), data.substr(0, 3000));
    }
}

TEST_F(FileSetTest, TopFolderLinkedOutOfTheSaveFolderIsRefused) {
    struct Case {
        const char* name;
        const char* linkName;    // made in the save folder; nullptr: none
        const char* linkTarget;  // "@" stands for the outside folder
        const char* location;    // below the save folder, "@" for the outside folder
        // Whether PrepareFiles is expected to succeed.
        bool prepared;
    };
    // The torrent is called Movie. A folder of that name that links out of the save folder is
    // refused, even when its target does not exist. A link that stays inside is accepted, and so
    // is one under a name that is not the torrent's, or one further up, since those were chosen by
    // the user.
    const Case cases[] = {
        {"top folder links out", "Movie", "@", "Movie", false},
        {"top folder links out, dangling", "Movie", "@/gone", "Movie", false},
        {"top folder links to a sibling", "Movie", "real", "Movie", true},
        {"location the user named is a link", "mine", "@", "mine", true},
        {"save folder itself is a link", nullptr, nullptr, "@/Movie", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CTempDir outside;
        testsupport::CTempDir dir;
        const std::string save = dir / "save";
        ASSERT_TRUE(CreateDirectoryTree(save + "/real"));
        // Needed because the outside folder gets its path at run time. Text without "@" is used as
        // it is, so the link to "real" is relative and leads to the sibling in the save folder.
        auto expand = [&](const std::string& text) {
            return text[0] == '@' ? outside.Path() + text.substr(1) : text;
        };
        if (c.linkName) {
            ASSERT_EQ(::symlink(expand(c.linkTarget).c_str(), (save + "/" + c.linkName).c_str()),
                      0);
        }
        CFakeStorageOwner owner;
        CFileSet set;
        set.SetOwner(&owner);
        ASSERT_TRUE(Load(
            set,
            CTorrentBuilder().Name("Movie").AddFile({"a.mkv"}, 5).AddFile({"sub", "b.srt"}, 5)));
        const std::string location =
            std::string(c.location)[0] == '@' ? expand(c.location) : save + "/" + c.location;
        set.SetSaveLocation(location);
        set.PrepareFileNames();
        EXPECT_EQ(set.PrepareFiles(), c.prepared);
        set.CloseFiles();
        // Refused with the danger question, once, and nothing made where the link points.
        ASSERT_EQ(owner.messages.size(), c.prepared ? 0u : 1u);
        if (c.prepared) continue;
        EXPECT_TRUE(set.IsFolderRedirected());
        EXPECT_EQ(
            owner.messages[0].rfind("DANGER!!! Torrent contents malicuios file path : Movie", 0),
            0u);
        // Also covers the dangling link: its target "gone" must not be created.
        EXPECT_TRUE(ListTree(outside.Path()).empty());
    }
}

TEST_F(FileSetTest, ReloadedFilesAreAlwaysPlacedBelowTheSaveLocation) {
    CFileSet set;
    CTorrentBuilder torrent = CTorrentBuilder().AddFile({"a", "b.txt"}, 5).AddFile({"c"}, 5);
    ASSERT_TRUE(Load(set, torrent));
    set.SetSaveLocation(m_dir / "t");
    ASSERT_TRUE(Load(set, torrent));
    // The location is the same as before the second load. If an unchanged value were skipped, the
    // new files would have no path below it.
    set.SetSaveLocation(m_dir / "t");
    EXPECT_EQ(set.GetFile(0)->GetPath(), m_dir / "t/a/b.txt");
    CXmlDocument doc;
    ASSERT_TRUE(
        doc.LoadXml("<FileList StandAlone='false'>"
                    "<FileEntry RelativePathName='x\\y' Size='1' StartAt='0'/></FileList>"));
    // No SetSaveLocation follows this time, so the entries read have to be placed below the
    // location the set already holds.
    ASSERT_TRUE(set.ReadFileList(doc.GetRootElement()));
    EXPECT_EQ(set.GetFile(0)->GetPath(), m_dir / "t/x/y");
}

// Two files whose names meet on disk: one's real name is the other's
// unfinished name (or its shortened form, or a folder another file needs).
// Across a restart each file finds only its own data, under names that never
// meet, and ends with exactly its own bytes.
TEST_F(FileSetTest, FilesWhoseNamesMeetOnDiskKeepTheirOwnData) {
    // The first name has 254 bytes and the second 255. With the 4 bytes of the suffix both pass
    // the limit of 255, so both have a shortened unfinished name that another file can be called
    // by.
    const std::string longName = std::string(250, 'n') + ".bin";  // 254 bytes
    const std::string longName255 = std::string(251, 'm') + ".bin";
    struct Case {
        const char* what;
        // One list of path components for each file.
        std::vector<std::vector<std::string>> paths;
    };
    const Case cases[] = {
        {"real name is the other's unfinished name", {{"x.bin"}, {"x.bin.vn!"}}},
        {"the same, the other way round", {{"x.bin.vn!"}, {"x.bin"}}},
        {"a chain of them", {{"x"}, {"x.vn!"}, {"x.vn!.vn!"}}},
        {"real name is the other's shortened unfinished name",
         {{longName255}, {GetFileNamePart(CDiskFile::WithUnfinishedSuffix(longName255))}}},
        {"shortened one first",
         {{GetFileNamePart(CDiskFile::WithUnfinishedSuffix(longName))}, {longName}}},
        {"unfinished name is a folder another file needs", {{"d"}, {"d.vn!", "e"}}},
    };
    for (const Case& c : cases) {
        // A restart can take its names from the torrent or from the status file, and both ways
        // have to lead to the same paths.
        for (bool throughStatusFile : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (throughStatusFile ? ", status file" : ""));
            CTorrentBuilder torrent = CTorrentBuilder().Name("T");
            for (const auto& path : c.paths) torrent.AddFile(path, 3000);
            testsupport::CTempDir dir;
            const std::string save = dir / "T";
            // Collects the real and the current path of each file and wants twice as many distinct
            // paths as files. A finished file has one path for both, so the check is meaningful
            // while the files are unfinished.
            auto currentPathsApart = [](const CFileSet& set) {
                std::set<std::string> paths;
                for (int32_t i = 0; i < set.GetFileCount(); ++i) {
                    paths.insert(set.GetFile(i)->GetCurrentPath());
                    paths.insert(set.GetFile(i)->GetPath());
                }
                return paths.size() == 2 * size_t(set.GetFileCount());
            };
            CFileSet set;
            set.SetOwner(&m_owner);
            ASSERT_TRUE(Load(set, torrent));
            set.SetSaveLocation(save);
            set.PrepareFileNames();
            ASSERT_TRUE(set.PrepareFiles());
            EXPECT_TRUE(currentPathsApart(set));
            const std::string data = RandomBytes(static_cast<size_t>(set.GetTotalLength()), 9);
            // The first half of every file, then a restart.
            for (int32_t i = 0; i < set.GetFileCount(); ++i) {
                // Writes bytes 0 to 1500 of each file. Random contents make a mix-up between two
                // files visible at the end.
                const int64_t start = set.GetFile(i)->GetStart();
                ASSERT_TRUE(set.WriteRange(data.data() + start, start, 1500, false));
            }
            set.CloseFiles();
            CXmlDocument doc;
            ASSERT_TRUE(doc.LoadXml("<Varnowen/>"));
            XmlNode list;
            ASSERT_TRUE(doc.AppendTextElement(list, doc.GetRootElement(), "FileList", ""));
            ASSERT_TRUE(set.WriteFileList(doc, list));

            CFileSet again;
            again.SetOwner(&m_owner);
            if (throughStatusFile) {
                ASSERT_TRUE(again.ReadFileList(list));
            } else {
                ASSERT_TRUE(Load(again, torrent));
            }
            EXPECT_EQ(Names(again), Names(set));
            again.SetSaveLocation(save);
            again.PrepareFileNames();
            EXPECT_TRUE(currentPathsApart(again));
            for (int32_t i = 0; i < again.GetFileCount(); ++i) {
                // The current paths must be the ones used before the restart; otherwise the second
                // halves would go into files that lack the first.
                EXPECT_EQ(again.GetFile(i)->GetCurrentPath(), set.GetFile(i)->GetCurrentPath());
            }
            ASSERT_TRUE(again.PrepareFiles());
            for (int32_t i = 0; i < again.GetFileCount(); ++i) {
                const int64_t start = again.GetFile(i)->GetStart() + 1500;
                ASSERT_TRUE(again.WriteRange(data.data() + start, start, 1500, false));
            }
            // This is where names could collide: each file is renamed to its real name, which in a
            // chain like x, x.vn! would overwrite a neighbour still stored there.
            again.AddCompletedBytes(0, again.GetTotalLength());
            again.CloseFiles();
            for (int32_t i = 0; i < again.GetFileCount(); ++i) {
                const CDiskFile* file = again.GetFile(i);
                EXPECT_FALSE(file->HasUnfinishedSuffix()) << file->GetName();
                EXPECT_LE(GetFileNamePart(file->GetPath()).size(), kMaxComponentBytes);
                // Compared inside EXPECT_TRUE, so a failure does not print 3000 random bytes.
                EXPECT_TRUE(ReadAll(file->GetPath()) ==
                            data.substr(static_cast<size_t>(file->GetStart()), 3000))
                    << file->GetName();
            }
            EXPECT_TRUE(m_owner.messages.empty());
        }
    }
}

// A task written down before such names were kept apart keeps the names its
// status file holds; where one file's unfinished name is another's real
// name, the data there goes only to the file the status file places there,
// and nothing else is taken, moved or deleted.
TEST_F(FileSetTest, ClashingNamesOfAStatusFileAreKeptWithoutTakingOthersData) {
    struct Case {
        const char* what;
        bool firstSuffix;   // WithVNExt of "x.bin"
        bool secondSuffix;  // WithVNExt of "x.bin.vn!"
        // On disk before the start: name -> content.
        std::vector<std::pair<std::string, std::string>> files;
        std::string firstAt;  // where each file is used afterwards
        std::string secondAt;
    };
    // In the first case x.bin.vn! on disk is the unfinished form of the first file and also the
    // real name of the second. The flags decide: the first file uses it, and the second is looked
    // for one suffix further, at x.bin.vn!.vn!. In the second case the same name holds the
    // finished second file.
    const Case cases[] = {
        {"both unfinished",
         true,
         true,
         {{"x.bin.vn!", "AAAA"}, {"x.bin.vn!.vn!", "BBBB"}},
         "x.bin.vn!",
         "x.bin.vn!.vn!"},
        {"both finished",
         false,
         false,
         {{"x.bin", "AAAA"}, {"x.bin.vn!", "BBBB"}},
         "x.bin",
         "x.bin.vn!"},
        {"the first finished, the second not",
         false,
         true,
         {{"x.bin", "AAAA"}, {"x.bin.vn!.vn!", "BBBB"}},
         "x.bin",
         "x.bin.vn!.vn!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::CTempDir dir;
        const std::string save = dir / "T";
        ASSERT_TRUE(CreateDirectoryTree(save));
        for (const auto& [name, content] : c.files) {
            ASSERT_TRUE(WriteStringToFile(save + "/" + name, content));
        }
        const auto flag = [](bool on) { return on ? "true" : "false"; };
        CXmlDocument doc;
        ASSERT_TRUE(doc.LoadXml(std::string("<FileList StandAlone='false' BaseName='T'>") +
                                "<FileEntry RelativePathName='x.bin' Size='4' StartAt='0' "
                                "WithVNExt='" +
                                flag(c.firstSuffix) + "'/>" +
                                "<FileEntry RelativePathName='x.bin.vn!' Size='4' StartAt='4' "
                                "WithVNExt='" +
                                flag(c.secondSuffix) + "'/></FileList>"));
        CFileSet set;
        ASSERT_TRUE(set.ReadFileList(doc.GetRootElement()));
        // The names stay as the list gives them. A rename to settle the clash would lose sight of
        // data already stored under the old ones.
        EXPECT_EQ(Names(set), (std::vector<std::string>{"x.bin", "x.bin.vn!"}));
        set.SetSaveLocation(save);
        // The test stops before PrepareFiles: finding the files must be enough to give each its
        // place, and it must leave the disk as it was.
        set.PrepareFileNames();
        EXPECT_EQ(set.GetFile(0)->GetCurrentPath(), save + "/" + c.firstAt);
        EXPECT_EQ(set.GetFile(1)->GetCurrentPath(), save + "/" + c.secondAt);
        for (const auto& [name, content] : c.files) {
            // Contents are compared under their original names, so a file that was moved, swapped
            // or emptied would show.
            EXPECT_EQ(ReadAll(save + "/" + name), content) << name;
        }
    }
}
