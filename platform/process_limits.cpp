/*
 * Reads and raises the process's soft RLIMIT_NOFILE; a soft limit already at or above the target
 * is left alone.
 */
#include "platform/process_limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace platform {

uint64_t RaiseOpenFileLimit(uint64_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t target =
        limit.rlim_max == RLIM_INFINITY ? rlim_t(wanted) : std::min<rlim_t>(limit.rlim_max, wanted);
    if (limit.rlim_cur < target) {
        limit.rlim_cur = target;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back because setrlimit may be refused, and then the old limit still applies.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return uint64_t(limit.rlim_cur);
}

uint64_t GetOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return uint64_t(limit.rlim_cur);
}

}  // namespace platform
