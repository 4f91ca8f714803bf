/*
 * Turns the calls of a task and its peers into work on one piece store with its file set, picker,
 * piece hashes and hash check. Simple questions are passed straight on, while the operations that
 * close or reopen files first wait for outstanding jobs and collect their results. Sizes and
 * progress come from the cached values until the geometry is marked known, then from the store. In
 * a grouped torrent, piece hashes that arrive through SetGroupHashes mark their group verified,
 * and HasPieceHash and CopyGroupHashes depend on that mark.
 */
#include "storage/torrent_storage.h"

#include <algorithm>
#include <cstring>

#include "core/hash_group_table.h"
#include "platform/event_loop.h"
#include "storage/disk_cache.h"
#include "storage/storage_owner.h"

// The owner is only borrowed here: both this object and the store keep the raw pointer, so it has
// to outlive them.
CTorrentStorage::CTorrentStorage(IStorageOwner* owner)
    : m_owner(owner), m_store(std::make_unique<CPieceStore>(owner)) {}

// The initializers rely on the declaration order of the members: the owner is moved in first, then
// its raw pointer is taken, then the store receives it. Destruction runs in reverse, so the store
// is gone before the owner it points to.
CTorrentStorage::CTorrentStorage(std::unique_ptr<IStorageOwner> owner)
    : m_ownedOwner(std::move(owner)),
      m_owner(m_ownedOwner.get()),
      m_store(std::make_unique<CPieceStore>(m_owner)) {}

// Defined here because the header only forward-declares IStorageOwner, and deleting the owned one
// needs the complete type.
CTorrentStorage::~CTorrentStorage() = default;

void CTorrentStorage::SetCachedSizes(int64_t left, int64_t size, int64_t selected) {
    m_left = left;
    m_size = size;
    m_selectedSize = selected;
}

// The switch from cached to real figures hangs on the store's geometry flag alone; the cached
// value stays in place but is no longer read.
int64_t CTorrentStorage::GetTotalSize() const {
    return m_store->IsGeometryKnown() ? m_store->GetTotalLength() : m_size;
}

int64_t CTorrentStorage::GetLeftSize() const {
    return m_store->IsGeometryKnown() ? m_store->GetLeftBytes() : m_left;
}

int64_t CTorrentStorage::GetSelectedSize() const {
    return m_store->IsGeometryKnown() ? m_store->GetSelectedBytes() : m_selectedSize;
}

void CTorrentStorage::SetSaveLocation(const std::string& path) {
    CFileSet& files = m_store->GetFileSet();
    files.SetSaveLocation(path);
    files.PrepareFileNames();
}

// The status path is settled before anything else, and the store opens only after the files are
// prepared. Journalled pieces are rechecked last, when both are ready; a failure earlier returns
// without reaching that step.
bool CTorrentStorage::Open() {
    UseOwnersStatusPath();
    CFileSet& files = m_store->GetFileSet();
    files.PrepareFileNames();
    // Every start tries the files again (the disk may have room now).
    m_store->ClearFileErrors();
    for (int32_t i = 0; i < files.GetFileCount(); ++i) files.GetFile(i)->Finish();
    if (!files.PrepareFiles()) return false;
    if (!m_store->Open()) return false;
    m_store->GetResumeData().RecheckJournalledPieces();
    return true;
}

// The check has to end first, since its thread owns the store, and the I/O is drained while the
// files are still open. Each file is finished before the first one closes, and the store itself
// closes last.
void CTorrentStorage::Close() {
    StopHashCheck();
    m_store->DrainIo();
    CFileSet& files = m_store->GetFileSet();
    for (int32_t i = 0; i < files.GetFileCount(); ++i) files.GetFile(i)->Finish();
    for (int32_t i = 0; i < files.GetFileCount(); ++i) files.GetFile(i)->Close();
    files.ClearPreparedFlags();
    m_store->Close();
}

void CTorrentStorage::FlushFiles() {
    // The files are opened anew: no read may be under way.
    m_store->WaitReadJobs(-1);
    m_store->WaitWriteJobs(-1);
    // Waiting only lets the writes end; their outcomes reach the store here, before the files are
    // flushed and reopened.
    m_store->CollectWriteResults();
    CFileSet& files = m_store->GetFileSet();
    for (int32_t i = 0; i < files.GetFileCount(); ++i) files.GetFile(i)->Flush();
    for (int32_t i = 0; i < files.GetFileCount(); ++i) files.GetFile(i)->Finish();
    files.ReopenReadOnly();
}

// Both ends of the range are included, and a range that is reversed or leaves the file list is
// ignored as a whole. The files change first, then the store's priorities for the same range.
void CTorrentStorage::SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority) {
    CFileSet& files = m_store->GetFileSet();
    if (firstFile < 0 || lastFile >= files.GetFileCount() || firstFile > lastFile) return;
    // Only skipping closes files, so only then is the drain needed. It covers the whole store, not
    // just the pieces of the given files.
    if (priority == CDiskFile::kPrioritySkip && m_store->IsOpen()) {
        // Nothing of the store may still be on its way to or from a file that
        // closes.
        m_store->WaitReadJobs(-1);
        m_store->WaitWriteJobs(-1);
        // Verifications still pending are submitted before the wait, so that their results are
        // among those collected below.
        m_store->SubmitPendingVerifications();
        m_store->WaitHashJobs(-1);
        m_store->CollectHashResults();
        for (int32_t i = 0; i < m_store->GetPieceCount(); ++i) {
            CDiskCache::FlushPiece(*m_store, i, false);
        }
        // A second wait is needed because flushing the cached pieces can start new writes after
        // the first one.
        m_store->WaitWriteJobs(-1);
        m_store->CollectWriteResults();
    }
    for (int32_t i = firstFile; i <= lastFile; ++i) {
        CDiskFile* file = files.GetFile(i);
        const int32_t old = file->GetPriority();
        file->SetPriority(priority);
        // Only crossing the skip boundary opens or closes a file. Going from normal to high, or
        // skipping a file already skipped, changes just the number.
        if (old == CDiskFile::kPrioritySkip && priority != CDiskFile::kPrioritySkip) {
            if (files.AreFilesOpen()) files.PrepareFile(i);
        } else if (old != CDiskFile::kPrioritySkip && priority == CDiskFile::kPrioritySkip) {
            file->Close();
        }
    }
    m_store->SetPriorityForFiles(firstFile, lastFile, priority);
}

void CTorrentStorage::MarkAllPiecesHave(bool verified) {
    for (int32_t i = 0; i < m_store->GetPieceCount(); ++i) {
        const PieceState status = GetPieceStatus(m_store->GetPieceState(i));
        if (verified) {
            m_store->SetPieceStatus(i, piece_state::kHave);
        } else if (status != piece_state::kHave) {
            m_store->SetPieceStatus(i, piece_state::kHaveUnchecked);
        }
    }
}

// The order matters: the hash table is sized from the piece count that the geometry yields, and
// the known flag is set last, so the size getters leave the cached values only once hashes and
// priorities are in place. If the store refuses the geometry, the cached values stay in force.
bool CTorrentStorage::SetGeometry(int32_t pieceLength, int64_t totalLength) {
    if (m_store->IsGeometryKnown()) return false;
    if (!m_store->SetGeometry(pieceLength, totalLength)) return false;
    m_store->GetPieceHashes().Resize(static_cast<size_t>(m_store->GetPieceCount()));
    m_store->UpdatePiecePriorities();
    m_store->SetGeometryKnown(true);
    return true;
}

bool CTorrentStorage::StartCheck(int32_t mode) {
    return m_store->GetHashCheck().Start(mode, platform::MainLoop());
}

bool CTorrentStorage::StartHashCheck() {
    // A running check owns the store: a second one is refused unread.
    if (IsStoreLentToCheck()) return false;
    // From now on the check's thread owns the store: the task reads these.
    if (!m_atCheck) m_atCheck = std::make_unique<Figures>();
    *m_atCheck = ReadFigures();
    return StartCheck(CHashCheck::kModeFiles);
}

bool CTorrentStorage::StartHashBuild() {
    return StartCheck(CHashCheck::kModeBuild);
}

// FindHashCheck can give null, which counts as no check running.
bool CTorrentStorage::IsChecking() const {
    const CHashCheck* check = m_store->FindHashCheck();
    return check && check->IsRunning();
}

bool CTorrentStorage::WasHashCheckAborted() const {
    const CHashCheck* check = m_store->FindHashCheck();
    return check && check->WasAborted();
}

void CTorrentStorage::StopHashCheck() {
    if (m_store->FindHashCheck()) m_store->GetHashCheck().Stop();
}

bool CTorrentStorage::LoadResumeData(const CXmlDocument& document, const std::string& saveLocation,
                                     const CBencodeMap& metainfo) {
    return m_store->GetResumeData().Load(document, saveLocation, metainfo);
}

int64_t CTorrentStorage::GetReplayedBytes() {
    return m_store->GetVerifiedRecord().GetReplayedBytes();
}

bool CTorrentStorage::SaveResumeData(CXmlDocument& document, XmlNode root) {
    return m_store->GetResumeData().Save(document, root);
}

bool CTorrentStorage::WriteStatusFile(const CXmlDocument& document) {
    return m_store->GetResumeData().WriteStatusFile(document);
}

int32_t CTorrentStorage::GetProgress() const {
    if (IsChecking()) return m_store->FindHashCheck()->GetProgress();
    if (m_store->IsGeometryKnown()) {
        // Held in 64 bits so that multiplying by 1000 cannot overflow. With 200 pieces wanted and
        // 50 missing the result is 150 * 1000 / 200 = 750. The division rounds down, so 1000
        // appears only when nothing wanted is missing.
        const int64_t wanted = m_store->GetWantedCount();
        // Wanting nothing counts as complete, unlike ProgressOfSizes, which answers 0 for an empty
        // selection.
        if (wanted == 0) return 1000;
        return static_cast<int32_t>((wanted - m_store->GetWantedMissingCount()) * 1000 / wanted);
    }
    return ProgressOfSizes(m_selectedSize, m_left);
}

int32_t ProgressOfSizes(int64_t selected, int64_t left) {
    if (selected <= 0) return 0;
    // With 4000 selected and 1000 left this gives 750. The clamp covers saved sizes that disagree:
    // more left than selected would turn negative, and a negative left would pass 1000.
    return int32_t(std::clamp<int64_t>((selected - left) * 1000 / selected, 0, 1000));
}

int32_t CTorrentStorage::GetPieceLength(int32_t piece) const {
    return m_store->IsGeometryKnown() ? m_store->GetPieceLength(piece) : 0;
}

int32_t CTorrentStorage::GetBlockCount(int32_t piece) const {
    const int32_t length = GetPieceLength(piece);
    if (length <= 0) return 1;
    // Rounds up, so a short last block counts: 16384 bytes make 1 block, 16385 make 2 and 40000
    // make 3.
    return (length - 1) / kBlockSize + 1;
}

bool CTorrentStorage::IsPieceServable(int32_t piece) const {
    // The range is tested before the index reaches the store's lookups.
    if (piece < 0 || piece >= m_store->GetPieceCount()) return false;
    return ::IsPieceServable(m_store->GetPieceState(piece)) &&
           !m_store->IsPieceWritePending(piece) && !m_store->IsPieceInFailedFile(piece);
}

std::string CTorrentStorage::GetBitFieldBytes() const {
    std::string bits = m_store->GetServableBitField();
    // Peers learn of a piece once it is on disk, and of none they could not
    // be sent.
    for (int32_t piece = 0; piece < m_store->GetPieceCount(); ++piece) {
        if (m_store->IsPieceWritePending(piece) || m_store->IsPieceInFailedFile(piece)) {
            // The highest bit of a byte stands for its first piece. Piece 10 lies in byte 1 with
            // mask 0x80 >> 2 = 0x20, and only that bit is cleared.
            bits[static_cast<size_t>(piece) / 8] &= static_cast<char>(~(0x80u >> (piece % 8)));
        }
    }
    return bits;
}

std::string CTorrentStorage::GetPieceHashes() const {
    return m_store->GetPieceHashes().GetAllHashes();
}

std::string CTorrentStorage::GetGroupHashes() const {
    return m_store->GetPieceHashes().GetGroupHashes();
}

// Tests whether the group's first piece exists, so a shorter last group is valid too.
bool CTorrentStorage::IsValidHashGroup(int32_t group) const {
    return group >= 0 &&
           static_cast<size_t>(group) * kHashGroupSize < m_store->GetPieceHashes().GetCount();
}

bool CTorrentStorage::HasPieceHash(int32_t piece) const {
    // An ungrouped torrent answers true for any index, even a negative one; the index matters only
    // below.
    if (!m_store->IsGrouped()) return true;
    return piece >= 0 &&
           m_store->GetGroupHashes().IsVerified(static_cast<size_t>(piece) / kHashGroupSize);
}

int32_t CTorrentStorage::GetGroupPieceCount(int32_t group) const {
    // A negative group would become a huge index in the cast. Callers treat a count of 0 as a
    // refusal.
    if (group < 0) return 0;
    return static_cast<int32_t>(m_store->GetPieceHashes().GetGroupSize(static_cast<size_t>(group)));
}

// The length must fit exactly: a group of 5 pieces takes 5 * 20 = 100 bytes.
bool CTorrentStorage::SetGroupHashes(int32_t group, const uint8_t* bytes, int32_t length) {
    const int32_t pieces = GetGroupPieceCount(group);
    if (!m_store->IsGrouped() || pieces == 0 ||
        length != pieces * static_cast<int32_t>(kPieceHashSize)) {
        return false;
    }
    CHashGroupTable& groups = m_store->GetGroupHashes();
    if (static_cast<size_t>(group) >= groups.GetCount()) return false;
    // Checked on their own against the group's hash before they may enter
    // the table that pieces are verified against: a peer's wrong hashes
    // never replace anything.
    CPieceHashTable offered;
    offered.SetFromBytes(bytes, static_cast<size_t>(length));
    CHashGroupTable expected;
    // The expected table holds just this one group's hash, which is why the offered hashes are
    // verified as group 0 whatever the real group number is.
    expected.SetFromBytes(groups.GetHash(static_cast<size_t>(group)));
    VerifyHashGroup(offered, 0, expected);
    // A mismatch still returns true, because false is kept for a request that does not fit; the
    // group simply stays unverified.
    if (!expected.IsVerified(0)) return true;
    m_store->GetPieceHashes().CopyIn(bytes, static_cast<size_t>(group) * kHashGroupSize,
                                     static_cast<size_t>(pieces));
    // Marked only after the hashes are copied in, since HasPieceHash and CopyGroupHashes take the
    // mark as proof that the table holds them.
    groups.SetVerified(static_cast<size_t>(group), true);
    return true;
}

bool CTorrentStorage::CopyGroupHashes(int32_t group, uint8_t* destination, int32_t length) const {
    const int32_t pieces = GetGroupPieceCount(group);
    if (pieces == 0 || length != pieces * static_cast<int32_t>(kPieceHashSize)) return false;
    // The group's first piece answers for the whole group, as verification is kept per group.
    if (!HasPieceHash(group * static_cast<int32_t>(kHashGroupSize))) return false;
    const std::string_view slice = m_store->GetPieceHashes().GetSlice(
        static_cast<size_t>(group) * kHashGroupSize, static_cast<size_t>(pieces));
    // The destination must have room for the full length, which was checked above against the
    // group's size.
    std::memcpy(destination, slice.data(), slice.size());
    return true;
}

// --- The peers' side ----------------------------------------------------------

bool CTorrentStorage::IsWriteBacklogLow() const {
    // The leading colons reach the free function; without them the member would call itself
    // without end.
    return ::IsWriteBacklogLow();
}

bool CTorrentStorage::HasWantedPiece(const CBitField& bits) const {
    return m_store->GetPicker().HasWantedPiece(bits);
}

void CTorrentStorage::AddPeerBitField(const CBitField& bits) {
    m_store->GetPicker().AddPeerBitField(bits);
}

void CTorrentStorage::RemovePeerBitField(const CBitField& bits) {
    m_store->GetPicker().RemovePeerBitField(bits);
}

void CTorrentStorage::OnPeerHasPiece(int32_t piece) {
    m_store->GetPicker().OnPeerHasPiece(piece);
}

void CTorrentStorage::OnPeerLostPiece(int32_t piece) {
    m_store->GetPicker().OnPeerLostPiece(piece);
}

bool CTorrentStorage::PickRequest(const CBitField& bits, int32_t lastPiece, BlockRequest& block) {
    return m_store->GetPicker().PickRequest(bits, lastPiece, block);
}

bool CTorrentStorage::ReleaseRequest(int32_t piece, int32_t begin, int32_t length) {
    return m_store->GetPicker().ReleaseRequest(piece, begin, length);
}

void CTorrentStorage::DiscardUnfinishedPiece(int32_t piece) {
    m_store->DiscardUnfinishedPiece(piece);
}

bool CTorrentStorage::IsRequestValid(int32_t piece, int32_t begin, int32_t length) const {
    return m_store->IsRequestValid(piece, begin, length);
}

BlockWriteResult CTorrentStorage::WriteBlock(const char* data, int32_t piece, int32_t begin,
                                             int32_t length, int32_t priority) {
    // The cast only views the same bytes as unsigned for the store; nothing is copied here.
    return m_store->WriteBlock(reinterpret_cast<const uint8_t*>(data), piece, begin, length,
                               priority);
}

bool CTorrentStorage::WaitsForRead(int32_t piece, int32_t priority) {
    return m_store->WaitsForRead(piece, priority);
}

void CTorrentStorage::ReadAhead(int32_t piece, int32_t priority) {
    m_store->ReadAhead(piece, priority);
}

BlockReadResult CTorrentStorage::ReadBlock(int32_t piece, int32_t begin, int32_t length,
                                           int32_t priority, char* destination) {
    uint8_t* slot = reinterpret_cast<uint8_t*>(destination);
    // The store gets the caller's own buffer under another pointer type, so there is no
    // intermediate copy at this level.
    return m_store->ReadBlock(piece, begin, length, priority, slot);
}
