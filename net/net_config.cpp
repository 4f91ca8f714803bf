/*
 * Hands the transport's log, profile folder and random number calls straight to the engine log and
 * platform layers, keeping no state.
 */
#include "net/net_config.h"

#include "core/engine_log.h"
#include "platform/profile.h"
#include "platform/random.h"

namespace netcfg {

void Log(const std::string& line) {
    AppendEngineLog(line);
}

std::vector<std::string> TakeLogLines() {
    return EngineLog().Take();
}

std::string ProfileDirectory() {
    return platform::ProfileDirectory();
}

int Rand15() {
    return platform::Rand();
}

}  // namespace netcfg
