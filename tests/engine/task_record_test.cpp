#include "engine/task_record.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/task.h"
#include "engine/task_manager.h"
#include "tests/engine/task_fakes.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kSkeleton[] =
    "<?xml version=\"1.0\" ?>\n<Varnowen Author=\"Pelladyn\" Version=\"0.1\">\n</Varnowen>";

// Every member away from its default, so a member one file drops shows. The
// comment has a line break, which the status file keeps as CR LF.
TaskRecord FullRecord() {
    TaskRecord r;
    r.InfoHash = std::string(20, 'z');
    r.TorrentFile = "Torrents/full.torrent";
    r.TorrentRelativePath = true;
    r.SaveLocation = "/data/Full";
    r.ShowName = "Full";
    r.Catalog = "Films";
    r.SeedOnly = true;
    r.AutoRun = true;
    r.ElapsedTime = 3600;
    r.ElapsedTimeDl = 1800;
    r.DataUpload = 5'000'000'000;
    r.DataDownload = 6'000'000'000;
    r.Publisher = "pub";
    r.PublisherUrl = "http://pub.example/";
    r.Priority = 2;
    r.UploadBytes = 7'000'000'000;
    r.DownloadBytes = 8'000'000'000;
    r.DownloadErrorBytes = 9000;
    r.TaskSpecConfig = true;
    r.UploadRateKept = 3000;
    r.UploadRateMax = 9000;
    r.ChatEnabled = false;
    r.PeerInfoExchangeEnabled = false;
    r.Comment = "line one\r\nline two";
    r.Info_Related_Url = "http://about/";
    r.Info_Catalog = "Game";
    r.Info_Rating = "4";
    r.Submitted = true;
    return r;
}

// A document saved to a file and loaded again, as the next run reads it.
bool SaveAndLoad(const CXmlDocument& written, const std::string& path, CXmlDocument& read) {
    return written.SaveFormatted(path) && read.Load(path);
}

TEST(TaskRecordTest, EveryMemberSurvivesTheListEntryAndTheStatusFile) {
    testsupport::CTempDir dir;
    const TaskRecord full = FullRecord();
    const TaskListSizes sizes{5000, 4000, 1500};

    CXmlDocument list;
    XmlNode root, torrents, entry;
    ASSERT_TRUE(list.LoadXml(kSkeleton) && list.SelectSingleNode("//Varnowen[0]", root));
    ASSERT_TRUE(list.AppendTextElement(torrents, root, "Torrents", ""));
    ASSERT_TRUE(list.AppendTextElement(entry, torrents, "Torrent", ""));
    WriteListEntry(entry, full, sizes);

    CXmlDocument status;
    XmlNode statusRoot, info;
    ASSERT_TRUE(status.LoadXml(kSkeleton) && status.SelectSingleNode("//Varnowen[0]", statusRoot));
    ASSERT_TRUE(status.AppendTextElement(info, statusRoot, "TorrentInfo", ""));
    WriteStatusInfo(info, full);
    WriteStatusTexts(status, statusRoot, full);

    CXmlDocument listRead, statusRead;
    ASSERT_TRUE(SaveAndLoad(list, dir / "Downloads.xml", listRead));
    ASSERT_TRUE(SaveAndLoad(status, dir / "status.xml", statusRead));
    TaskRecord back;
    TaskListSizes sizesBack;
    ASSERT_TRUE(listRead.SelectSingleNode("//Varnowen[0]/Torrents[0]/Torrent[0]", entry));
    ReadListEntry(entry, back, sizesBack);
    EXPECT_EQ(sizesBack, sizes);
    // The list entry alone leaves the status file's part as it was.
    EXPECT_EQ(back.Comment, "");
    EXPECT_EQ(back.UploadBytes, 0);
    ASSERT_TRUE(statusRead.SelectSingleNode("//Varnowen[0]/TorrentInfo", info));
    ReadStatusInfo(info, back);
    ReadStatusTexts(statusRead, back);
    EXPECT_EQ(back, full);
}

TEST(TaskRecordTest, ATaskComesBackWithItsWholeRecord) {
    enginetest::CTaskEnvironment env;
    CTask* task = env.AddTask('a');
    // The names that find the torrent and the status file stay the task's.
    TaskRecord full = FullRecord();
    full.InfoHash = task->GetInfoHash();
    full.TorrentFile = task->GetTorrentFile();
    full.TorrentRelativePath = task->GetRecord().TorrentRelativePath;
    task->ApplyRecord(full);
    ASSERT_TRUE(env.manager->WriteDownloadList(env / "Downloads.xml"));
    ASSERT_TRUE(task->SaveStatus());

    CTaskManager next(env.Services());
    ASSERT_TRUE(next.LoadDownloadList(env / "Downloads.xml"));
    ASSERT_EQ(next.GetList(CTaskManager::kAll).size(), 1u);
    CTask* back = next.GetTask(CTaskManager::kAll, 0);
    ASSERT_TRUE(back->ReadStatus());
    EXPECT_EQ(back->GetRecord(), full);
    // The chosen priority, not the rule's 5, from the list through the
    // status read (which sets the rule's value) and completion.
    EXPECT_EQ(back->GetPriority(), 2);
    EXPECT_EQ(back->RulePriority(true), 2);
}

TEST(TaskRecordTest, PriorityIsReadOnlyWhenChosenAndInRange) {
    for (const auto& [attribute, expected] :
         {std::pair{"", -1}, std::pair{" Priority=\"0\"", 0}, std::pair{" Priority=\"9\"", 9},
          std::pair{" Priority=\"10\"", -1}, std::pair{" Priority=\"-3\"", -1}}) {
        SCOPED_TRACE(attribute);
        CXmlDocument list;
        XmlNode entry;
        ASSERT_TRUE(list.LoadXml(std::string("<Varnowen><Torrents><Torrent ShowName=\"x\"") +
                                 attribute + "/></Torrents></Varnowen>"));
        ASSERT_TRUE(list.SelectSingleNode("//Varnowen[0]/Torrents[0]/Torrent[0]", entry));
        TaskRecord record;
        TaskListSizes sizes;
        ReadListEntry(entry, record, sizes);
        EXPECT_EQ(record.Priority, expected);
        // A list of an older run (no choice) takes the rule, as before.
        CTask task;
        task.ReadListEntry(entry);
        EXPECT_EQ(task.GetPriority(), expected < 0 ? CTask::kNormalPriority : expected);
        EXPECT_EQ(task.RulePriority(true), expected < 0 ? CTask::kCompletePriority : expected);
    }
}

}  // namespace
