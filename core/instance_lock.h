#pragma once
// The profile's lock "instance.lock": whichever program runs an engine on a
// profile (the desktop program or the headless host) holds it, so two
// engines never share a download list. The holder writes its program name
// and process id into the file, so a program that comes second can say who
// is there.
#include <string>

inline constexpr const char kInstanceLockName[] = "instance.lock";

// Who holds a profile: empty program while unknown (the holder has not
// written its name yet, or the file was left by a program that did not).
struct InstanceHolder {
    std::string program;
    long pid = 0;

    // "halvern-headless (process 1234)", or "another program".
    std::string Describe() const;
};

class CInstanceLock {
public:
    explicit CInstanceLock(std::string profileFolder);
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    enum class Result { kTaken, kHeld, kNoLockFile };
    // One try, without waiting. kTaken also when this object holds it
    // already. kNoLockFile: the file cannot be opened (errno says why).
    Result TryTake(const std::string& program);
    bool IsTaken() const { return m_taken; }
    void Release();

    // What the file says of its holder.
    InstanceHolder Holder() const;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_taken = false;
};
