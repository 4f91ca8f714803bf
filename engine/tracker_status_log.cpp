#include "engine/tracker_status_log.h"

#include "engine/tracker_manager.h"

std::string TrackerShownName(const std::string& url) {
    const size_t separator = url.find("://");
    const size_t hostStart = separator == std::string::npos ? 0 : separator + 3;
    return url.substr(0, url.find_first_of("/?", hostStart));
}

std::vector<std::string> CTrackerStatusLog::Look(const std::vector<Watched>& watched) {
    std::vector<std::string> lines;
    std::map<const void*, std::map<std::string, std::string>> logged;
    for (const Watched& w : watched) {
        if (!w.trackers) continue;
        // A task is kept only once it has a text: most seeding tasks have
        // none, and a node for each of them would be made at every look.
        std::map<std::string, std::string>* seen = nullptr;
        const auto before = m_logged.find(w.task);
        if (before != m_logged.end()) {
            seen = &logged[w.task];
            *seen = std::move(before->second);
        }
        for (const auto& tier : w.trackers->GetTiers()) {
            if (tier->hidden) continue;
            for (const TrackerUrl& u : tier->urls) {
                if (u.message.empty()) continue;
                if (!seen) seen = &logged[w.task];
                std::string& last = (*seen)[u.url];
                if (last == u.message) continue;
                last = u.message;
                // A text that quotes the whole URL shows it as the tracker's name too.
                std::string text = u.message;
                const std::string shown = TrackerShownName(u.url);
                for (size_t at = text.find(u.url); at != std::string::npos;
                     at = text.find(u.url, at + shown.size())) {
                    text.replace(at, u.url.size(), shown);
                }
                lines.push_back(*w.name + ": " + shown + ": " + text);
            }
        }
    }
    m_logged = std::move(logged);
    return lines;
}
