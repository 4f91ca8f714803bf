/*
 * Passes each storage callback on to the task the owner was built with, keeping no state of its
 * own. Completed and readable pieces go straight to the task's peer manager and are dropped while
 * there is none; everything else goes to CTask.
 */
#include "engine/task_storage_owner.h"

#include "engine/task.h"

void CTaskStorageOwner::SetTaskError(MetainfoError code) {
    m_task.SetTaskError(code);
}

void CTaskStorageOwner::ShowStorageMessage(const std::string& text) {
    m_task.ShowStorageMessage(text);
}

std::string CTaskStorageOwner::GetInfoHash() const {
    return m_task.GetInfoHash();
}

std::string CTaskStorageOwner::GetStatusPath() const {
    return m_task.GetStatusPath();
}

void CTaskStorageOwner::OnPieceHashFailed(int32_t piece) {
    m_task.OnPieceHashFailed(piece);
}

void CTaskStorageOwner::OnPieceComplete(int32_t piece, bool announce) {
    if (ITaskPeers* peers = m_task.GetPeerManager()) peers->OnPieceComplete(piece, announce);
}

void CTaskStorageOwner::OnPieceReadable(int32_t piece) {
    if (ITaskPeers* peers = m_task.GetPeerManager()) peers->OnPieceReadable(piece);
}
