/*
 * Queues port-opening jobs to one worker thread, started by the first job, and carries out the
 * gateway exchange there. A request or release only records under m_lock what to add or delete;
 * RunUPnPMapping then copies that record, talks to the gateway without the lock and stores the
 * outcome. The job queue has its own lock and condition variable, which the worker and WaitIdle
 * share. An external address found on the way is posted to the main loop, not delivered from the
 * worker.
 */
#include "net/port_mapper.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "core/string_utils.h"
#include "net/connection_manager.h"
#include "net/layered_socket.h"
#include "net/net_config.h"
#include "platform/event_loop.h"

namespace {

constexpr const char* kUPnP = "UPnP Status: ";
// The walk normally ends when the gateway refuses an index; this bound ends it for a gateway that
// answers every one.
constexpr int kMaxMappingEntries = 1000;  // GetGenericPortMappingEntry indexes tried

const char* ProtocolText(int protocol) {
    return protocol == CPortMapper::kTcp ? "TCP" : "UDP";
}

void Log(const std::string& line) {
    netcfg::Log(line);
}

// The text of the first <name> element of an XML text; entities are left as
// they are (the texts only go into a log line).
std::string FirstElementText(std::string_view xml, const std::string& name) {
    // Only a bare tag matches, not one with attributes. With name "modelURL" the text between
    // <modelURL> and </modelURL> is returned; a missing opening or closing tag gives an empty
    // string.
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    size_t b = xml.find(open);
    if (b == std::string_view::npos) return {};
    b += open.size();
    size_t e = xml.find(close, b);
    if (e == std::string_view::npos) return {};
    return std::string(xml.substr(b, e - b));
}

// One internet gateway, found by discovery or from its description URL.
class CGateway {
public:
    // m_open says that m_urls holds strings the library allocated. The rejected result in Open
    // frees them itself and leaves m_open false, so they are not freed twice.
    ~CGateway() {
        if (m_open) FreeUPNPUrls(&m_urls);
    }

    bool Open(const std::string& descriptionUrl) {
        char lan[64] = {};
        if (!descriptionUrl.empty()) {
            m_open =
                UPNP_GetIGDFromUrl(descriptionUrl.c_str(), &m_urls, &m_data, lan, sizeof lan) == 1;
        } else {
            int error = 0;
            // Blocks while replies are collected, with a delay of 2000 ms, which is one reason the
            // exchange runs on the worker.
            UPNPDev* devices = upnpDiscover(2000, nullptr, nullptr, 0, 0, 2, &error);
            if (devices) {
                int r = UPNP_GetValidIGD(devices, &m_urls, &m_data, lan, sizeof lan);
                // 1: connected, 2: not connected (it may still map); 3 is no gateway.
                if (r == 3) FreeUPNPUrls(&m_urls);
                m_open = r == 1 || r == 2;
                // The device list can go now, because m_urls and m_data hold their own copies of
                // what was chosen.
                freeUPNPDevlist(devices);
            }
        }
        // A gateway without a control URL cannot take commands, so it counts as not found. m_open
        // stays true in that case and the destructor still frees the URLs.
        return m_open && m_urls.controlURL && m_urls.controlURL[0];
    }

    // "Found <name> [<maker>]  [<model URL>] ", each part only when the
    // device description gives it.
    std::string FoundLine() const {
        std::string line = std::string(kUPnP) + "Found ";
        int size = 0, status = 0;
        // Downloads the description for its display texts only. If that fails the line is just
        // "Found " and the mapping goes on.
        void* body = m_urls.rootdescURL ? miniwget(m_urls.rootdescURL, &size, 0, &status) : nullptr;
        if (body) {
            // The view points into body, so body is freed only after the last element has been
            // copied out.
            std::string_view xml(static_cast<const char*>(body), size_t(size > 0 ? size : 0));
            line += FirstElementText(xml, "friendlyName");
            for (const char* part : {"manufacturer", "modelURL"}) {
                std::string value = FirstElementText(xml, part);
                if (!value.empty()) line += " [" + value + "] ";
            }
            free(body);
        }
        return line;
    }

    const char* Control() const { return m_urls.controlURL; }
    const char* Service() const { return m_data.first.servicetype; }

private:
    UPNPUrls m_urls{};
    IGDdatas m_data{};
    bool m_open = false;
};

struct MappingEntry {
    std::string client;
    uint16_t internalPort = 0;
    bool enabled = false;
};

// Walks the gateway's table for the entry of an external port and protocol.
bool FindMapping(const CGateway& g, uint16_t port, const char* protocol, MappingEntry& out) {
    const std::string wantedPort = std::to_string(port);
    for (int i = 0; i < kMaxMappingEntries; ++i) {
        char ext[16] = {}, client[64] = {}, internal[16] = {}, proto[16] = {}, desc[96] = {},
             enabled[16] = {}, remote[72] = {}, lease[24] = {};
        const std::string index = std::to_string(i);
        // Any failure ends the search, since running past the last entry is reported as an error
        // too. The caller then treats the port as free and tries to add.
        if (UPNP_GetGenericPortMappingEntry(g.Control(), g.Service(), index.c_str(), ext, client,
                                            internal, proto, desc, enabled, remote,
                                            lease) != UPNPCOMMAND_SUCCESS)
            return false;
        // The same external port may be mapped once for TCP and once for UDP, so both must match.
        if (wantedPort == ext && strcmp(proto, protocol) == 0) {
            out.client = client;
            out.internalPort = uint16_t(StringToInt(internal));
            // Gateways write this flag as 1 or as true in varying case.
            out.enabled = strcmp(enabled, "1") == 0 || ToLowerAscii(enabled) == "true";
            return true;
        }
    }
    return false;
}

std::string HostName() {
    // The last byte is kept out of the call, so the name stays terminated even if it is cut short.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

void PostGatewayAddress(const std::string& text, const CPortMapper::GatewayAddressSink& sink) {
    uint32_t ip = 0;
    if (!ParseDottedIpv4(text, ip) || ip == INADDR_NONE || ip == 0 || !sink) return;
    // What takes the address belongs to the engine thread's lifetime; only
    // that thread may be sure it still exists.
    if (platform::CEventLoop* loop = platform::MainLoop()) loop->Post([ip, sink] { sink(ip); });
}

}  // namespace

CPortMapper::CPortMapper() = default;

CPortMapper::~CPortMapper() {
    {
        // m_quit is set under the lock so that the worker cannot miss it between testing its
        // condition and going to sleep. The lock is released before the join, because the worker
        // needs it to wake up and leave.
        std::lock_guard g(m_queueLock);
        m_quit = true;
        m_jobs.clear();
    }
    m_queueCv.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

CPortMapper& PortMapper() {
    static CPortMapper* mapper = new CPortMapper;
    return *mapper;
}

// --- the worker ----------------------------------------------------------------

void CPortMapper::Queue(std::function<void()> job) {
    std::lock_guard g(m_queueLock);
    if (m_quit) return;
    // A failed start drops this job only; the next call finds no joinable thread and tries again.
    // A new worker waits for m_queueLock until this function returns.
    if (!m_worker.joinable()) {
        m_worker = platform::StartThread("port mapping", platform::ThreadPriority::BelowNormal,
                                         [this] { WorkerLoop(); });
        if (!m_worker.joinable()) {
            Log("Port mapping: the worker thread could not be started.");
            return;
        }
    }
    m_jobs.push_back(std::move(job));
    // The worker and WaitIdle sleep on the same condition variable, so waking just one could wake
    // the wrong one.
    m_queueCv.notify_all();
}

void CPortMapper::WorkerLoop() {
    std::unique_lock lock(m_queueLock);
    for (;;) {
        m_queueCv.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
        if (m_quit) return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Set before the lock is dropped, or WaitIdle could see an empty queue and report idle
        // while the job runs.
        m_running = true;
        // Jobs may block for seconds on the network; without the lock held, other threads can go
        // on queuing.
        lock.unlock();
        job();
        lock.lock();
        m_running = false;
        m_queueCv.notify_all();
    }
}

bool CPortMapper::WaitIdle(uint32_t timeoutMs) {
    std::unique_lock lock(m_queueLock);
    return m_queueCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_jobs.empty() && !m_running; });
}

void CPortMapper::QueueListenPortMapping(const std::string& lanAddress, uint16_t port,
                                         const std::string& description, bool nat, bool upnp,
                                         GatewayAddressSink onGatewayAddress) {
    // Everything is captured by value because the job runs after the caller has returned.
    Queue([this, lanAddress, port, description, nat, upnp, onGatewayAddress] {
        if (nat && port) AddNatPortMapping(port, port, lanAddress, description, kTcp);
        if (upnp && port) {
            RequestUPnPMapping(kTcp, port, lanAddress, port, description);
            // RequestUPnPMapping returns only after the exchange, so the address read here
            // includes what that exchange stored.
            PostGatewayAddress(GetUPnPExternalAddress(), onGatewayAddress);
        }
    });
}

void CPortMapper::QueueFirewallPort(uint16_t port) {
    Queue([this, port] {
        AddFirewallPort("Halvern " + std::to_string(port) + " TCP", kTcp, port, port, "127.0.0.1");
    });
}

void CPortMapper::QueueRelease() {
    // Reset before queuing, so that a wait cannot be satisfied by an earlier release and the
    // worker's signal cannot be wiped out.
    m_releaseDone.Reset();
    Queue([this] {
        RemoveFirewallPort();
        RemoveNatPortMapping();
        ReleaseUPnPMapping();
        m_releaseDone.Set();
    });
}

bool CPortMapper::WaitForRelease(uint32_t timeoutMs) {
    return m_releaseDone.Wait(timeoutMs);
}

bool AddFirewallPortForListening() {
    CConnectionManager* cm = GetConnectionManager();
    const uint16_t port = cm ? cm->GetListenPort() : 0;
    if (port == 0) return false;
    // The setting decides only whether the job is queued; the result says whether there is a
    // listen port.
    if (SettingInt<Setting::EnableICF>()) PortMapper().QueueFirewallPort(port);
    return true;
}

bool ReleasePortMappingsOnExit(uint32_t timeoutMs) {
    PortMapper().QueueRelease();
    // A timeout does not cancel the job, which may still be running when this returns.
    if (PortMapper().WaitForRelease(timeoutMs)) return true;
    Log("Port mapping: the release did not finish in time; the program ends without it.");
    return false;
}

// --- firewall exception and connection sharing: not on this system -------------

bool CPortMapper::NotPresent(bool& logged, const char* line) {
    std::lock_guard g(m_lock);
    if (!logged) {
        logged = true;
        Log(line);
    }
    return false;
}

bool CPortMapper::AddFirewallPort(const std::string& name, int protocol, uint16_t externalPort,
                                  uint16_t internalPort, const std::string& target) {
    (void)name, (void)protocol, (void)externalPort, (void)internalPort, (void)target;
    return NotPresent(m_firewallNoticeLogged, "Firewall Status: Not Supported.");
}

bool CPortMapper::RemoveFirewallPort() {
    return false;  // no exception is ever made
}

bool CPortMapper::AddNatPortMapping(uint16_t externalPort, uint16_t internalPort,
                                    const std::string& client, const std::string& description,
                                    int protocol) {
    (void)externalPort, (void)internalPort, (void)client, (void)description, (void)protocol;
    return NotPresent(m_natNoticeLogged, "Connection Sharing Status: Not Supported.");
}

bool CPortMapper::RemoveNatPortMapping() {
    return false;  // no mapping is ever made
}

// --- the gateway -----------------------------------------------------------------

bool CPortMapper::RequestUPnPMapping(int protocol, uint16_t port, const std::string& client,
                                     uint16_t internalPort, const std::string& description) {
    {
        std::lock_guard g(m_lock);
        // With 7000 active and 7001 requested, 7000 is marked for deletion and the exchange
        // removes it before adding 7001. A repeat request for 7000 marks nothing.
        if (m_upnpActive && (port != m_upnpPort || protocol != m_upnpProtocol)) {
            m_upnpOldPort = m_upnpPort;
            m_upnpOldProtocol = m_upnpProtocol;
            m_upnpDelete = true;
        }
        m_upnpPort = port;
        m_upnpProtocol = protocol;
        m_upnpAdd = true;
        m_upnpClient = client;
        m_upnpInternalPort = internalPort;
        m_upnpDescription = description;
    }
    // Called after the lock's scope ends: RunUPnPMapping takes m_lock itself, and the mutex is not
    // recursive.
    RunUPnPMapping();
    return true;
}

bool CPortMapper::ReleaseUPnPMapping() {
    {
        std::lock_guard g(m_lock);
        // Cancels a recorded request, so the exchange stops after the deletion. With nothing
        // active or marked, the gateway is not contacted at all.
        m_upnpAdd = false;
        if (m_upnpActive) {
            m_upnpOldPort = m_upnpPort;
            m_upnpOldProtocol = m_upnpProtocol;
            m_upnpDelete = true;
        } else if (!m_upnpDelete) {
            return true;
        }
    }
    RunUPnPMapping();
    return true;
}

int CPortMapper::RunUPnPMapping() {
    bool add, remove;
    uint16_t port, oldPort, internalPort;
    int protocol, oldProtocol;
    std::string client, description;
    {
        std::lock_guard g(m_lock);
        m_upnpBusy = true;
        add = m_upnpAdd;
        remove = m_upnpDelete;
        port = m_upnpPort;
        protocol = m_upnpProtocol;
        oldPort = m_upnpOldPort;
        oldProtocol = m_upnpOldProtocol;
        internalPort = m_upnpInternalPort;
        client = m_upnpClient;
        description = m_upnpDescription;
    }
    // Each return goes through here with m_lock free; skipping it would leave IsUPnPBusy true. The
    // marks are cleared on failure as well, so nothing is retried until the next request or
    // release.
    auto finish = [this] {
        std::lock_guard g(m_lock);
        m_upnpAdd = m_upnpDelete = false;
        m_upnpBusy = false;
        return 0;
    };

    CGateway gateway;
    if (!gateway.Open(DescriptionUrl())) {
        Log(std::string(kUPnP) + "device not found!");
        return finish();
    }
    Log(gateway.FoundLine());
    const std::string service = gateway.Service();
    // Matching part of the service type accepts any version suffix. A service of another kind ends
    // the exchange before any mapping command is sent.
    if (service.find("WANPPPConnection") != std::string::npos)
        Log(std::string(kUPnP) + "Found Service: WANPPPConnection");
    else if (service.find("WANIPConnection") != std::string::npos)
        Log(std::string(kUPnP) + "Found Service: WANIPConnection");
    else
        return finish();

    char external[64] = {};
    if (UPNP_GetExternalIPAddress(gateway.Control(), gateway.Service(), external) ==
            UPNPCOMMAND_SUCCESS &&
        external[0]) {
        {
            std::lock_guard g(m_lock);
            m_upnpExternalAddress = external;
        }
        Log(std::string(kUPnP) + "WAN IP: " + external);
    } else {
        // Clears a partial answer, so the comparison with client below does not use it. The
        // address stored earlier is kept.
        external[0] = 0;
    }

    if (remove) {
        const std::string p = std::to_string(oldPort);
        if (UPNP_DeletePortMapping(gateway.Control(), gateway.Service(), p.c_str(),
                                   ProtocolText(oldProtocol), nullptr) == UPNPCOMMAND_SUCCESS) {
            Log(std::string(kUPnP) + "Port Mapping Released!");
            std::lock_guard g(m_lock);
            // Cleared only on success: after a refused deletion the mapping still counts as
            // active, and a later release marks it again.
            m_upnpActive = false;
        } else {
            Log(std::string(kUPnP) + "Error occur when Deleting Port Mapping!");
        }
    }
    if (!add) return finish();

    if (client == external) {
        // This machine is the gateway: map to the loopback address and leave
        // the address out of the description.
        const std::string part = " (" + client + ":" + std::to_string(internalPort) + ")";
        // The part includes its leading space, so "X (A:7000) 7000 TCP" becomes "X 7000 TCP". A
        // description without it stays as it is.
        if (size_t at = description.find(part); at != std::string::npos)
            description.erase(at, part.size());
        client = "127.0.0.1";
    }
    const char* proto = ProtocolText(protocol);
    MappingEntry entry;
    if (FindMapping(gateway, port, proto, entry)) {
        // For a loopback target the gateway may list this machine by its host name instead of the
        // address.
        const bool ours =
            entry.client == client ||
            (client == "127.0.0.1" && (entry.client == "127.0.0.1" || entry.client == HostName()));
        // An entry that already does the job is kept and counted as active, so a later release
        // deletes it too.
        if (entry.internalPort == internalPort && entry.enabled && ours) {
            Log(std::string(kUPnP) + "Port Mapping Existed!");
            {
                std::lock_guard g(m_lock);
                m_upnpActive = true;
            }
            return finish();
        }
        const std::string p = std::to_string(port);
        // The entry in the way points elsewhere, or is disabled, and is removed first. If that
        // fails the add is still tried and the gateway decides.
        if (UPNP_DeletePortMapping(gateway.Control(), gateway.Service(), p.c_str(), proto,
                                   nullptr) == UPNPCOMMAND_SUCCESS)
            Log(std::string(kUPnP) + "Existed Port Mapping Released!");
        else
            Log(std::string(kUPnP) + "Error occur when releasing Existed Port Mapping!");
    }
    const std::string p = std::to_string(port), ip = std::to_string(internalPort);
    // The null remote host admits any sender, and the lease of "0" asks for a mapping without an
    // expiry time.
    if (UPNP_AddPortMapping(gateway.Control(), gateway.Service(), p.c_str(), ip.c_str(),
                            client.c_str(), description.c_str(), proto, nullptr,
                            "0") == UPNPCOMMAND_SUCCESS) {
        Log(std::string(kUPnP) + "Port Mapping Added!");
        std::lock_guard g(m_lock);
        m_upnpActive = true;
    } else {
        Log(std::string(kUPnP) + "Error occur when Adding Port Mapping!");
    }
    return finish();
}

bool CPortMapper::IsUPnPBusy() const {
    std::lock_guard g(m_lock);
    return m_upnpBusy;
}

bool CPortMapper::IsUPnPMappingActive() const {
    std::lock_guard g(m_lock);
    return m_upnpActive;
}

std::string CPortMapper::GetUPnPExternalAddress() const {
    // Returns a copy made under the lock, since the worker may replace the string at any moment.
    std::lock_guard g(m_lock);
    return m_upnpExternalAddress;
}

void CPortMapper::SetGatewayDescriptionUrl(const std::string& url) {
    // Takes effect at the next exchange; one already running has read its URL.
    std::lock_guard g(m_lock);
    m_descriptionUrl = url;
}

std::string CPortMapper::DescriptionUrl() const {
    std::lock_guard g(m_lock);
    return m_descriptionUrl;
}
