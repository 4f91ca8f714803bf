// The storage's part of the status file: what is written, what is read
// back, what makes a status file unusable, and the placement journal.
#include <gtest/gtest.h>

#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "platform/atomic_file.h"
#include "storage/checked_line.h"
#include "tests/storage/storage_io_fixture.h"

using storagetest::CTorrentBuilder;
using storagetest::RandomBytes;
using storagetest::ReadAll;
namespace ps = piece_state;

namespace {

constexpr int32_t kPiece = 32768;

class ResumeDataTest : public storagetest::StorageIoTest {
protected:
    void SetUp() override {
        // Nine pieces: the have bit field is two bytes.
        MakeTorrent(RandomBytes(9 * kPiece - 100, 4), kPiece, {9 * kPiece - 100});
    }

    std::string Save() {
        CXmlDocument doc;
        EXPECT_TRUE(doc.LoadXml("<Varnowen/>"));
        EXPECT_TRUE(m_storage->SaveResumeData(doc, doc.GetRootElement()));
        return doc.GetXml();
    }

    // With a status path, the journal beside it is read too.
    bool Load(const std::string& xml, const CBencodeMap& metainfo, const std::string& status = "") {
        NewStorage(false);
        if (!status.empty()) Store().GetPlacement().SetStatusFilePath(status);
        CXmlDocument doc;
        EXPECT_TRUE(doc.LoadXml(xml));
        return m_storage->LoadResumeData(doc, SaveLocation(), metainfo);
    }
    bool Load(const std::string& xml) { return Load(xml, m_metainfo); }

    // The token that ties a journal to the saved document.
    static std::string TokenOf(const std::string& xml) {
        const size_t at = xml.find(" Journal=\"");
        if (at == std::string::npos) return {};
        const size_t begin = at + 10;
        return xml.substr(begin, xml.find('"', begin) - begin);
    }

    // The journal beside `status` with these entry lines, as written after
    // the status file `xml`.
    static void WriteJournal(const std::string& status, const std::string& xml,
                             const std::vector<std::string>& lines) {
        std::string text = MakeCheckedLine("status " + TokenOf(xml));
        for (const std::string& line : lines) text += MakeCheckedLine(line);
        text += MakeCheckedLine("end " + std::to_string(lines.size()));
        ASSERT_TRUE(platform::WriteFileAtomic(status + ".journal", text));
    }

    // The BitFieldStatus element of a saved document.
    static std::string StatusPart(const std::string& xml) {
        const size_t at = xml.find("<BitFieldStatus");
        return at == std::string::npos ? std::string() : xml.substr(at);
    }
};

}  // namespace

TEST_F(ResumeDataTest, SavesHadUncheckedPlacementAndPartlyStoredPiecesAndReadsThemBack) {
    Store().SetPieceStatus(0, ps::kHave);
    Store().SetPieceStatus(8, ps::kHave);
    Store().SetPieceStatus(2, ps::kHaveUnchecked);
    Store().GetPlacement().SetPlacementPairs({5, 7});
    // Piece 4: one block on disk, one free. Piece 6: only in the cache.
    Store().CreateBlockMap(4)->SetState(0, CPieceBlocks::kOnDisk);
    Store().CreateBlockMap(6)->SetState(1, CPieceBlocks::kCached);
    const std::string xml = Save();
    // Moves may follow it: a token for the journal, new for each file.
    const std::string token = TokenOf(xml);
    EXPECT_EQ(token.size(), 16u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(TokenOf(Save()), token);
    EXPECT_EQ(StatusPart(xml),
              "<BitFieldStatus TotalLength=\"294812\" PieceLength=\"32768\" Journal=\"" + token +
                  "\">"
                  "<BitField>8080</BitField>"
                  "<BitField Type=\"unchecked\">2000</BitField>"
                  "<Placement>5:7,</Placement>"
                  "<BitFieldInPiece><Slice Index=\"4\">80</Slice></BitFieldInPiece>"
                  "</BitFieldStatus></Varnowen>");

    ASSERT_TRUE(Load(xml));
    EXPECT_TRUE(Store().IsGeometryKnown());
    EXPECT_EQ(Store().GetPieceCount(), 9);
    EXPECT_EQ(Status(0), ps::kHave);
    EXPECT_EQ(Status(8), ps::kHave);
    EXPECT_EQ(Status(2), ps::kHaveUnchecked);
    EXPECT_EQ(Status(1), ps::kMissing);
    EXPECT_EQ(Store().GetPlacement().GetPlacementPairs(), (std::vector<int32_t>{5, 7}));
    ASSERT_NE(Store().GetBlockMap(4), nullptr);
    EXPECT_EQ(Store().GetBlockMap(4)->GetState(0), CPieceBlocks::kOnDisk);
    EXPECT_EQ(Store().GetBlockMap(4)->GetState(1), CPieceBlocks::kFree);
    EXPECT_EQ(Store().GetBlockMap(6), nullptr);  // downloaded again from the start
    EXPECT_EQ(Store().GetWantedMissingCount(), 6);
    EXPECT_EQ(m_storage->GetProgress(), 333);
    // Once the geometry is known a load reads nothing.
    CXmlDocument empty;
    ASSERT_TRUE(empty.LoadXml("<Varnowen/>"));
    EXPECT_TRUE(m_storage->LoadResumeData(empty, SaveLocation(), m_metainfo));
}

TEST_F(ResumeDataTest, AStatusFileThatDoesNotFitTheTorrentIsUnusable) {
    Store().SetPieceStatus(3, ps::kHave);
    const std::string xml = Save();
    ASSERT_TRUE(Load(xml));

    auto torrent = [](int64_t pieceLength, std::vector<int64_t> sizes) {
        CTorrentBuilder b;
        b.Name("t").PieceLength(pieceLength);
        if (sizes.size() == 1) {
            b.SingleFile(sizes[0]);
        } else {
            for (size_t i = 0; i < sizes.size(); ++i)
                b.AddFile({"f" + std::to_string(i)}, sizes[i]);
        }
        return b.Encode();
    };
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string changed = xml;
        EXPECT_NE(changed.find(from), std::string::npos) << from;
        for (size_t at = changed.find(from); at != std::string::npos;
             at = changed.find(from, at + to.size())) {
            changed.replace(at, from.size(), to);
        }
        return changed;
    };
    struct Case {
        const char* what;
        std::string metainfo;
        std::string xml;
    } cases[] = {
        {"other piece length", torrent(16384, {9 * kPiece - 100}), xml},
        {"other size", torrent(kPiece, {9 * kPiece}), xml},
        {"other files", torrent(kPiece, {5 * kPiece, 4 * kPiece - 100}), xml},
        {"no BitFieldStatus", m_metainfoText,
         xml.substr(0, xml.find("<BitFieldStatus")) + "</Varnowen>"},
        {"no have bit field", m_metainfoText, replace("<BitField>1000</BitField>", "")},
        {"have bit field too short", m_metainfoText, replace(">1000<", ">10<")},
        {"have bit field not hex", m_metainfoText, replace(">1000<", ">10zz<")},
        {"no file list", m_metainfoText, replace("FileList", "FileLisx")},
        {"piece length saved differs", m_metainfoText,
         replace("PieceLength=\"32768\"", "PieceLength=\"16384\"")},
    };
    for (const Case& c : cases) {
        CBencodeMap metainfo;
        ASSERT_TRUE(metainfo.Parse(c.metainfo, BencodeMode::kStrict)) << c.what;
        EXPECT_FALSE(Load(c.xml, metainfo)) << c.what;
        EXPECT_FALSE(Store().IsGeometryKnown()) << c.what;
    }
}

TEST_F(ResumeDataTest, PlacementTextKeepsOnlyWholeConsistentPairs) {
    struct Case {
        const char* text;
        std::vector<int32_t> pairs;
    } cases[] = {
        {"5:7,7:5,", {5, 7, 7, 5}},
        {"5:7", {}},  // no final comma: the pair is lost
        {"5:7,7:8", {5, 7}},
        {" 1:2,9:1,1:-1,", {1, 2}},              // outside 0..8 dropped
        {"1:2,1:3,4:2,3:3,6:0,", {1, 2, 6, 0}},  // a slot or piece twice, a piece at home
        {"x:y,", {}},  // no digits read as 0: piece 0 at its own slot, dropped
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Store().GetPlacement().ParsePlacementText(c.text));
        EXPECT_EQ(Store().GetPlacement().GetPlacementPairs(), c.pairs) << c.text;
    }
    Store().GetPlacement().SetPlacementPairs({5, 7, 7, 9});
    EXPECT_EQ(Store().GetPlacement().GetPlacementText(), "5:7,7:9,");
}

TEST_F(ResumeDataTest, ASliceWithEveryBlockOnDiskIsDiscarded) {
    Store().CreateBlockMap(4)->SetState(0, CPieceBlocks::kOnDisk);
    std::string xml = Save();
    const std::string slice = "<Slice Index=\"4\">80</Slice>";
    ASSERT_NE(xml.find(slice), std::string::npos);
    xml.replace(xml.find(slice), slice.size(),
                "<Slice Index=\"4\">c0</Slice><Slice Index=\"99\">80</Slice>"
                "<Slice Index=\"5\">8</Slice>");
    ASSERT_TRUE(Load(xml));
    EXPECT_EQ(Store().GetBlockMap(4), nullptr);
    EXPECT_EQ(Store().GetBlockMap(5), nullptr);
    EXPECT_TRUE(Store().GetBlockMaps().empty());
}

TEST_F(ResumeDataTest, JournalledPiecesAreCheckedAgainAtOpenUntilTheNextStatusFile) {
    // Pieces 1 and 2 are on disk; 2 is damaged.
    std::string onDisk = m_data;
    onDisk[2 * kPiece + 1] ^= 1;
    ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", onDisk));
    Store().SetPieceStatus(1, ps::kHave);
    Store().SetPieceStatus(2, ps::kHave);
    const std::string xml = Save();
    // A move of both was begun and not saved: the journal names them.
    const std::string status = m_dir / "status.xml";
    WriteJournal(status, xml, {"1,2"});

    ASSERT_TRUE(Load(xml, m_metainfo, status));
    EXPECT_EQ(Status(1), ps::kHaveUnchecked);
    EXPECT_EQ(Status(2), ps::kHaveUnchecked);
    ASSERT_TRUE(Store().InitFromMetainfo(m_metainfo, false));
    ASSERT_TRUE(m_storage->Open());
    EXPECT_EQ(Status(1), ps::kHave);
    EXPECT_EQ(Status(2), ps::kMissing);

    // The next status file covers them: the journal is that file's, with
    // no entry.
    CXmlDocument next;
    ASSERT_TRUE(next.LoadXml("<Varnowen/>"));
    ASSERT_TRUE(m_storage->SaveResumeData(next, next.GetRootElement()));
    ASSERT_TRUE(m_storage->WriteStatusFile(next));
    EXPECT_EQ(storagetest::CheckedLines(status + ".journal"),
              (std::vector<std::string>{"status " + TokenOf(ReadAll(status)), "end 0"}));
    EXPECT_NE(ReadAll(status).find("<BitField>4000</BitField>"), std::string::npos);
}

TEST_F(ResumeDataTest, AJournalledMoveThatFinishedAfterTheStatusFileIsFoundAtHome) {
    // The status file was written while piece 7 lay in slot 5 and piece 5
    // was missing; then 7 went home and 5 was downloaded, and the program
    // died before the next status file. The journal names 7.
    ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", m_data));
    Store().SetPieceStatus(7, ps::kHave);
    Store().GetPlacement().SetPlacementPairs({5, 7});
    const std::string xml = Save();
    const std::string status = m_dir / "status.xml";
    // Piece 3 is in the same case, but its own slot holds damaged data.
    std::string damaged = m_data;
    damaged[3 * kPiece + 7] ^= 1;
    ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", damaged));
    std::string withThree = xml;
    const std::string pairs = "<Placement>5:7,</Placement>";
    ASSERT_NE(withThree.find(pairs), std::string::npos);
    withThree.replace(withThree.find(pairs), pairs.size(), "<Placement>5:7,6:3,</Placement>");
    const std::string bits = "<BitField>0100</BitField>";
    ASSERT_NE(withThree.find(bits), std::string::npos);
    withThree.replace(withThree.find(bits), bits.size(), "<BitField>1100</BitField>");
    WriteJournal(status, xml, {"7,3"});

    ASSERT_TRUE(Load(withThree, m_metainfo, status));
    ASSERT_TRUE(Store().InitFromMetainfo(m_metainfo, false));
    ASSERT_TRUE(m_storage->Open());
    EXPECT_EQ(Status(7), ps::kHave);
    EXPECT_EQ(Store().GetPlacement().GetSlotOfPiece(7), 7);
    EXPECT_EQ(Status(3), ps::kMissing);
    // Neither old slot is held for anything: a download of 3 or 5 goes
    // where it belongs instead of over data the status file knows nothing of.
    EXPECT_EQ(Store().GetPlacement().GetPieceInSlot(5), -1);
    EXPECT_EQ(Store().GetPlacement().GetPieceInSlot(6), -1);
    EXPECT_EQ(Store().GetPlacement().GetSlotOfPiece(3), -1);
    const std::string part = std::string(m_data, 5 * kPiece, kPiece);
    ASSERT_TRUE(Store().WritePieceData(reinterpret_cast<const uint8_t*>(part.data()), 5, 0, kPiece,
                                       true, {}, false));
    EXPECT_EQ(ReadAll(m_dir / "t").substr(6 * kPiece, kPiece), m_data.substr(6 * kPiece, kPiece));
    EXPECT_EQ(ReadAll(m_dir / "t").substr(5 * kPiece, kPiece), part);
}

// A status file names the files as they were numbered when the task was
// added. One written before unfinished names were kept apart from the other
// files' names still fits the torrent, and its names stay where the data is;
// any other name does not fit.
TEST_F(ResumeDataTest, AStatusFileKeepsTheNamesItWasWrittenWith) {
    CTorrentBuilder builder;
    builder.Name("t").PieceLength(kPiece).AddFile({"x.bin"}, kPiece).AddFile({"x.bin.vn!"}, kPiece);
    CBencodeMap metainfo;
    ASSERT_TRUE(metainfo.Parse(builder.Encode(), BencodeMode::kStrict));
    auto statusWith = [](const std::string& secondName) {
        return "<Varnowen><FileList StandAlone=\"false\" BaseName=\"t\">"
               "<FileEntry RelativePathName=\"x.bin\" Size=\"32768\" StartAt=\"0\"/>"
               "<FileEntry RelativePathName=\"" +
               secondName +
               "\" Size=\"32768\" StartAt=\"32768\"/></FileList>"
               "<BitFieldStatus TotalLength=\"65536\" PieceLength=\"32768\">"
               "<BitField>80</BitField></BitFieldStatus></Varnowen>";
    };
    struct Case {
        const char* secondName;
        bool fits;
    } cases[] = {
        {"x.bin (1).vn!", true},  // as a task is added now
        {"x.bin.vn!", true},      // as it was written before
        {"x.bin (2).vn!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondName);
        ASSERT_EQ(Load(statusWith(c.secondName), metainfo), c.fits);
        if (!c.fits) continue;
        EXPECT_EQ(Store().GetFileSet().GetFile(1)->GetName(), c.secondName);
        EXPECT_EQ(Status(0), ps::kHave);
    }
}

// A piece moved since the status file was written: the journal names where
// its data went, and a restart finds it there, or still where the status
// file places it when the move had not been made yet.
TEST_F(ResumeDataTest, AJournalledPieceIsFoundWhereItsMoveTookIt) {
    struct Case {
        const char* what;
        std::vector<int32_t> had;    // in the status file
        std::vector<int32_t> pairs;  // its placement
        const char* journal;
        std::vector<std::pair<int32_t, int32_t>> onDisk;  // slot, piece; other slots hold junk
        std::vector<std::pair<int32_t, int32_t>> found;   // piece, slot
        const char* record = "";  // the record of pieces verified since the status file
    };
    const Case cases[] = {
        {"moved out of the way of a newcomer", {7}, {5, 7}, "7@2", {{2, 7}}, {{7, 2}}},
        {"the move not made yet", {7}, {5, 7}, "7@2", {{5, 7}}, {{7, 5}}},
        {"moved away from home", {7}, {}, "7@2", {{2, 7}}, {{7, 2}}},
        {"a swap", {4, 6}, {}, "4@6,6@4", {{4, 6}, {6, 4}}, {{4, 6}, {6, 4}}},
        {"a swap not made yet", {4, 6}, {}, "4@6,6@4", {{4, 4}, {6, 6}}, {{4, 4}, {6, 6}}},
        {"the slot not known", {7}, {}, "7", {{7, 7}}, {{7, 7}}},
        {"its old slot recorded since for another piece",
         {7},
         {5, 7},
         "7@2",
         {{2, 7}, {5, 3}},
         {{7, 2}, {3, 5}},
         "3@5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string disk(m_data.size(), 'j');
        for (const auto& [slot, piece] : c.onDisk) {
            disk.replace(size_t(slot) * kPiece, kPiece, m_data, size_t(piece) * kPiece, kPiece);
        }
        ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", disk));
        NewStorage();
        for (const int32_t piece : c.had) Store().SetPieceStatus(piece, ps::kHave);
        Store().GetPlacement().SetPlacementPairs(c.pairs);
        const std::string xml = Save();
        const std::string status = m_dir / "status.xml";
        WriteJournal(status, xml, {c.journal});
        const std::string body = std::string(c.record) + ";";
        ASSERT_TRUE(platform::WriteFileAtomic(
            status + ".verified",
            *c.record ? HexEncode(Sha1Digest(body).substr(0, 8)) + " " + body + "\n" : ""));
        ASSERT_TRUE(Load(xml, m_metainfo, status));
        ASSERT_TRUE(Store().InitFromMetainfo(m_metainfo, false));
        ASSERT_TRUE(m_storage->Open());
        for (int32_t piece = 0; piece < Store().GetPieceCount(); ++piece) {
            int32_t slot = -1;
            for (const auto& [p, s] : c.found) {
                if (p == piece) slot = s;
            }
            SCOPED_TRACE(piece);
            EXPECT_EQ(Status(piece), slot == -1 ? ps::kMissing : ps::kHave);
            if (slot != -1) {
                EXPECT_EQ(Store().GetPlacement().GetSlotOfPiece(piece), slot);
            }
        }
        m_storage->Close();
        DeleteFileSafe(status + ".journal");
        DeleteFileSafe(status + ".verified");
    }
}

// A status file written before the store was opened again (a task that
// waits in the queue) still places the pieces the journal left unchecked
// where the older file did: the journal it gets keeps naming them, so they
// are verified at the open that follows, whenever it comes.
TEST_F(ResumeDataTest, PiecesLeftUncheckedByADamagedJournalStayNamedUntilTheyAreVerified) {
    ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", std::string(m_data.size(), 'j')));
    Store().SetPieceStatus(7, ps::kHave);
    Store().GetPlacement().SetPlacementPairs({5, 7});
    const std::string status = m_dir / "status.xml";
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(Save()));
    ASSERT_TRUE(m_storage->WriteStatusFile(doc, status));
    ASSERT_TRUE(platform::WriteFileAtomic(status + ".journal", "damaged"));
    ASSERT_TRUE(Load(ReadAll(status), m_metainfo, status));
    EXPECT_EQ(Status(7), ps::kHaveUnchecked);
    CXmlDocument queued;
    ASSERT_TRUE(queued.LoadXml(Save()));
    ASSERT_TRUE(m_storage->WriteStatusFile(queued, status));

    ASSERT_TRUE(Load(ReadAll(status), m_metainfo, status));
    ASSERT_TRUE(Store().InitFromMetainfo(m_metainfo, false));
    ASSERT_TRUE(m_storage->Open());
    EXPECT_EQ(Status(7), ps::kMissing);
}
