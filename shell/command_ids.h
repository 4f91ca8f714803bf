#pragma once
// The main window's command ids, each declared once: the values its menus,
// accelerators, toolbar buttons and layout document use. The task list's,
// the detail list's and the chat view's own commands are their presenters'
// (CTaskListPresenter::Command, CDetailListPresenter::Command,
// CChatViewPresenter::kCmdCopy).

// The window's own commands.
inline constexpr int kCmdFileOpen = 57601;
inline constexpr int kCmdViewToolBar = 59392;
inline constexpr int kCmdViewStatusBar = 59393;
inline constexpr int kCmdTransfer = 32951;
inline constexpr int kCmdViewFavorite = 32803;
inline constexpr int kCmdOptions = 32801;
inline constexpr int kCmdAbout = 57664;
inline constexpr int kCmdTips = 32850;
inline constexpr int kCmdRepaintNavigators = 32851;
inline constexpr int kCmdFocusAddress = 33240;
// Alt+Backspace, F6 and Shift+F6.
inline constexpr int kCmdUndo = 57643;
inline constexpr int kCmdNextPane = 57680;
inline constexpr int kCmdPreviousPane = 57681;

// The controller's.
inline constexpr int kCmdMakeTorrent = 32789;
inline constexpr int kCmdRestoreWindow = 32792;
inline constexpr int kCmdUpdateNotice = 32794;
inline constexpr int kCmdEnableBalloon = 32795;
inline constexpr int kCmdPauseAll = 32796;
inline constexpr int kCmdResumeAll = 32797;
inline constexpr int kCmdHomePage = 32802;
inline constexpr int kCmdStopMaker = 3044;
inline constexpr int kCmdWebLinkFirst = 32871;
inline constexpr int kCmdWebLinkLast = 32899;
inline constexpr int kCmdExitApp = 57665;

// The toolbar's buttons that are no other part's command.
inline constexpr int kCmdToolbarSearch = 33318;
inline constexpr int kCmdToolbarWeb = 32956;
inline constexpr int kCmdShowLinkPopup = 33217;

// Web mode's. Copy, Cut, Paste and Select All are the four from 33200 on.
inline constexpr int kCmdCopy = 33200, kCmdCut = 33201, kCmdPaste = 33202, kCmdSelectAll = 33203;
inline constexpr int kCmdBack = 33210, kCmdForward = 33211, kCmdStop = 33212, kCmdRefresh = 33213;
inline constexpr int kCmdCloseTab = 33214, kCmdNewTab = 33215, kCmdFind = 33216;
// The browser tab's own menu.
inline constexpr int kCmdCloseAll = 33218, kCmdMenuRefresh = 33219, kCmdMenuStop = 33220,
                     kCmdMenuClose = 33221;
inline constexpr int kCmdPreviousTab = 33250, kCmdNextTab = 33251, kCmdToggleWeb = 40063;
// Pages of the web hosts.
inline constexpr int kCmdForums = 32804;
inline constexpr int kCmdChangeLog = 32807, kCmdFaq = 32808, kCmdTipsPage = 32809;
inline constexpr int kCmdGaming = 33302, kCmdChatSite = 33303, kCmdHomeToolbar = 33304;
// Help: the index, context help (Shift+F1), help and default help.
inline constexpr int kCmdHelpIndex = 57667, kCmdContextHelp = 57669, kCmdHelp = 57670,
                     kCmdDefaultHelp = 57671;
