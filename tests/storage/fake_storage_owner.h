#pragma once
// Stands in for the task: records what the storage tells it.
#include <functional>
#include <string>
#include <vector>

#include "storage/storage_owner.h"

namespace storagetest {

class CFakeStorageOwner : public IStorageOwner {
public:
    void SetTaskError(MetainfoError code) override { taskError = code; }
    void ShowStorageMessage(const std::string& text) override { messages.push_back(text); }
    std::string GetInfoHash() const override { return infoHash; }
    void OnPieceHashFailed(int32_t piece) override { hashFailed.push_back(piece); }
    void OnPieceComplete(int32_t piece, bool announce) override {
        completed.push_back(piece);
        announced.push_back(announce);
        if (onComplete) onComplete(piece);
    }
    void OnPieceReadable(int32_t piece) override { readable.push_back(piece); }

    MetainfoError taskError = MetainfoError::kNone;
    std::vector<std::string> messages;
    std::string infoHash = std::string(20, 'h');
    std::vector<int32_t> hashFailed;
    std::vector<int32_t> completed;
    std::vector<bool> announced;
    std::vector<int32_t> readable;
    // Called after each piece is recorded complete; null for none.
    std::function<void(int32_t)> onComplete;
};

}  // namespace storagetest
