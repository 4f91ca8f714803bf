#pragma once
// The task as its torrent storage's owner: what the storage tells the task
// (errors, messages, pieces verified or readable) and what it asks of it
// (the info hash, where the status file lies).
#include "storage/storage_owner.h"

class CTask;

class CTaskStorageOwner final : public IStorageOwner {
public:
    explicit CTaskStorageOwner(CTask& task) : m_task(task) {}

    void SetTaskError(MetainfoError code) override;
    void ShowStorageMessage(const std::string& text) override;
    std::string GetInfoHash() const override;
    std::string GetStatusPath() const override;
    void OnPieceHashFailed(int32_t piece) override;
    void OnPieceComplete(int32_t piece, bool announce) override;
    void OnPieceReadable(int32_t piece) override;

private:
    CTask& m_task;
};
