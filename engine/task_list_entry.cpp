// A task's entry in the download list: what the list keeps of it between
// runs (the rest is in its status file), read and written as its record.
#include "core/xml_document.h"
#include "engine/task.h"

void CTask::ReadListEntry(XmlNode entry) {
    TaskListSizes sizes;
    ::ReadListEntry(entry, m_record, sizes);
    if (m_record.Priority >= 0) m_priority = m_record.Priority;
    m_storage->SetCachedSizes(sizes.left, sizes.total, sizes.selected);
}

void CTask::WriteListEntry(CXmlDocument&, XmlNode entry) const {
    // The totals so far: the stored ones and this run's.
    TaskRecord saved = m_record;
    if (!saved.ChatChannel) {
        saved.ElapsedTime = GetElapsedTime();
        const bool downloading =
            (m_state == kRunning || m_state == kPaused) && GetProgress() < 1000;
        if (downloading) saved.ElapsedTimeDl = GetElapsedTime();
        saved.DataUpload = GetDataUpload();
        saved.DataDownload = GetDataDownload();
    }
    const TaskListSizes sizes{GetTotalSize(), GetSelectedSize(), GetLeftSize()};
    ::WriteListEntry(entry, saved, sizes);
}
