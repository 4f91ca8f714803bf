#pragma once
// A small tmpfs mounted for one test (a volume that fills up), unmounted at
// the end. Mounting needs the right to mount; tests skip when it is missing
// (and fail under CI, which runs as root).
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace storagetest {

class CTmpfsMount {
public:
    // size as mount takes it ("4m").
    CTmpfsMount(const std::string& dir, const std::string& size) : m_dir(dir) {
        ::mkdir(dir.c_str(), 0755);
        const std::string options = "size=" + size + ",mode=0755";
        m_mounted =
            ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~CTmpfsMount() {
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    CTmpfsMount(const CTmpfsMount&) = delete;
    CTmpfsMount& operator=(const CTmpfsMount&) = delete;

    bool IsMounted() const { return m_mounted; }
    int GetError() const { return m_error; }

private:
    std::string m_dir;
    bool m_mounted = false;
    int m_error = 0;
};

}  // namespace storagetest
