#pragma once
// A part of one piece store (its picker, placement, hash check, resume data
// or record of verified pieces): it lives inside the store and sees it only
// through the narrow interface `Store` that the part declares (what it reads
// and changes of the store), so it can be tested against a small fake. It is
// never copied.
template <class Store>
class CPieceStorePart {
public:
    CPieceStorePart(const CPieceStorePart&) = delete;
    CPieceStorePart& operator=(const CPieceStorePart&) = delete;

protected:
    explicit CPieceStorePart(Store& store) : m_store(store) {}
    ~CPieceStorePart() = default;

    Store& m_store;
};
