#pragma once
// A part of one piece store (its picker, placement, hash check or resume
// data): it lives inside the store, works on the store's states, block maps
// and files, and is never copied.
class CPieceStore;

class CPieceStorePart {
public:
    CPieceStorePart(const CPieceStorePart&) = delete;
    CPieceStorePart& operator=(const CPieceStorePart&) = delete;

protected:
    explicit CPieceStorePart(CPieceStore& store) : m_store(store) {}
    ~CPieceStorePart() = default;

    CPieceStore& m_store;
};
