#pragma once
// What the piece storage needs of the task that owns it. The task implements
// it; tests use a small fake. The storage never reaches the engine otherwise.
#include <cstdint>
#include <string>

class IStorageOwner {
public:
    virtual ~IStorageOwner() = default;

    // Metainfo errors for the task's error field (the task's texts explain
    // them): 4 the files or geometry are unusable, 6 no piece hashes, 7 and 8
    // piece hashes of the wrong length.
    virtual void SetTaskError(int32_t code) = 0;
    // A text the user must see (a message box on the desktop): a file that
    // cannot be prepared, a path that would leave the save location.
    virtual void ShowStorageMessage(const std::string& text) = 0;
};
