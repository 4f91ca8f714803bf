#pragma once
// What the Options pages' OK handlers set going in the engine beyond writing
// settings: one narrow interface, so the pages are tested with a fake and
// the program runs them over the live engine objects.
#include <string>

class IOptionsEffects {
public:
    virtual ~IOptionsEffects() = default;
    // Listening is restarted with the stored EnableListeningTCP and ListenPort.
    virtual void StartListening() = 0;
    // The restricted-network caps are applied again, without a log line.
    virtual void ApplyNetworkPolicy() = 0;
    // Running downloads above MaxDownloadingTask go back to the queue, queued
    // ones start while below it.
    virtual void ApplyMaxDownloadingTask() = 0;
    // Every task's list row is redrawn.
    virtual void InvalidateAllTasks() = 0;
    // Creates the one folder (not its parents); the result is not reported.
    virtual void CreateFolder(const std::string& path) = 0;
    // Reads the IP filter file.
    virtual void LoadIpFilter() = 0;
    // The disk cache shrinks to its limits at once.
    virtual void ShrinkDiskCache() = 0;
    // The tracker rules' backup list as text, and a new list from a text.
    virtual std::string GetBackupTrackersText(const std::string& separator) = 0;
    virtual void SetBackupTrackers(const std::string& text, const std::string& separators) = 0;
};

// Over the engine's objects, each looked up at the call: one that is gone
// (the engine shut down while the dialog was open) is left alone.
class CEngineOptionsEffects : public IOptionsEffects {
public:
    void StartListening() override;
    void ApplyNetworkPolicy() override;
    void ApplyMaxDownloadingTask() override;
    void InvalidateAllTasks() override;
    void CreateFolder(const std::string& path) override;
    void LoadIpFilter() override;
    void ShrinkDiskCache() override;
    std::string GetBackupTrackersText(const std::string& separator) override;
    void SetBackupTrackers(const std::string& text, const std::string& separators) override;
};
