#pragma once
// Stands in for the task: records what the storage tells it.
#include <string>
#include <vector>

#include "storage/storage_owner.h"

namespace storagetest {

class CFakeStorageOwner : public IStorageOwner {
public:
    void SetTaskError(int32_t code) override { taskError = code; }
    void ShowStorageMessage(const std::string& text) override { messages.push_back(text); }

    int32_t taskError = 0;
    std::vector<std::string> messages;
};

}  // namespace storagetest
