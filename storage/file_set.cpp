/*
 * Treats a torrent's data as one run of bytes laid over an ordered list of files, each starting
 * where the one before it ends. The list comes from the metainfo, from the status file or from
 * files appended one by one; names are then sanitised, made unique where needed, and PlaceFiles
 * hands the files their folder. PrepareFileNames settles whether a file uses its own or its
 * unfinished name, and PrepareFiles checks that the paths stay inside the save location before
 * opening them. Reads, writes and most range queries go through MapRange, which cuts a torrent
 * range into one segment per file. A new save location or RenameAside clears m_namesPrepared,
 * because the earlier choice of names no longer holds.
 */
#include "storage/file_set.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/bencode_map.h"
#include "core/encoding.h"
#include "core/path_sanitizer.h"
#include "core/paths.h"
#include "core/string_utils.h"
#include "storage/storage_owner.h"
#include "storage/storage_settings.h"

namespace {

constexpr uint32_t kCodePageUtf8 = 65001;

// The status file keeps relative names with "\" between components; names
// read back may use either separator (the sanitiser splits at both).
std::string ToStoredName(const std::string& name) {
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    return stored;
}

// A path the sanitiser refuses still yields a name, so the file keeps its place in the list and
// the offsets after it stay right. Several refused paths get the same placeholder, which
// MakeNamesUnique then numbers.
std::string SanitizedRelativeName(const std::vector<std::string>& components) {
    std::string name;
    if (!SanitizeRelativePath(components, name)) name = std::string(kPlaceholderComponent);
    return name;
}

std::string SanitizedRelativeName(std::string_view path) {
    std::string name;
    if (!SanitizeRelativePath(path, name)) name = std::string(kPlaceholderComponent);
    return name;
}

// The path components of file n: UTF-8 ones converted, the others taken in
// the given code page (0: as they are).
std::vector<std::string> ReadPathComponents(const CBencodeMap& metainfo, int n, uint32_t codePage) {
    std::vector<std::string> components;
    // The keys for file 3 are "info-files-3-path.utf-8-0" and "info-files-3-path-0", then the same
    // with 1 and so on. The UTF-8 key is preferred for each component separately, and the first
    // index with neither key ends the path.
    for (int j = 0;; ++j) {
        const std::string suffix = std::to_string(n) + "-path";
        std::string component;
        const std::string index = Concat("-", std::to_string(j));
        if (metainfo.GetString("info-files-" + suffix + ".utf-8" + index, component)) {
            component = ConvertToAnsi(component, kCodePageUtf8);
        } else if (metainfo.GetString("info-files-" + suffix + index, component)) {
            if (codePage != 0) component = ConvertToAnsi(component, codePage);
        } else {
            break;
        }
        components.push_back(std::move(component));
    }
    return components;
}

// "name.ext" -> "name (k).ext"; the extension is kept so the file still opens
// with the right program. A name at the longest a component may be loses the
// end of its stem (at a whole UTF-8 character) to make room for the number.
std::string NumberedName(const std::string& path, int k) {
    // Only the last component is changed: "a/b.tar.gz" with k = 2 has its name starting at 2 and
    // its last dot at 7, which gives "a/b.tar (2).gz".
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot inside a folder name or at the very start of the file name does not begin an
    // extension: "v1.2/readme" becomes "v1.2/readme (1)" and "dir/.conf" becomes "dir/.conf (1)".
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    const std::string number = " (" + std::to_string(k) + ")";
    const size_t extension = path.size() - dot;
    size_t stemEnd = dot;
    // The sizes are unsigned, so the comparison comes first: a very long extension would otherwise
    // wrap the subtraction round to a huge room. With no room left the stem is dropped altogether.
    const size_t room = kMaxComponentBytes > number.size() + extension
                            ? kMaxComponentBytes - number.size() - extension
                            : 0;
    if (stemEnd - nameStart > room) {
        stemEnd = nameStart + room;
        // path[stemEnd] is the first byte to be cut off. If it is a UTF-8 continuation byte the
        // cut lies inside a character, so it moves back to that character's lead byte and the
        // whole character goes.
        while (stemEnd > nameStart && (static_cast<unsigned char>(path[stemEnd]) & 0xC0) == 0x80)
            --stemEnd;
    }
    return path.substr(0, stemEnd) + number + path.substr(dot);
}

// The names a file may occupy on disk: its own, and while it is unfinished
// its name with the suffix (shortened where the suffix would not fit).
std::vector<std::string> NamesOnDisk(const std::string& name) {
    return {name, CDiskFile::WithUnfinishedSuffix(name)};
}

}  // namespace

CFileSet::CFileSet() = default;

CFileSet::~CFileSet() = default;

void CFileSet::DeleteFiles() {
    m_files.clear();
}

int64_t CFileSet::GetTotalLength() const {
    // The files lie end to end in list order, so the end of the last one is the total and nothing
    // needs summing.
    if (m_files.empty()) return 0;
    return m_files.back()->GetStart() + m_files.back()->GetSize();
}

// The save location means two things: for a stand-alone torrent it is the path of the file itself,
// otherwise it is the folder that holds the files.
std::string CFileSet::GetFolder() const {
    return m_standAlone ? GetDirectoryPart(m_saveLocation) : m_saveLocation;
}

// The old list is dropped at once and the new one is built aside, so a failure leaves the set
// without files rather than with some of them. It fails when the name is missing, a size is
// negative or the sizes add up past 64 bits.
bool CFileSet::LoadFromMetainfo(const CBencodeMap& metainfo, bool keepUnfinishedNamesApart) {
    DeleteFiles();
    std::string name;
    if (!metainfo.GetText("info-name", name, 0)) return false;
    m_baseName = SanitizePathComponent(name);
    std::vector<std::unique_ptr<CDiskFile>> files;
    int64_t length = 0;
    // A total length in the metainfo marks a single-file torrent, whose only file is named after
    // the torrent. Without it the files are numbered from 0, and the first number without a length
    // ends the list.
    if (metainfo.GetInt64("info-length", length)) {
        if (length < 0) return false;
        m_standAlone = true;
        auto file = std::make_unique<CDiskFile>();
        file->SetRelativeName(m_baseName);
        file->SetSize(length);
        files.push_back(std::move(file));
    } else {
        m_standAlone = false;
        int64_t start = 0;
        for (int n = 0;; ++n) {
            std::vector<std::string> components = ReadPathComponents(metainfo, n, 0);
            if (!metainfo.GetInt64("info-files-" + std::to_string(n) + "-length", length)) break;
            int64_t end = 0;
            // Checking the running sum here means that start + size of a stored file fits in 64
            // bits, which the range functions rely on when they add the two.
            if (length < 0 || __builtin_add_overflow(start, length, &end)) return false;
            auto file = std::make_unique<CDiskFile>();
            file->SetRelativeName(SanitizedRelativeName(components));
            file->SetStart(start);
            file->SetSize(length);
            files.push_back(std::move(file));
            start = end;
        }
    }
    m_files = std::move(files);
    // Names are settled before the files are placed, since for a stand-alone torrent PlaceFiles
    // replaces the name with the last part of the save location, if one is set.
    MakeNamesUnique(keepUnfinishedNamesApart);
    PlaceFiles();
    return true;
}

// Reads the names again in another code page and leaves sizes and offsets alone. Files are matched
// by index, so the metainfo must be the one this list was built from.
void CFileSet::ReloadNames(const CBencodeMap& metainfo, uint32_t codePage) {
    std::string name;
    if (metainfo.GetText("info-name", name, codePage)) m_baseName = SanitizePathComponent(name);
    if (m_standAlone) {
        if (!m_files.empty()) m_files[0]->SetRelativeName(m_baseName);
        return;
    }
    for (size_t n = 0; n < m_files.size(); ++n) {
        m_files[n]->SetRelativeName(
            SanitizedRelativeName(ReadPathComponents(metainfo, static_cast<int>(n), codePage)));
    }
    // Names that differed in one code page can come out equal in another, so uniqueness has to be
    // established anew, unfinished names included.
    MakeNamesUnique(true);
}

// The returned pointer stays owned by the set. It survives later appends, because the list holds
// pointers to the files, but not DeleteFiles or a reload of the list.
CDiskFile* CFileSet::AppendFile(const std::string& relativeName, int64_t size) {
    auto file = std::make_unique<CDiskFile>();
    file->SetRelativeName(relativeName);
    // Must come before the push_back: GetTotalLength looks at the last file in the list, which has
    // to be the predecessor and not the new file.
    file->SetStart(GetTotalLength());
    file->SetSize(size);
    m_files.push_back(std::move(file));
    // A second file turns the set into a multi-file one, and from then on the save location is
    // taken as the folder instead of the file's path.
    m_standAlone = m_files.size() == 1;
    PlaceFiles();
    return m_files.back().get();
}

// Goes through the files in list order, so the first one to ask for a name keeps it and later ones
// are numbered: three files called "a.txt" become "a.txt", "a (1).txt" and "a (2).txt". With
// unfinishedNamesToo, a name is free only if its unfinished form is free as well.
void CFileSet::MakeNamesUnique(bool unfinishedNamesToo) {
    constexpr int kNameClash = 0;
    // Fewer than two files cannot clash, so a clash reported for an earlier list is ended here.
    if (m_files.size() < 2) {
        m_faults.End(kNameClash,
                     "Files of " + m_baseName + ": every file is stored under its own name again.");
        return;
    }
    // Every folder some file needs; a file may not take one of these names.
    std::set<std::string> folders;
    for (const auto& file : m_files) {
        const std::string& name = file->GetRelativeName();
        // "a/b/c.txt" contributes both "a" and "a/b", since each level must be a folder on disk.
        // They are collected from all files beforehand, so a file early in the list cannot take a
        // folder name needed further down.
        for (size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            folders.insert(name.substr(0, slash));
        }
    }
    // Names taken so far, the unfinished ones included: a file's data must
    // never lie where another file looks for its own.
    std::set<std::string> used;
    auto clashes = [&](const std::string& name) {
        const std::vector<std::string> names =
            unfinishedNamesToo ? NamesOnDisk(name) : std::vector<std::string>{name};
        for (const std::string& n : names) {
            if (folders.count(n) || used.count(n)) return true;
        }
        return false;
    };
    std::string firstRenamed;
    size_t renamed = 0;
    for (auto& file : m_files) {
        std::string name = file->GetRelativeName();
        // Each attempt starts from the original name, so the numbers do not pile up as in "a (1)
        // (2).txt".
        for (int k = 1; clashes(name); ++k) name = NumberedName(file->GetRelativeName(), k);
        if (name != file->GetRelativeName()) {
            if (renamed++ == 0) firstRenamed = file->GetRelativeName() + " is stored as " + name;
        }
        file->SetRelativeName(name);
        if (unfinishedNamesToo) {
            for (std::string& n : NamesOnDisk(name)) used.insert(std::move(n));
        } else {
            used.insert(name);
        }
    }
    // The names the user finds on disk are not the torrent's: say so once.
    if (renamed > 0) {
        m_faults.Begin(
            kNameClash,
            "Files of " + m_baseName + ": " + firstRenamed +
                (renamed > 1 ? " (and " + std::to_string(renamed - 1) + " more)" : std::string()) +
                ", its name clashing with another file of the torrent.");
    } else {
        m_faults.End(kNameClash,
                     "Files of " + m_baseName + ": every file is stored under its own name again.");
    }
}

// Gives one file a fresh numbered name that neither clashes with the other files nor is reported
// as taken, and returns that name, or an empty string for an index out of range. The predicate is
// asked about full paths, for both the file's own name and its unfinished form.
std::string CFileSet::RenameAside(int32_t index,
                                  const std::function<bool(const std::string&)>& taken) {
    if (index < 0 || index >= GetFileCount()) return {};
    CDiskFile& file = *m_files[static_cast<size_t>(index)];
    std::set<std::string> used;
    for (const auto& other : m_files) {
        if (other.get() == &file) continue;
        const std::string& name = other->GetRelativeName();
        for (std::string& n : NamesOnDisk(name)) used.insert(std::move(n));
        for (size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            used.insert(name.substr(0, slash));
        }
    }
    const std::string folder = GetFolder();
    auto free = [&](const std::string& name) {
        for (const std::string& n : NamesOnDisk(name)) {
            if (used.count(n) || taken(JoinPath(folder, n))) return false;
        }
        return true;
    };
    const std::string original = file.GetRelativeName();
    std::string name = original;
    // The test for k == 1 forces at least one renaming even when the present name looks free. If
    // "a (1).txt" is occupied, "a.txt" ends up as "a (2).txt".
    for (int k = 1; k == 1 || !free(name); ++k) name = NumberedName(original, k);
    file.SetRelativeName(name);
    // PlaceFiles takes a stand-alone file's name from the save location, so the location has to
    // change first or the old name would come straight back.
    if (m_standAlone) m_saveLocation = JoinPath(folder, name);
    m_namesPrepared = false;
    PlaceFiles();
    return name;
}

// Tells whether the name is what NumberedName makes of the original for some number. It reads the
// number and builds the name again for comparison, so stems shortened to make room are recognised
// too, while "a (01).txt" is not, as the rebuilt name has no leading zero.
bool CFileSet::IsNumberedName(const std::string& name, const std::string& original) {
    const size_t open = name.rfind(" (");
    if (open == std::string::npos) return false;
    int k = 0;
    size_t at = open + 2;
    // The limit on k keeps the int from overflowing: the last digit accepted brings it to 9999999
    // at most. A longer number leaves a digit where the bracket should be and is rejected.
    for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && k < 1000000; ++at) {
        k = k * 10 + (name[at] - '0');
    }
    return k > 0 && at < name.size() && name[at] == ')' && NumberedName(original, k) == name;
}

// Returns one set per file, in list order, of the paths that file must leave to others. With fewer
// than two files or no save location the sets are empty but still there, so they can be indexed by
// file.
std::vector<std::set<std::string>> CFileSet::OthersPaths() const {
    std::vector<std::set<std::string>> others(m_files.size());
    if (m_files.size() < 2 || m_saveLocation.empty()) return others;
    auto pathsOf = [](const CDiskFile& file) {
        std::vector<std::string> paths{file.GetPath()};
        // An empty file has no unfinished state, so it lays claim to its own path only.
        if (file.GetSize() > 0) paths.push_back(file.GetUnfinishedPath());
        return paths;
    };
    // How many files may occupy each path, and how many use it now.
    std::map<std::string, int> claims;
    std::map<std::string, int> inUse;
    for (const auto& file : m_files) {
        for (const std::string& path : pathsOf(*file)) ++claims[path];
        ++inUse[file->GetCurrentPath()];
    }
    for (size_t i = 0; i < m_files.size(); ++i) {
        const CDiskFile& file = *m_files[i];
        const std::string current = file.GetCurrentPath();
        for (const std::string& path : pathsOf(file)) {
            // Suppose one file's unfinished path is another file's own path: two claims. If only
            // the second file uses it now, the path goes into the first file's set and not the
            // second's. If both or neither use it, it goes into both sets.
            if (claims[path] < 2) continue;
            // A path two files may use belongs to the one the status file
            // left there, when only one was.
            if (path == current && inUse[path] == 1) continue;
            others[i].insert(path);
        }
    }
    return others;
}

// Rebuilds the list from the status file. As when loading the metainfo, the old files go first and
// the new ones are installed only once every entry has passed, so a bad entry leaves the set
// empty.
bool CFileSet::ReadFileList(XmlNode fileList) {
    DeleteFiles();
    std::string baseName;
    if (XmlGetAttribute(fileList, "BaseName", baseName)) {
        m_baseName = SanitizePathComponent(baseName);
    }
    std::string standAlone;
    const bool hasStandAlone = XmlGetAttribute(fileList, "StandAlone", standAlone);
    if (hasStandAlone) m_standAlone = standAlone == "true";
    std::vector<std::unique_ptr<CDiskFile>> files;
    int64_t expectedStart = 0;
    for (XmlNode entry = fileList.first_child(); entry; entry = entry.next_sibling()) {
        // The children of an XML node may include comments and text, which are not file entries.
        if (entry.type() != pugi::node_element) continue;
        std::string name;
        int64_t size = 0;
        int64_t start = 0;
        int64_t priority = 0;
        int64_t lastWrite = 0;
        bool withSuffix = false;
        XmlGetAttribute(entry, "RelativePathName", name);
        XmlGetAttributeInt64(entry, "Size", size);
        XmlGetAttributeInt64(entry, "StartAt", start);
        XmlGetAttributeInt64(entry, "Priority", priority);
        XmlGetAttributeInt64(entry, "LastWriteTime", lastWrite);
        XmlGetAttributeBool(entry, "WithVNExt", withSuffix);
        int64_t end = 0;
        // The entries must follow one another without gap or overlap: sizes 100 and 50 need starts
        // 0 and 100, and a third entry must start at 150. Searches through the list depend on this
        // order.
        if (start != expectedStart || size < 0 || __builtin_add_overflow(start, size, &end)) {
            return false;
        }
        auto file = std::make_unique<CDiskFile>();
        file->SetRelativeName(SanitizedRelativeName(name));
        file->SetStart(start);
        file->SetSize(size);
        file->SetLastWriteTime(lastWrite);
        file->SetPriority(std::clamp<int32_t>(static_cast<int32_t>(priority),
                                              CDiskFile::kPrioritySkip, CDiskFile::kPriorityHigh));
        file->SetUnfinishedSuffix(withSuffix);
        files.push_back(std::move(file));
        expectedStart = end;
    }
    // Without the attribute, a list with exactly one entry is taken to be a stand-alone file. This
    // has to be known before PlaceFiles interprets the save location.
    if (!hasStandAlone) m_standAlone = files.size() == 1;
    m_files = std::move(files);
    if (m_standAlone && !m_files.empty()) {
        // One file: its name is a single component.
        m_files[0]->SetRelativeName(SanitizePathComponent(m_files[0]->GetRelativeName()));
    }
    // The names the file list holds are where the task's data lies: they are
    // kept (a list holds unique names already, this only guards hand-edited
    // ones), also when an unfinished name meets another file's name.
    MakeNamesUnique(false);
    PlaceFiles();
    return true;
}

bool CFileSet::WriteFileList(CXmlDocument& document, XmlNode fileList) const {
    XmlSetAttribute(fileList, "SaveLocation", m_saveLocation);
    XmlSetAttributeBool(fileList, "StandAlone", m_standAlone);
    XmlSetAttribute(fileList, "BaseName", m_baseName);
    for (const auto& file : m_files) {
        XmlNode entry;
        if (!document.AppendTextElement(entry, fileList, "FileEntry", "")) continue;
        XmlSetAttribute(entry, "RelativePathName", ToStoredName(file->GetRelativeName()));
        XmlSetAttributeInt64(entry, "Size", file->GetSize());
        XmlSetAttributeInt64(entry, "StartAt", file->GetStart());
        XmlSetAttributeInt64(entry, "Priority", file->GetPriority());
        // An open file reports the time it keeps itself, while for a closed one the time is taken
        // from disk. ReadFileList restores this value, and AnyFileChanged compares it with the
        // disk.
        const int64_t lastWrite =
            file->IsOpen() ? file->GetLastWriteTime()
                           : static_cast<int64_t>(GetFileModifiedTime(file->GetCurrentPath()));
        XmlSetAttributeInt64(entry, "LastWriteTime", lastWrite);
        XmlSetAttributeBool(entry, "WithVNExt", file->HasUnfinishedSuffix());
    }
    return true;
}

void CFileSet::SetSaveLocation(const std::string& location) {
    // Setting the same location again is a no-op, so names already prepared stay prepared.
    if (location == m_saveLocation) return;
    m_saveLocation = location;
    m_namesPrepared = false;
    PlaceFiles();
}

// For a stand-alone torrent the save location decides the file's name: "/data/x.iso" makes it
// "x.iso" in the folder before it, whatever the metainfo calls it. Until a location is set the
// files are left as they are.
void CFileSet::PlaceFiles() {
    if (m_saveLocation.empty()) return;
    if (m_standAlone && !m_files.empty()) {
        m_files[0]->SetRelativeName(SanitizePathComponent(GetFileNamePart(m_saveLocation)));
    }
    const std::string folder = GetFolder();
    for (auto& file : m_files) file->SetFolder(folder);
}

// Decides for each file whether it goes by its own name or the unfinished one, with OthersPaths
// worked out beforehand so that no choice made in the loop affects the claims.
void CFileSet::PrepareFileNames() {
    const bool folderExists = DirectoryExists(GetFolder());
    const bool suffix = StorageSettings::UnfinishedAddExtension();
    const std::string folder = folderExists ? ResolvedFolder() : std::string();
    const std::vector<std::set<std::string>> others = OthersPaths();
    for (size_t i = 0; i < m_files.size(); ++i) {
        CDiskFile& file = *m_files[i];
        // Names are changed on disk only inside the save location; a file
        // outside it is refused when the files are prepared.
        if (folderExists && IsInsideFolder(file, folder)) {
            file.ReconcileUnfinishedName(others[i]);
        } else if (others[i].count(file.GetUnfinishedPath())) {
            // The unfinished path belongs to another file here, so this one uses its own name
            // whatever the setting says.
            file.SetUnfinishedSuffix(false);
        } else {
            // An empty file gets no suffix. Others get it when the setting asks for it, or when
            // their own path is left to another file and the unfinished name is the way out.
            file.SetUnfinishedSuffix(file.GetSize() > 0 &&
                                     (suffix || others[i].count(file.GetPath())));
        }
    }
    m_namesPrepared = true;
}

void CFileSet::ClearPreparedFlags() {
    m_filesOpen = false;
    m_namesPrepared = false;
}

void CFileSet::CloseFiles() {
    for (auto& file : m_files) file->Close();
}

// Prepares the files in list order and stops at the first one that fails, closing those already
// opened and clearing the flags so that the set does not stay half prepared.
bool CFileSet::PrepareFiles() {
    m_filesOpen = true;
    const std::string folder = GetFolder();
    // Tested before any folder is created, so that nothing is made on the far side of a link.
    if (IsFolderRedirected()) {
        // Said once for the folder, also when the link leads nowhere.
        Tell("DANGER!!! Torrent contents malicuios file path : " + GetFileNamePart(folder) +
             " \r\nSave Location: " + folder);
        ClearPreparedFlags();
        return false;
    }
    CreateDirectoryTree(folder);
    if (!DirectoryExists(folder)) return false;
    // Resolved once, after the folder has been created, and used for every file instead of
    // following the links again each time.
    const std::string resolved = ResolvedFolder();
    for (int32_t i = 0; i < GetFileCount(); ++i) {
        if (!PrepareFileIn(i, resolved)) {
            CloseFiles();
            ClearPreparedFlags();
            return false;
        }
    }
    return true;
}

// A file's path, links resolved, must lie below the folder of the files
// (the save location of a multi-file torrent), and that folder must not be
// redirected.
std::string CFileSet::ResolvedFolder() const {
    // Yields an empty string when the folder is redirected or cannot be resolved, otherwise the
    // link-free path that IsInsideFolder compares against.
    std::string resolved;
    if (IsFolderRedirected() || !CanonicalizeExistingPrefix(GetFolder(), resolved)) return {};
    return resolved;
}

bool CFileSet::IsInsideFolder(const CDiskFile& file, const std::string& resolvedFolder) const {
    return IsPathBelowResolved(file.GetCurrentPath(), resolvedFolder);
}

// A multi-file torrent's own top folder, named after the torrent, that is a
// link out of the folder it sits in was not made by us: whoever put it there
// would have the files written wherever it points. A location the user chose
// under a name of their own may be a link.
bool CFileSet::IsFolderRedirected() const {
    if (m_standAlone || m_saveLocation.empty()) return false;
    // A location may be given with a slash at the end; without it the last part is the folder's
    // own name, which is what gets compared.
    const std::string folder = StripTrailingSlash(GetFolder());
    return GetFileNamePart(folder) == SanitizePathComponent(m_baseName) && IsLinkLeadingOut(folder);
}

void CFileSet::Tell(const std::string& text) const {
    if (m_owner) m_owner->ShowStorageMessage(text);
}

// For a single file the folder is resolved afresh, as there is no earlier result to share.
bool CFileSet::PrepareFile(int32_t index) {
    return PrepareFileIn(index, ResolvedFolder());
}

// Returns true when nothing stands in the file's way, which includes a skipped file: that one is
// neither checked nor created. Failures are reported through Tell, except for an index out of
// range.
bool CFileSet::PrepareFileIn(int32_t index, const std::string& resolvedFolder) {
    if (index < 0 || index >= GetFileCount()) return false;
    CDiskFile& file = *m_files[static_cast<size_t>(index)];
    if (file.IsSkipped()) return true;
    // Checked before the folders are made and again after, since a folder on
    // the way may be a link that was not there a moment ago.
    bool inside = IsInsideFolder(file, resolvedFolder);
    if (inside) {
        CreateDirectoryOfFile(GetFolder(), file.GetCurrentName());
        inside = IsInsideFolder(file, resolvedFolder);
    }
    if (!inside) {
        Tell("DANGER!!! Torrent contents malicuios file path : " + file.GetCurrentName() +
             " \r\nSave Location: " + file.GetCurrentPath());
        return false;
    }
    if (file.GetSize() != 0) {
        // Opening for reading comes first, so a file that is only readable is still accepted;
        // writing is tried only when that fails.
        if (!file.OpenRead() && !file.OpenWrite()) {
            // The error text ends with the path already.
            Tell(file.GetErrorText());
            return false;
        }
        if (!file.IsLengthValid()) file.TrimLength();
        // A torrent may hold more files than the process may keep open: the
        // file opens again on its first use.
        file.ReleaseHandle();
        return true;
    }
    // An empty file gets no segment from MapRange, so no write would ever bring it into being; it
    // has to be created here.
    if (!FileExists(file.GetPath())) platform::CreateEmptyFile(file.GetPath());
    return true;
}

// Cuts a torrent range into segments in file order, with offsets counted from the start of each
// file. With files of 100, 0 and 50 bytes, offset 90 and length 30 give 10 bytes at 90 in the
// first file and 20 bytes at 0 in the third. An empty or negative range gives no segments, and
// whatever lies past the last file is left out.
void CFileSet::MapRange(int64_t offset, int64_t length, std::vector<FileSegment>& segments) const {
    segments.clear();
    if (length <= 0 || offset < 0) return;
    const int64_t last = offset + length - 1;
    int64_t remaining = length;
    for (const auto& file : m_files) {
        const int64_t start = file->GetStart();
        const int64_t size = file->GetSize();
        if (size <= 0 || start + size - 1 < offset) continue;
        if (start > last || remaining <= 0) break;
        const int64_t segmentOffset = start < offset ? offset - start : 0;
        // A file that reaches the last byte takes all that remains; one that ends earlier gives
        // what it has from the segment's offset to its end.
        const int64_t segmentLength = start + size - 1 >= last ? remaining : size - segmentOffset;
        remaining -= segmentLength;
        segments.push_back({file.get(), segmentOffset, static_cast<int32_t>(segmentLength)});
    }
}

void CFileSet::NoteQueuedWrite(int64_t offset, int64_t length) const {
    if (length <= 0 || offset < 0) return;
    const int64_t end = offset + length;
    for (const auto& file : m_files) {
        const int64_t start = file->GetStart();
        const int64_t size = file->GetSize();
        if (size <= 0 || start + size <= offset) continue;
        if (start >= end) break;
        // The file is told how far the write reaches, counted from its own start. For files of 100
        // and 50 bytes and a range from 90 to 120, the first gets 100 and the second 20.
        file->NoteQueuedWrite(std::min(end, start + size) - start);
    }
}

// Gives the indices of the first and last file with data in the range, or -1 for both if there is
// none. Empty files are not counted as ends of the span, though they may lie within it.
void CFileSet::GetFileSpan(int64_t offset, int64_t length, int32_t& first, int32_t& last) const {
    first = last = -1;
    if (length <= 0 || offset < 0) return;
    const int64_t end = offset + length;
    for (size_t i = 0; i < m_files.size(); ++i) {
        const int64_t start = m_files[i]->GetStart();
        const int64_t size = m_files[i]->GetSize();
        if (size <= 0 || start + size <= offset) continue;
        if (start >= end) break;
        if (first == -1) first = static_cast<int32_t>(i);
        last = static_cast<int32_t>(i);
    }
}

// Succeeds only if every segment comes from the cache. On false the earlier segments may already
// have been copied, so the buffer's contents must not be used.
bool CFileSet::ReadRangeIfCached(void* destination, int64_t offset, int32_t length) const {
    std::vector<FileSegment> segments;
    MapRange(offset, length, segments);
    auto* out = static_cast<char*>(destination);
    for (const FileSegment& s : segments) {
        if (!s.file->ReadIfCached(out, s.offset, s.length)) return false;
        out += s.length;
    }
    return !segments.empty();
}

bool CFileSet::ReadRange(void* destination, int64_t offset, int32_t length) const {
    std::vector<FileSegment> segments;
    MapRange(offset, length, segments);
    auto* out = static_cast<char*>(destination);
    bool ok = true;
    for (const FileSegment& s : segments) {
        // A failed read does not end the loop, and the output pointer moves on regardless, so the
        // data of the remaining files still lands at its proper place in the buffer.
        ok &= s.file->Read(out, s.offset, s.length);
        out += s.length;
    }
    return ok;
}

bool CFileSet::WriteRange(const void* source, int64_t offset, int32_t length, bool verify) const {
    std::vector<FileSegment> segments;
    MapRange(offset, length, segments);
    const auto* in = static_cast<const char*>(source);
    bool ok = true;
    for (const FileSegment& s : segments) {
        // As with reading, an error in one file does not keep the others from being written; the
        // result is true only if all writes succeeded.
        ok &= s.file->Write(in, s.offset, s.length, verify);
        in += s.length;
    }
    return ok;
}

// A range shared by several files takes the highest priority among them, so a piece that is partly
// in a skipped file is still wanted for its neighbour. A range without files counts as skipped.
int32_t CFileSet::GetMaxPriority(int64_t offset, int64_t length) const {
    std::vector<FileSegment> segments;
    MapRange(offset, length, segments);
    int32_t priority = CDiskFile::kPrioritySkip;
    for (const FileSegment& s : segments) priority = std::max(priority, s.file->GetPriority());
    return priority;
}

// False for a range that touches no file, which makes IsRangeFullyWanted and IsRangeUnwanted both
// true for it.
template <typename Test>
bool CFileSet::AnyFileInRange(int64_t offset, int64_t length, Test test) const {
    std::vector<FileSegment> segments;
    MapRange(offset, length, segments);
    return std::any_of(segments.begin(), segments.end(),
                       [&test](const FileSegment& s) { return test(*s.file); });
}

bool CFileSet::IsRangeFullyWanted(int64_t offset, int64_t length) const {
    return !AnyFileInRange(offset, length, [](const CDiskFile& f) { return f.IsSkipped(); });
}

// Not the opposite of IsRangeFullyWanted: a range across a skipped and a wanted file is neither
// fully wanted nor unwanted.
bool CFileSet::IsRangeUnwanted(int64_t offset, int64_t length) const {
    return !AnyFileInRange(offset, length, [](const CDiskFile& f) { return !f.IsSkipped(); });
}

bool CFileSet::HasErrorInRange(int64_t offset, int64_t length) const {
    return AnyFileInRange(
        offset, length, [](const CDiskFile& f) { return f.GetErrorCode() != StorageFault::kNone; });
}

bool CFileSet::AnyFileInError() const {
    return std::any_of(m_files.begin(), m_files.end(), [](const auto& file) {
        return file->GetErrorCode() != StorageFault::kNone;
    });
}

bool CFileSet::IsRangeAllocated(int64_t offset, int64_t length) const {
    std::vector<FileSegment> segments;
    MapRange(offset, length, segments);
    return std::all_of(segments.begin(), segments.end(), [](const FileSegment& s) {
        // The segment's end is compared with how far the file has been written: a segment at 40 of
        // length 20 needs an extent of at least 60. Skipped files do not hold the range back.
        return s.file->IsSkipped() || s.file->GetWrittenExtent() >= s.offset + s.length;
    });
}

// Each range may be counted only once. The file is finished at the moment its count equals its
// size, and bytes counted twice would reach that too early or step past it.
void CFileSet::AddCompletedBytes(int64_t offset, int64_t length) {
    std::vector<FileSegment> segments;
    MapRange(offset, length, segments);
    for (const FileSegment& s : segments) {
        s.file->SetDoneBytes(s.file->GetDoneBytes() + s.length);
        if (s.file->GetDoneBytes() == s.file->GetSize()) s.file->Finish();
    }
}

// Takes back what AddCompletedBytes counted, so the range must have been added before.
void CFileSet::SubtractCompletedBytes(int64_t offset, int64_t length) {
    std::vector<FileSegment> segments;
    MapRange(offset, length, segments);
    for (const FileSegment& s : segments) s.file->SetDoneBytes(s.file->GetDoneBytes() - s.length);
}

void CFileSet::ReopenReadOnly() {
    for (auto& file : m_files) {
        // Should opening for reading fail, the file is opened for writing again so that it is not
        // left closed.
        if (file->IsOpenForWriting() && !file->IsSkipped() && !file->OpenRead()) {
            file->OpenWrite();
        }
    }
}

bool CFileSet::AnyFileExists() const {
    if (!DirectoryExists(GetFolder())) return false;
    return std::any_of(m_files.begin(), m_files.end(), [](const auto& file) {
        return !file->IsSkipped() && FileExists(file->GetCurrentPath());
    });
}

bool CFileSet::AnyFileMissing() const {
    return std::any_of(m_files.begin(), m_files.end(), [](const auto& file) {
        // Empty files are left out because they hold no data to lose, and PrepareFileIn creates
        // them when they are absent.
        return !file->IsSkipped() && file->GetSize() > 0 && !FileExists(file->GetCurrentPath());
    });
}

// Compares the files on disk with the times the set remembers. A missing file counts as changed,
// while an open one is judged by its existence alone.
bool CFileSet::AnyFileChanged() const {
    return std::any_of(m_files.begin(), m_files.end(), [](const auto& file) {
        if (file->IsSkipped() || file->GetSize() <= 0) return false;
        const std::string path = file->GetCurrentPath();
        if (!FileExists(path)) return true;
        return !file->IsOpen() &&
               static_cast<int64_t>(GetFileModifiedTime(path)) != file->GetLastWriteTime();
    });
}

// Finds the first file with data at or after the offset and asks it how far to grow, converting
// between offsets in the file and in the torrent. The offset itself comes back, meaning no growth,
// when that file is skipped, the piece length is not positive or no file is left.
int64_t CFileSet::GetGrowthTarget(int64_t offset, int32_t pieceLength) const {
    for (const auto& file : m_files) {
        const int64_t start = file->GetStart();
        const int64_t size = file->GetSize();
        if (size == 0 || start + size - 1 < offset) continue;
        if (file->IsSkipped() || pieceLength <= 0) return offset;
        const int64_t target = start + file->GetGrowthTarget(pieceLength, offset - start);
        const int64_t slotStart = target / pieceLength * pieceLength;
        // If the target's piece begins before the file does, the target moves one piece on. With
        // pieces of 100 and a file starting at 250, a target of 270 lies in the piece from 200 and
        // becomes 370, while 320 lies in the piece from 300 and stays.
        return slotStart < start ? target + pieceLength : target;
    }
    return offset;
}
