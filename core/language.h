/*
 * Expands one macro list into an enum of text identifiers and declares the lookups between
 * identifier, index, path key and current text. A CLanguage object feeds the text table: its
 * folder scan marks which rows of the language table have a file, and a load picks a file by
 * English name, keeps the document and takes the texts from it. The row functions and the menu
 * list go by the same marks, so until a scan has run they know only English. Texts and marks are
 * process-wide and do not belong to the object, while the document, its path and its code do.
 */
#pragma once
// The user-interface texts and the language files.
//
// Every text the user interface shows is one of 262 entries of a process-wide
// table, each addressed by a fixed path key such as "MainWindow::ExitPrompt".
// The table starts with built-in English texts; a language file (the "lang"
// folder of the profile folder, "lang_" + code + ".xml") replaces the texts it
// holds. The same document carries the user-interface layout (menus, trees,
// list columns) that the views read and write back; CLanguage keeps it and
// saves it to the file it came from when it is destroyed.
//
// Getting a text: LanguageText(TextKey::MainWindow_ExitPrompt). A text is a
// template: "${NAME}" marks a variable its user expands, "&" an accelerator.
// Never pass a text as a printf format: a translation can hold "%".
//
// Everything here belongs to the user-interface thread.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml_document.h"

// The text table: identifier, path key, built-in default.
#define HALVERN_LANGUAGE_TEXTS(X)                                                                  \
    X(MainWindow_Caption, "MainWindow::Caption",                                                   \
      "Download: ${G_DOWNLOAD_RATE_KB} KB/s, Upload: ${G_UPLOAD_RATE_KB} KB/s")                    \
    X(MainWindow_ExitPrompt, "MainWindow::ExitPrompt", "Exit Halvern?")                            \
    X(MainWindow_TrayBalloonFinishTitle, "MainWindow::TrayBalloonFinishTitle",                     \
      "Task Download Finished!")                                                                   \
    X(MainWindow_TrayBalloonFinishInfo, "MainWindow::TrayBalloonFinishInfo",                       \
      "Task Name: ${T_DISP_NAME}\r\nTime Spent: ${T_TIME_DL_ELAPSED}\r\nAverage Rate: "            \
      "${T_AVERAGE_DOWNLOAD_RATE_KB} KB/s")                                                        \
    X(Toolbar_Search, "Toolbar::Search", "Search")                                                 \
    X(Toolbar_Transfer, "Toolbar::Transfer", "Transfer")                                           \
    X(Toolbar_Web, "Toolbar::Web", "Web")                                                          \
    X(Toolbar_Maker, "Toolbar::Maker", "Maker")                                                    \
    X(Toolbar_Open, "Toolbar::Open", "Open")                                                       \
    X(Toolbar_Favorite, "Toolbar::Favorite", "Favorites")                                          \
    X(Toolbar_TaskStart, "Toolbar::TaskStart", "Start")                                            \
    X(Toolbar_TaskPause, "Toolbar::TaskPause", "Pause")                                            \
    X(Toolbar_TaskStop, "Toolbar::TaskStop", "Stop")                                               \
    X(Toolbar_TaskOpenDir, "Toolbar::TaskOpenDir", "Open Folder")                                  \
    X(Toolbar_TaskProperty, "Toolbar::TaskProperty", "Properties")                                 \
    X(Toolbar_TaskDelete, "Toolbar::TaskDelete", "Delete")                                         \
    X(Toolbar_TaskMoveUp, "Toolbar::TaskMoveUp", "Move Up")                                        \
    X(Toolbar_TaskMoveDown, "Toolbar::TaskMoveDown", "Move Down")                                  \
    X(Toolbar_Options, "Toolbar::Options", "Options")                                              \
    X(Toolbar_HomePage, "Toolbar::HomePage", "Home Page")                                          \
    X(Toolbar_Exit, "Toolbar::Exit", "Exit")                                                       \
    X(Toolbar_WebBack, "Toolbar::WebBack", "Back")                                                 \
    X(Toolbar_WebForward, "Toolbar::WebForward", "Forward")                                        \
    X(Toolbar_WebStop, "Toolbar::WebStop", "Stop")                                                 \
    X(Toolbar_WebRefresh, "Toolbar::WebRefresh", "Refresh")                                        \
    X(Toolbar_WebLink, "Toolbar::WebLink", "Links")                                                \
    X(Toolbar_Address, "Toolbar::Address", "Address")                                              \
    X(Toolbar_Go, "Toolbar::Go", "Go")                                                             \
    X(TorrentPropertyDlg_Caption, "TorrentPropertyDlg::Caption", "Task Properties...")             \
    X(TorrentPropertyDlg_TitleGeneral, "TorrentPropertyDlg::TitleGeneral", "General")              \
    X(TorrentPropertyDlg_TitleServer, "TorrentPropertyDlg::TitleServer", "Trackers")               \
    X(TorrentPropertyDlg_TitleAdvanced, "TorrentPropertyDlg::TitleAdvanced", "Advanced")           \
    X(TorrentPropertyDlg_SaveLocation, "TorrentPropertyDlg::SaveLocation", "Save Location")        \
    X(TorrentPropertyDlg_TorrentContent, "TorrentPropertyDlg::TorrentContent", "Torrent Content")  \
    X(TorrentPropertyDlg_Comment, "TorrentPropertyDlg::Comment", "Comment")                        \
    X(TorrentPropertyDlg_Name, "TorrentPropertyDlg::Name", "Name")                                 \
    X(TorrentPropertyDlg_SizeInfo, "TorrentPropertyDlg::SizeInfo",                                 \
      "Size: ${T_SEL_SIZE_AUTO} / ${T_SIZE_AUTO}, disk free space: ${T_DISK_FREE_SPACE_AUTO}")     \
    X(TorrentPropertyDlg_PublisherInfo, "TorrentPropertyDlg::PublisherInfo", "Publisher")          \
    X(TorrentPropertyDlg_TaskMode, "TorrentPropertyDlg::TaskMode", "Task Mode")                    \
    X(TorrentPropertyDlg_TrackerHelper, "TorrentPropertyDlg::TrackerHelper",                       \
      "Tracker with | prefix is the equivalent (info sharing) tracker of the one above.")          \
    X(TorrentPropertyDlg_Browse, "TorrentPropertyDlg::Browse", "Browse...")                        \
    X(TorrentPropertyDlg_Download, "TorrentPropertyDlg::Download", "Download")                     \
    X(TorrentPropertyDlg_Resume, "TorrentPropertyDlg::Resume", "Resume")                           \
    X(TorrentPropertyDlg_Seed, "TorrentPropertyDlg::Seed", "Seed")                                 \
    X(TorrentPropertyDlg_Chat, "TorrentPropertyDlg::Chat", "Chat")                                 \
    X(TorrentPropertyDlg_StartNow, "TorrentPropertyDlg::StartNow", "Start Now")                    \
    X(TorrentPropertyDlg_StartLater, "TorrentPropertyDlg::StartLater", "Start Later")              \
    X(TorrentPropertyDlg_TaskDefault, "TorrentPropertyDlg::TaskDefault", "Task Default")           \
    X(TorrentPropertyDlg_SetAsDefault, "TorrentPropertyDlg::SetAsDefault", "Set as Default")       \
    X(TorrentPropertyDlg_FileSelection, "TorrentPropertyDlg::FileSelection", "File Selection")     \
    X(TorrentPropertyDlg_FileListName, "TorrentPropertyDlg::FileListName", "Name")                 \
    X(TorrentPropertyDlg_FileListSize, "TorrentPropertyDlg::FileListSize", "Size")                 \
    X(TorrentPropertyDlg_FileListProcess, "TorrentPropertyDlg::FileListProcess", "Progress")       \
    X(TorrentPropertyDlg_ToDownloadTitle, "TorrentPropertyDlg::ToDownloadTitle",                   \
      "Download Torrent")                                                                          \
    X(TorrentPropertyDlg_ToSeedTitle, "TorrentPropertyDlg::ToSeedTitle", "Seed Torrent")           \
    X(TorrentPropertyDlg_ToContinueTitle, "TorrentPropertyDlg::ToContinueTitle",                   \
      "Continue Torrent")                                                                          \
    X(TorrentPropertyDlg_SelectDefault, "TorrentPropertyDlg::SelectDefault", "Default")            \
    X(TorrentPropertyDlg_TrackerList, "TorrentPropertyDlg::TrackerList", "Tracker List")           \
    X(TorrentPropertyDlg_TaskSpecSettings, "TorrentPropertyDlg::TaskSpecSettings",                 \
      "Task Settings")                                                                             \
    X(TorrentPropertyDlg_EnableSpecSettings, "TorrentPropertyDlg::EnableSpecSettings",             \
      "Use settings of this task")                                                                 \
    X(TorrentPropertyDlg_UploadRateKept, "TorrentPropertyDlg::UploadRateKept",                     \
      "Upload Rate Kept (KB/s)")                                                                   \
    X(TorrentPropertyDlg_UploadRateMax, "TorrentPropertyDlg::UploadRateMax",                       \
      "Upload Rate Max (KB/s)")                                                                    \
    X(TorrentPropertyDlg_Encoding, "TorrentPropertyDlg::Encoding", "Encoding")                     \
    X(TorrentPropertyDlg_EnableChatting, "TorrentPropertyDlg::EnableChatting", "Enable Chat")      \
    X(TorrentPropertyDlg_EnablePeerInfoExchange, "TorrentPropertyDlg::EnablePeerInfoExchange",     \
      "Enable Peer Exchange")                                                                      \
    X(TorrentPropertyDlg_EnablePeerInfoExchangeBanned,                                             \
      "TorrentPropertyDlg::EnablePeerInfoExchangeBanned",                                          \
      "Peer exchange is disabled by the torrent")                                                  \
    X(TorrentMakerDlg_Caption, "TorrentMakerDlg::Caption", "Torrent Maker")                        \
    X(TorrentMakerDlg_TitleGeneral, "TorrentMakerDlg::TitleGeneral", "General")                    \
    X(TorrentMakerDlg_TitleComment, "TorrentMakerDlg::TitleComment", "Comment")                    \
    X(TorrentMakerDlg_Source, "TorrentMakerDlg::Source", "Source")                                 \
    X(TorrentMakerDlg_ChatRoomName, "TorrentMakerDlg::ChatRoomName", "Chat Room Name")             \
    X(TorrentMakerDlg_SingleFile, "TorrentMakerDlg::SingleFile", "Single File")                    \
    X(TorrentMakerDlg_MultiFile, "TorrentMakerDlg::MultiFile", "Folder")                           \
    X(TorrentMakerDlg_ChatRoomOnly, "TorrentMakerDlg::ChatRoomOnly", "Chat Room Only")             \
    X(TorrentMakerDlg_PieceSize, "TorrentMakerDlg::PieceSize", "Piece Size")                       \
    X(TorrentMakerDlg_Output, "TorrentMakerDlg::Output", "Output")                                 \
    X(TorrentMakerDlg_OutputTorrent, "TorrentMakerDlg::OutputTorrent", "Save Torrent As")          \
    X(TorrentMakerDlg_Tracker, "TorrentMakerDlg::Tracker", "Trackers")                             \
    X(TorrentMakerDlg_PublisherInfo, "TorrentMakerDlg::PublisherInfo", "Publisher Info")           \
    X(TorrentMakerDlg_PublisherEmbedded, "TorrentMakerDlg::PublisherEmbedded",                     \
      "Embed the publisher in the torrent")                                                        \
    X(TorrentMakerDlg_Publisher, "TorrentMakerDlg::Publisher", "Publisher")                        \
    X(TorrentMakerDlg_PublisherUrl, "TorrentMakerDlg::PublisherUrl", "Publisher URL")              \
    X(TorrentMakerDlg_Comment, "TorrentMakerDlg::Comment", "Comment")                              \
    X(TorrentSubmitDlg_Caption, "TorrentSubmitDlg::Caption", "Torrent Submit")                     \
    X(TorrentSubmitDlg_TaskName, "TorrentSubmitDlg::TaskName", "Task Name")                        \
    X(TorrentSubmitDlg_TaskSize, "TorrentSubmitDlg::TaskSize", "Task Size")                        \
    X(TorrentSubmitDlg_SubmitState, "TorrentSubmitDlg::SubmitState", "Submit State")               \
    X(TorrentSubmitDlg_InfoHash, "TorrentSubmitDlg::InfoHash", "InfoHash")                         \
    X(TorrentSubmitDlg_Publisher, "TorrentSubmitDlg::Publisher", "Publisher")                      \
    X(TorrentSubmitDlg_PublisherUrl, "TorrentSubmitDlg::PublisherUrl", "Publisher URL")            \
    X(TorrentSubmitDlg_Catalog, "TorrentSubmitDlg::Catalog", "Catalog")                            \
    X(TorrentSubmitDlg_Rating, "TorrentSubmitDlg::Rating", "Rating")                               \
    X(TorrentSubmitDlg_RelatedUrl, "TorrentSubmitDlg::RelatedUrl", "Related URL")                  \
    X(TorrentSubmitDlg_Comment, "TorrentSubmitDlg::Comment", "Comment")                            \
    X(TorrentSubmitDlg_Submit, "TorrentSubmitDlg::Submit", "Submit")                               \
    X(TorrentSubmitDlg_Cancel, "TorrentSubmitDlg::Cancel", "Cancel")                               \
    X(TorrentSubmitDlg_HasSubmit, "TorrentSubmitDlg::HasSubmit", "Submitted")                      \
    X(TorrentSubmitDlg_HasNotSubmit, "TorrentSubmitDlg::HasNotSubmit", "Not Submitted")            \
    X(TorrentStatus_Stop, "TorrentStatus::Stop", "Stopped")                                        \
    X(TorrentStatus_Download, "TorrentStatus::Download", "Downloading")                            \
    X(TorrentStatus_Upload, "TorrentStatus::Upload", "Seeding")                                    \
    X(TorrentStatus_Pause, "TorrentStatus::Pause", "Paused")                                       \
    X(TorrentStatus_ConnectTracker, "TorrentStatus::ConnectTracker", "Connecting Tracker")         \
    X(TorrentStatus_ConnectPeer, "TorrentStatus::ConnectPeer", "Connecting Peers")                 \
    X(TorrentStatus_HashCheck, "TorrentStatus::HashCheck", "Checking")                             \
    X(TorrentStatus_Queued, "TorrentStatus::Queued", "Queued")                                     \
    X(TorrentStatus_TrackerReplyCut, "TorrentStatus::TrackerReplyCut",                             \
      "(the reply was cut, its trailing bytes ignored)")                                           \
    X(TaskPriority_Highest, "TaskPriority::Highest", "Highest")                                    \
    X(TaskPriority_High, "TaskPriority::High", "High")                                             \
    X(TaskPriority_Normal, "TaskPriority::Normal", "Normal")                                       \
    X(TaskPriority_Low, "TaskPriority::Low", "Low")                                                \
    X(TaskPriority_Lowest, "TaskPriority::Lowest", "Lowest")                                       \
    X(PeerInfo_Local, "PeerInfo::Local", "Local")                                                  \
    X(PeerInfo_Remote, "PeerInfo::Remote", "Remote")                                               \
    X(PeerInfo_UDP, "PeerInfo::UDP", "NAT Traversal")                                              \
    X(PeerInfo_Connecting, "PeerInfo::Connecting", "Connecting")                                   \
    X(PeerInfo_Connected, "PeerInfo::Connected", "Connected")                                      \
    X(PeerInfo_DisConnected, "PeerInfo::DisConnected", "Disconnected")                             \
    X(FileInfo_ReadWrite, "FileInfo::ReadWrite", "Read & Write")                                   \
    X(FileInfo_Read, "FileInfo::Read", "Read")                                                     \
    X(FileInfo_Error, "FileInfo::Error", "Error: ")                                                \
    X(FileInfo_DiskFull, "FileInfo::DiskFull", "Disk Full")                                        \
    X(FileInfo_IoError, "FileInfo::IoError", "Disk IO Error")                                      \
    X(FileInfo_VeryHigh, "FileInfo::VeryHigh", "Very High")                                        \
    X(FileInfo_High, "FileInfo::High", "High")                                                     \
    X(FileInfo_Normal, "FileInfo::Normal", "Normal")                                               \
    X(FileInfo_Banned, "FileInfo::Banned", "Banned")                                               \
    X(Chat_OnlineUsers, "Chat::OnlineUsers", "Online Users")                                       \
    X(Chat_NickAnonymous, "Chat::NickAnonymous", "Anonymous")                                      \
    X(Chat_ButtonSend, "Chat::ButtonSend", "&Send")                                                \
    X(Chat_SendToAll, "Chat::SendToAll", "Send to All")                                            \
    X(Chat_SendToUser, "Chat::SendToUser", "Send to ${NICK_NAME}")                                 \
    X(Chat_PM, "Chat::PM", "PM")                                                                   \
    X(Chat_PromptDisabled, "Chat::PromptDisabled",                                                 \
      "Chatting is disabled now, please enable it in the Options dialog")                          \
    X(Chat_PromptDisabledInTask, "Chat::PromptDisabledInTask",                                     \
      "Chatting is disabled for this task, please enable it in the task properties dialog")        \
    X(Chat_PromptPMHelp, "Chat::PromptPMHelp",                                                     \
      "Double-click a user in the online list to send a private message (PM). ")                   \
    X(Chat_PromptSendInterval, "Chat::PromptSendInterval",                                         \
      "Please wait 3 seconds before sending another message")                                      \
    X(Chat_PromptCommandHelp, "Chat::PromptCommandHelp",                                           \
      "Chatting Command List:\r\n /? /help      : Show this help\r\n /nick [nick]  : change/show " \
      "my nick name\r\n /clear        : clear screen\r\n")                                         \
    X(Chat_PromptNickChanged, "Chat::PromptNickChanged",                                           \
      "Your nick name was changed to: ${NICK_NAME}")                                               \
    X(Chat_PromptNickDisplay, "Chat::PromptNickDisplay", "Your nick name is: ${NICK_NAME}")        \
    X(Chat_MessagePublic, "Chat::MessagePublic", "${NICK_NAME}: ")                                 \
    X(Chat_PmToOther, "Chat::PmToOther", "PM to ${NICK_NAME}: ")                                   \
    X(Chat_PmToMe, "Chat::PmToMe", "${NICK_NAME} PM to you: ")                                     \
    X(Options_Title, "Options::Title", "Preferences")                                              \
    X(Options_TitleConnection, "Options::TitleConnection", "Connection")                           \
    X(Options_TitleConnectionProxy, "Options::TitleConnectionProxy", "Proxy")                      \
    X(Options_TitleTask, "Options::TitleTask", "Task")                                             \
    X(Options_TitleDownload, "Options::TitleDownload", "Download")                                 \
    X(Options_TitleUpload, "Options::TitleUpload", "Upload")                                       \
    X(Options_TitleChat, "Options::TitleChat", "Chat")                                             \
    X(Options_TitleAppearance, "Options::TitleAppearance", "Appearance")                           \
    X(Options_TitleAdvanced, "Options::TitleAdvanced", "Advanced")                                 \
    X(Options_TitleAdvancedExtension, "Options::TitleAdvancedExtension", "Extensions")             \
    X(Options_TitleAdvancedConnection, "Options::TitleAdvancedConnection", "Connection")           \
    X(Options_TitleAdvancedIP, "Options::TitleAdvancedIP", "IP Rules")                             \
    X(Options_TitleAdvancedDiskCache, "Options::TitleAdvancedDiskCache", "Disk Cache")             \
    X(Options_Connection_GroupGeneral, "Options::Connection::GroupGeneral", "General")             \
    X(Options_Connection_GroupSchedule, "Options::Connection::GroupSchedule", "Schedule")          \
    X(Options_Connection_GlobalMaxDownloadRate, "Options::Connection::GlobalMaxDownloadRate",      \
      "Max Download Rate (KB/s)")                                                                  \
    X(Options_Connection_GlobalMaxUploadRate, "Options::Connection::GlobalMaxUploadRate",          \
      "Max Upload Rate (KB/s)")                                                                    \
    X(Options_Connection_RateNotice, "Options::Connection::RateNotice", "0 means no limit")        \
    X(Options_Connection_RateNoLimit, "Options::Connection::RateNoLimit", "No Limit")              \
    X(Options_Connection_GroupListenPort, "Options::Connection::GroupListenPort",                  \
      "Listening Port")                                                                            \
    X(Options_Connection_ListeningMode, "Options::Connection::ListeningMode",                      \
      "Listen for incoming connections")                                                           \
    X(Options_Connection_NoListeningMode, "Options::Connection::NoListeningMode", "Do not listen") \
    X(Options_Connection_ChooseRandomPort, "Options::Connection::ChooseRandomPort", "Random Port") \
    X(Options_Connection_MaxDownloadingTask, "Options::Connection::MaxDownloadingTask",            \
      "Max Downloading Tasks")                                                                     \
    X(Options_Connection_RunNewTaskWhenDlBelow, "Options::Connection::RunNewTaskWhenDlBelow",      \
      "Start another task while the download rate is below (KB/s)")                                \
    X(Options_Proxy_GroupProxy, "Options::Proxy::GroupProxy", "Proxy Server")                      \
    X(Options_Proxy_GroupProxyAuth, "Options::Proxy::GroupProxyAuth", "Authentication")            \
    X(Options_Proxy_ProxyAuthRequired, "Options::Proxy::ProxyAuthRequired",                        \
      "The proxy requires authentication")                                                         \
    X(Options_Proxy_ProxyType, "Options::Proxy::ProxyType", "Type")                                \
    X(Options_Proxy_ProxyServer, "Options::Proxy::ProxyServer", "Server")                          \
    X(Options_Proxy_ProxyPort, "Options::Proxy::ProxyPort", "Port")                                \
    X(Options_Proxy_ProxyUsername, "Options::Proxy::ProxyUsername", "User Name")                   \
    X(Options_Proxy_ProxyPassword, "Options::Proxy::ProxyPassword", "Password")                    \
    X(Options_Proxy_ProxyForHttpOnly, "Options::Proxy::ProxyForHttpOnly",                          \
      "Use the proxy for tracker connections only")                                                \
    X(Options_Task_DefaultDownloadPath, "Options::Task::DefaultDownloadPath",                      \
      "Default Download Folder")                                                                   \
    X(Options_Task_NewTaskNoPrompt, "Options::Task::NewTaskNoPrompt",                              \
      "Add new tasks without asking")                                                              \
    X(Options_Task_DefaultBtClient, "Options::Task::DefaultBtClient",                              \
      "Open .torrent files with Halvern")                                                          \
    X(Options_Task_DeleteZeroSizeFileOnTaskRemove,                                                 \
      "Options::Task::DeleteZeroSizeFileOnTaskRemove",                                             \
      "Delete empty files when a task is removed")                                                 \
    X(Options_Task_AddUnfinishedExtension, "Options::Task::AddUnfinishedExtension",                \
      "Add an extension to unfinished files")                                                      \
    X(Options_Task_TorrentCache, "Options::Task::TorrentCache",                                    \
      "Keep a copy of every added torrent")                                                        \
    X(Options_Task_AllocateFirst, "Options::Task::AllocateFirst",                                  \
      "Allocate disk space before downloading")                                                    \
    X(Options_Task_DiskAllocationBlock, "Options::Task::DiskAllocationBlock",                      \
      "Disk Allocation Block")                                                                     \
    X(Options_Task_GroupWhenDownloadFinished, "Options::Task::GroupWhenDownloadFinished",          \
      "When a Download Finishes")                                                                  \
    X(Options_Task_HashCheckOnFinished, "Options::Task::HashCheckOnFinished",                      \
      "Check the hashes again")                                                                    \
    X(Options_Task_AutoStopTaskWhenShareRatio, "Options::Task::AutoStopTaskWhenShareRatio",        \
      "Stop seeding at share ratio (%)")                                                           \
    X(Options_Task_NoAutoStopTaskWhenFewSeed, "Options::Task::NoAutoStopTaskWhenFewSeed",          \
      "Keep seeding while there are fewer seeds than")                                             \
    X(Options_Task_ShutdownWhenAllFinished, "Options::Task::ShutdownWhenAllFinished",              \
      "Shut down the computer when all tasks are finished")                                        \
    X(Options_Task_MaxUploadRatePerTask, "Options::Task::MaxUploadRatePerTask",                    \
      "Max Upload Rate per Task (KB/s)")                                                           \
    X(Options_Task_MinUploadRatePerTask, "Options::Task::MinUploadRatePerTask",                    \
      "Min Upload Rate per Downloading Task (KB/s)")                                               \
    X(Options_Task_MinUploadRatePerSeedTask, "Options::Task::MinUploadRatePerSeedTask",            \
      "Min Upload Rate per Seeding Task (KB/s)")                                                   \
    X(Options_Chat_EnableChat, "Options::Chat::EnableChat", "Enable Chat")                         \
    X(Options_Chat_ChatNickName, "Options::Chat::ChatNickName", "Nickname")                        \
    X(Options_Appearance_GroupStartup, "Options::Appearance::GroupStartup", "Startup")             \
    X(Options_Appearance_StartupWithWindows, "Options::Appearance::StartupWithWindows",            \
      "Start Halvern when I log in")                                                               \
    X(Options_Appearance_StartupAutoRunTask, "Options::Appearance::StartupAutoRunTask",            \
      "Resume tasks at start")                                                                     \
    X(Options_Appearance_StartupMinimized, "Options::Appearance::StartupMinimized",                \
      "Start minimized")                                                                           \
    X(Options_Appearance_StartupShowWeb, "Options::Appearance::StartupShowWeb",                    \
      "Show the welcome page")                                                                     \
    X(Options_Appearance_StartupWelcomeURL, "Options::Appearance::StartupWelcomeURL",              \
      "Welcome Page Address")                                                                      \
    X(Options_Appearance_GroupRunning, "Options::Appearance::GroupRunning", "Running")             \
    X(Options_Appearance_MinimizeToTray, "Options::Appearance::MinimizeToTray",                    \
      "Minimize to the tray")                                                                      \
    X(Options_Appearance_AddMakerToExplorerRuntime,                                                \
      "Options::Appearance::AddMakerToExplorerRuntime",                                            \
      "Offer the torrent maker in the file manager")                                               \
    X(Options_Appearance_MaxDisplayPeers, "Options::Appearance::MaxDisplayPeers",                  \
      "Max Peers Shown")                                                                           \
    X(Options_Appearance_TrayBalloonNotify, "Options::Appearance::TrayBalloonNotify",              \
      "Notify when a task finishes")                                                               \
    X(Options_Appearance_TrayBalloonTimeOut, "Options::Appearance::TrayBalloonTimeOut",            \
      "Notification Time (seconds)")                                                               \
    X(Options_Appearance_AvoidSuspendMode, "Options::Appearance::AvoidSuspendMode",                \
      "Keep the computer awake while tasks run")                                                   \
    X(Options_Appearance_GroupExit, "Options::Appearance::GroupExit", "Exit")                      \
    X(Options_Appearance_CloseToTray, "Options::Appearance::CloseToTray",                          \
      "The close button hides the window in the tray")                                             \
    X(Options_Appearance_ConfirmExit, "Options::Appearance::ConfirmExit", "Ask before exit")       \
    X(Options_Appearance_UrlOpenInVN, "Options::Appearance::UrlOpenInVN",                          \
      "Open web addresses in the built-in browser")                                                \
    X(Options_Appearance_ShowToolbarText, "Options::Appearance::ShowToolbarText",                  \
      "Show toolbar texts")                                                                        \
    X(Options_UpdateCheck, "Options::UpdateCheck", "Look for a new version at start")              \
    X(Options_BackupTrackersActiveTime, "Options::BackupTrackersActiveTime",                       \
      "Use the backup trackers after (minutes)")                                                   \
    X(Options_BackupTrackers, "Options::BackupTrackers", "Backup Trackers")                        \
    X(Options_TitleWebAddresses, "Options::WebAddresses", "Web addresses")                         \
    X(Options_PortalUrl, "Options::PortalUrl", "Portal (PortalUrl)")                               \
    X(Options_SearchDownloadUrl, "Options::SearchDownloadUrl",                                     \
      "Search service download address (SearchDownloadUrl)")                                       \
    X(Options_SubmitServiceUrl, "Options::SubmitServiceUrl",                                       \
      "Torrent submission service (SubmitServiceUrl)")                                             \
    X(Options_HomePageUrl, "Options::HomePageUrl", "Home page (HomePageUrl)")                      \
    X(Options_ForumUrl, "Options::ForumUrl", "Forums (ForumUrl)")                                  \
    X(Options_DocsUrl, "Options::DocsUrl", "Help pages (DocsUrl)")                                 \
    X(Options_ChatSiteUrl, "Options::ChatSiteUrl", "Chat site (ChatSiteUrl)")                      \
    X(Options_WebSearchUrl, "Options::WebSearchUrl",                                               \
      "Web search, the words appended (WebSearchUrl)")                                             \
    X(Options_WebSearchChineseUrl, "Options::WebSearchChineseUrl",                                 \
      "Web search in Simplified Chinese (WebSearchChineseUrl)")                                    \
    X(Options_NatHelperTrackers, "Options::NatHelperTrackers",                                     \
      "NAT helper trackers, one a line (UDPNatHelperTrackers)")                                    \
    X(Options_HashThreadLowPriority, "Options::HashThreadLowPriority",                             \
      "Check hashes at low priority")                                                              \
    X(Options_AdvConnection_EnableUPnP, "Options::AdvConnection::EnableUPnP",                      \
      "Map the listening port by UPnP")                                                            \
    X(Options_AdvConnection_EnableICSICF, "Options::AdvConnection::EnableICSICF",                  \
      "Open the listening port in the firewall")                                                   \
    X(Options_AdvConnection_ReleasePortOnExit, "Options::AdvConnection::ReleasePortOnExit",        \
      "Remove the port mappings at exit")                                                          \
    X(Options_AdvConnection_EnableNATPassthrough, "Options::AdvConnection::EnableNATPassthrough",  \
      "NAT Traversal")                                                                             \
    X(Options_AdvConnection_SendBufferSize, "Options::AdvConnection::SendBufferSize",              \
      "Send Buffer Size")                                                                          \
    X(Options_AdvConnection_SocketStartIntervalms,                                                 \
      "Options::AdvConnection::SocketStartIntervalms", "Time Between Connection Attempts (ms)")    \
    X(Options_AdvConnection_MaxTcpConnectionAttempts,                                              \
      "Options::AdvConnection::MaxTcpConnectionAttempts", "Max Half-Open Connections")             \
    X(Options_AdvConnection_GlobalUploadSlotsMax, "Options::AdvConnection::GlobalUploadSlotsMax",  \
      "Max Upload Slots")                                                                          \
    X(Options_AdvConnection_GlobalUploadSlotsKept,                                                 \
      "Options::AdvConnection::GlobalUploadSlotsKept", "Min Upload Slots")                         \
    X(Options_AdvConnection_ConnectionPerTaskMax, "Options::AdvConnection::ConnectionPerTaskMax",  \
      "Max Connections per Task")                                                                  \
    X(Options_AdvConnection_ConnectionPerTaskKept,                                                 \
      "Options::AdvConnection::ConnectionPerTaskKept", "Connections Kept per Task")                \
    X(Options_AdvConnection_PeerLogSize, "Options::AdvConnection::PeerLogSize", "Peer Log Lines")  \
    X(Options_AdvConnection_UpDownRatio, "Options::AdvConnection::UpDownRatio",                    \
      "Upload/Download Ratio per Peer (%)")                                                        \
    X(Options_AdvConnection_MinUploadRate, "Options::AdvConnection::MinUploadRate",                \
      "Min Upload Rate per Peer (KB/s)")                                                           \
    X(Options_IP_EnableReportLanIp, "Options::IP::EnableReportLanIp",                              \
      "Report the LAN address to trackers")                                                        \
    X(Options_IP_EnableIPFilterFile, "Options::IP::EnableIPFilterFile", "Use the IP filter file")  \
    X(Options_IP_MaxSessionPerIpAsDownloader, "Options::IP::MaxSessionPerIpAsDownloader",          \
      "Max Sessions per Address when Downloading")                                                 \
    X(Options_IP_MaxSessionPerIpAsSeeder, "Options::IP::MaxSessionPerIpAsSeeder",                  \
      "Max Sessions per Address when Seeding")                                                     \
    X(Options_DiskCache_EnableSystemCache, "Options::DiskCache::EnableSystemCache",                \
      "Use the system file cache")                                                                 \
    X(Options_DiskCache_MinCacheSize, "Options::DiskCache::MinCacheSize", "Min Cache Size (MB)")   \
    X(Options_DiskCache_MaxCacheSize, "Options::DiskCache::MaxCacheSize", "Max Cache Size (MB)")   \
    X(Options_DiskCache_MinFreePhysMem, "Options::DiskCache::MinFreePhysMem",                      \
      "Min Free Physical Memory (MB)")                                                             \
    X(Options_DiskCache_EnableReadCache, "Options::DiskCache::EnableReadCache",                    \
      "Cache blocks read for uploading")                                                           \
    X(Options_DiskCache_AutoResizeCache, "Options::DiskCache::AutoResizeCache",                    \
      "Size the cache automatically")                                                              \
    X(TipsDlg_DontShowAgain, "TipsDlg::DontShowAgain", "Do not show at the next start")            \
    X(Common_OK, "Common::OK", "OK")                                                               \
    X(Common_Cancel, "Common::Cancel", "Cancel")                                                   \
    X(Common_True, "Common::True", "True")                                                         \
    X(Common_False, "Common::False", "False")                                                      \
    X(Common_HashCheck, "Common::HashCheck", "Hash Check")                                         \
    X(Common_Ignore, "Common::Ignore", "Ignore")                                                   \
    X(Common_Auto, "Common::Auto", "Auto")                                                         \
    X(Common_AutoDetect, "Common::AutoDetect", "Auto Detect")                                      \
    X(Common_Enable, "Common::Enable", "Enable")                                                   \
    X(Common_Disable, "Common::Disable", "Disable")                                                \
    X(Common_Never, "Common::Never", "Never")                                                      \
    X(Common_Browse, "Common::Browse", "Browse...")                                                \
    X(Registry_VarnowenUnfinishedFile, "Registry::VarnowenUnfinishedFile",                         \
      "Halvern Unfinished Download File")                                                          \
    X(Registry_FileMaker, "Registry::FileMaker", "&Create .torrent via Halvern")                   \
    X(Registry_DirectoryMaker, "Registry::DirectoryMaker", "&Create .torrent via Halvern")         \
    X(Message_TorrentExisted, "Message::TorrentExisted",                                           \
      "This torrent is already in the task list!")                                                 \
    X(Message_TorrentDecodeError, "Message::TorrentDecodeError",                                   \
      "Unable to read the torrent file! Please download it again.")                                \
    X(Message_TorrentDeleteInclFiles, "Message::TorrentDeleteInclFiles",                           \
      "Are you sure you want to remove the task including all downloaded files?")                  \
    X(Message_TorrentDelete, "Message::TorrentDelete",                                             \
      "Are you sure you want to remove the task? (keeping downloaded files)")                      \
    X(Message_FileLargerThan4GB, "Message::FileLargerThan4GB",                                     \
      "Some of the files are larger than 4 GiB. Please choose a save location on a file "          \
      "system that holds files over 4 GiB!")                                                       \
    X(Message_ShutDownComputer, "Message::ShutDownComputer",                                       \
      "All tasks in Halvern are finished and stopped now. \r\nYour computer will be shut down "    \
      "automatically in a few minutes.")                                                           \
    X(Message_CancelShutDown, "Message::CancelShutDown", "&Cancel shutdown")                       \
    X(Message_HttpsTrackerNotSupported, "Message::HttpsTrackerNotSupported",                       \
      "https trackers are not supported: only http and udp trackers are contacted")                \
    X(Message_HttpsTorrentUrlNotSupported, "Message::HttpsTorrentUrlNotSupported",                 \
      "https addresses of .torrent files are not supported: download the file and open it")

// The values follow the order of the list, from 0: MainWindow_Caption is 0, MainWindow_ExitPrompt
// is 1, Toolbar_Search is 4. An entry put in the middle therefore shifts the ones after it, so a
// number must not be stored in a file or setting; the path key is the stable name. The identifier
// is not computed from the key either: Options_TitleWebAddresses has the key
// "Options::WebAddresses". Being an enum class, it needs a cast to become an index, and int as its
// base makes that cast exact.
enum class TextKey : int {
// Keeps only the first of the three arguments, so X(Common_OK, "Common::OK", "OK") becomes the
// enumerator Common_OK and a comma. The key and the text are dropped here; a source that needs
// them can expand the same list with another macro and get its rows in the same order as the enum.
// A text split over several literals is still one argument, since no comma stands between the
// pieces, and commas inside a literal do not separate arguments.
#define HALVERN_TEXT_ENUM(name, key, text) name,
    // The list calls whichever macro it is given, so the helper has to be defined at this point
    // and can be undefined straight after. When adding an entry, keep the backslash on every line
    // of the list except the last: a new final entry means that the former last line needs one. Do
    // not put a // comment inside the list, because the lines are joined before comments are
    // removed and it would swallow the entries after it.
    HALVERN_LANGUAGE_TEXTS(HALVERN_TEXT_ENUM)
#undef HALVERN_TEXT_ENUM
        Count
};
// Valid indexes run from 0 to kLanguageTextCount - 1, that is 0 to 276. Count itself is one past
// the last entry and names no text, so LanguageText(TextKey::Count) falls under the out-of-range
// rule and gives "". Count has to stay the last enumerator, after the expanded list, or this
// number no longer equals the size of the table.
constexpr int kLanguageTextCount = static_cast<int>(TextKey::Count);
// Stops the build when an entry is added or lost by accident, for instance by a line dropped in a
// merge. Adding one text on purpose means raising the number to 278 in the same change. It checks
// the count alone: two entries swapped, or one replaced by another, still pass, and so does a key
// that appears twice.
static_assert(kLanguageTextCount == 277);

// The program's name where a text names it by its old one.
std::string RebrandText(std::string text);

// The current text of an entry; "" for an index out of range.
const std::string& LanguageText(TextKey key);
// The form for computed indexes, such as a loop from 0 to kLanguageTextCount - 1 or an index that
// FindLanguageKey has filled in; index 1 gives the same text as TextKey::MainWindow_ExitPrompt.
// The two overloads cannot be confused, since an enum class value does not turn into an int by
// itself. The result is a reference, and a load replaces texts, so copy the string if it has to
// stay the same across a language change.
const std::string& LanguageText(int index);
// The path key of an entry; nullptr out of range.
const char* LanguageKey(int index);
// The entry of a path key (case-sensitive); false for no key.
bool FindLanguageKey(const std::string& key, int& index);

// Copies of "Common::OK", "Common::True" and "Common::False" for the option
// tree controls, refreshed by every load.
struct SharedDialogTexts {
    // The three initial values repeat the built-in texts of their table entries, so the option
    // controls have captions even before the first load. Whoever changes the built-in text of one
    // of these entries has to change it here as well, or the caption will differ depending on
    // whether a load has taken place.
    std::string ok = "OK";
    // Carries the text of "Common::True", so the built-in caption reads "True", not "Yes" as the
    // member name might suggest. The same holds for the member below, which carries "False". Code
    // that compares a caption with a fixed English word would stop working once a translation is
    // loaded; compare it with the member instead.
    std::string yes = "True";
    std::string no = "False";
};
// The result is const because the struct only mirrors table entries: a caller that wrote to it
// would make it disagree with LanguageText, and the next load would undo the change. A control
// that copies a caption when it is created keeps the old language after a later load, so read the
// struct again when the controls are rebuilt or redrawn.
const SharedDialogTexts& GetSharedDialogTexts();

// Back to the built-in texts with only English available, as at start-up.
// For tests: the tables are process-wide.
void ResetLanguageTablesForTest();

// The built-in English language file (UTF-8), compiled in from res/.
std::string_view GetBuiltinLanguageFile();

// The language table: 36 languages; row r's menu command is 33000 + r.
constexpr int kLanguageRowCount = 36;
// With 36 rows the menu uses the ids 33000 to 33035, and no other command may take a number in
// that block. The way back is a subtraction: command 33007 means row 7. Check that the result lies
// in 0 to kLanguageRowCount - 1 before using it as a row. Growing the table extends the block
// upwards, and moving a row changes the command id of that language.
constexpr int kLanguageMenuFirstId = 33000;
struct LanguageRow {
    // The same kind of number that GetUserDefaultLanguageId returns, so a row can be matched to
    // the user's language by plain equality. A Windows language id holds the language in its low
    // ten bits and the regional variant above them: 1033 is 0x0409, language 9 with variant 1.
    // Compare the whole value where variants matter; Simplified and Traditional Chinese, 0x0804
    // and 0x0404, share the low part and differ only in the upper one.
    int languageId;           // the Windows language id the row stands for
    // Becomes part of the file name, so "en_us" leads to "lang_en_us.xml". Changing a code
    // therefore cuts the row off from language files already in users' profile folders. The
    // spelling, including upper and lower case, has to match the file on a case-sensitive file
    // system. The row holds a bare pointer and owns nothing, so it must point to characters that
    // live as long as the row, as a string literal does.
    const char* code;         // "en_us"
    // The name that CLanguage::Load expects and GetLanguageName gives back, which makes it an
    // identifier as well as a label. It must not be translated. If it is reworded, a setting saved
    // with the old spelling matches no row any more, and the next load falls back to the user's
    // own language or to English.
    const char* englishName;  // what the setting Language holds
};
// Expects a row from 0 to kLanguageRowCount - 1, that is 0 to 35. A reference has no way to say
// "no such row", unlike the empty string that GetLanguageNameByIndex can return, so check a number
// that comes from a menu command first. The struct has no field for availability: to learn whether
// the row can be loaded, ask GetLanguageNameByIndex and test the result for "".
const LanguageRow& GetLanguageRow(int row);
// The English name of a row whose file is available; "" otherwise.
std::string GetLanguageNameByIndex(int row);
// The code of the available row for the user's own language, else "en_us".
std::string GetDefaultLanguageCode();
// The user's language as a Windows language id, from the locale
// (LC_ALL, LC_MESSAGES, LANG); 1033 (English) when it names none we know.
int GetUserDefaultLanguageId();
// This test and the next one take no argument and stand outside CLanguage: they ask about the
// user, not about the language now loaded, and the two can differ when the user has picked another
// language in the menu. False from one does not imply true from the other, so a caller that treats
// both scripts and everything else differently needs both calls and a default branch.
bool IsSimplifiedChineseUser();
bool IsTraditionalChineseUser();

// One item of the language menu: command id and caption.
struct LanguageMenuItem {
    // Counts from the table row, not from the place in the returned list. If only rows 0 and 7 are
    // available, the list has two items with the ids 33000 and 33007. To handle a choice, subtract
    // kLanguageMenuFirstId, pass the row to GetLanguageNameByIndex and give the name to
    // CLanguage::Load. Using the id as an index into the list would pick the wrong item as soon as
    // a row before it is missing.
    int commandId;
    // For display; tell items apart by commandId. The string is held by value, so a returned list
    // stays usable after a later scan or load, but it then shows the state at the time of the
    // call. Ask for a new list after each scan so that the menu offers the files that are there
    // now.
    std::string caption;
};
// An item per available row, in table order; the shell puts them in its menu.
std::vector<LanguageMenuItem> GetLanguageMenuItems();

// Expected order of use: ScanLanguageFiles, then Load, then GetDocument for the views that read
// and write the layout, and finally destruction, which is when changed layout reaches the disk.
// The views must have finished writing before the object is deleted, and if it is never deleted
// their changes are lost. The texts are not kept here: LanguageText works without an object, and
// loaded texts sit in the process-wide table. Document, file path, snapshot and code describe one
// load and have to change together.
class CLanguage {
public:
    // Takes no language name, so choosing one is a separate step. Until Load has returned true
    // there is no layout document, and a view created earlier has to cope with a null GetDocument.
    // Texts can be asked for even then, because the table starts with the built-in English ones.
    CLanguage();
    // Saves the document back to the file it was loaded from when the views
    // changed it, so the layout they wrote into it persists.
    ~CLanguage();
    // Two objects with the same document file would each save on destruction, and the later one
    // would overwrite the layout saved by the first. The unique_ptr member rules out copying
    // anyway; the deletion states it as a rule. Declaring it also means that no move constructor
    // is generated, so the object stays where it was created and is passed by pointer or
    // reference.
    CLanguage(const CLanguage&) = delete;
    // Assignment would put another document in place of the current one without passing through
    // the destructor, where changed layout is saved. To switch languages, call Load on the
    // existing object instead; pointers to the object, such as g_language, then stay valid.
    CLanguage& operator=(const CLanguage&) = delete;

    // Marks the rows whose file is in the language folder.
    void ScanLanguageFiles();
    // Loads the language of that English name, else the user's own, else
    // English; takes its texts and rebrands them. A user's file that does not
    // parse is never overwritten: the built-in English text is used from
    // memory and not saved anywhere. False only when no document could be
    // had at all; the texts then stay as they were.
    bool Load(const std::string& englishName);

    // Tells which language was really loaded, which need not be the one asked for: a name without
    // a usable file ends in the user's own language or in "en_us". Read it after Load instead of
    // assuming the request was met. The result is a copy, so a code fetched before a load can be
    // compared with the one after it to see whether the language changed.
    std::string GetCode() const { return m_code; }
    // The English name of the row of the current code; "" when none.
    std::string GetLanguageName() const;
    // Unlike GetCode this returns a reference to the member, so what it refers to can change with
    // the next load and ends with the object. Copy the string if it is to be kept longer, for
    // example in a dialog that stays open while the language is switched.
    const std::string& GetTranslator() const { return m_translator; }
    // The layout document; nullptr until a load succeeded.
    CXmlDocument* GetDocument() const { return m_document.get(); }
    // The file the document came from; empty when it came from memory.
    const std::string& GetDocumentFile() const { return m_documentFile; }

    // The language folder and a code's file in it.
    static std::string LanguageFolder();
    // Static, so a path can be formed before any language is loaded and for a language other than
    // the current one. It wants the code of a row, not its English name: "en_us" gives the file
    // "lang_en_us.xml" in LanguageFolder(). Getting a path does not show that the file exists; the
    // availability marks set by ScanLanguageFiles are there for that.
    static std::string LanguageFile(const std::string& code);

private:
    // Takes the English name as Load does, and is private because an open document is not yet a
    // finished load: the texts still have to be taken from it. The order matters. Load promises
    // that the texts stay as they were when no document can be had, so a document must be in hand
    // before the first table entry is changed.
    bool Open(const std::string& englishName);
    // Works on one code and fills a document supplied by the caller, so a candidate can be read
    // without disturbing m_document. After false, do not use what doc holds. A file that exists
    // but does not parse is not an ordinary miss: Load then has to end with the built-in English
    // text and an empty m_documentFile, because a path left there would let the destructor write
    // over the user's file.
    bool TryFile(const std::string& code, CXmlDocument& doc);
    // Has no parameter and no result, so it works on the members and needs m_document to be set;
    // call it only after a document has been opened. With nothing to return, a text absent from
    // the file cannot make the load fail. Whatever changes the table during a load must also bring
    // the SharedDialogTexts copies up to date, or the option controls show another language than
    // the rest.
    void Parse();

    // The only owner of the document. GetDocument hands out the bare pointer, which callers must
    // not delete; they should fetch it again after a Load instead of keeping it, since replacing
    // the document frees the old one. Views write into it directly and nothing tells CLanguage
    // about a change, which is why a change has to be found by comparison with m_loadedXml.
    std::unique_ptr<CXmlDocument> m_document;
    // Decides both where the document is saved and whether it may be saved at all: empty means
    // there is no file to write to, as with the built-in English text. It must always be set or
    // cleared together with m_document. A path left over from an earlier load would send one
    // language's document into another language's file.
    std::string m_documentFile;
    // If a view stores a new column width, the document no longer equals this text and is written;
    // if nothing was touched, the two are equal and the file is left alone. Both sides of the
    // comparison must be produced in the same way, since a mere difference in spacing or line ends
    // would count as a change and cause a save. Take a new snapshot with each load, or the first
    // comparison after a language switch always differs.
    std::string m_loadedXml;  // the document as loaded, to see whether the views changed it
    // The code of the language that was loaded, after any fallback, and the link back to the
    // table: GetLanguageName finds the English name through it. If the user asks for a language
    // without a file and ends up with English, this has to read "en_us", or the name shown would
    // not fit the texts on screen.
    std::string m_code;
    // Belongs to the loaded document just as m_code does. It has to be set anew with each load,
    // also to empty when a document gives no value; otherwise the entry of the previous language
    // would remain beside the new texts.
    std::string m_translator;
};

// The one language object; created by engine start-up, deleted by shutdown.
extern CLanguage* g_language;
