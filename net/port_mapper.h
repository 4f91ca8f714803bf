#pragma once
// Opens the TCP listen port to the outside. Three means exist on the desktop
// system the engine was first built for: a firewall exception (ICF), a
// mapping through the system's connection sharing (ICS), and a UPnP mapping
// on the internet gateway. Only the gateway one exists here (over
// miniupnpc); the other two report themselves not present, once each in the
// engine log. Every step writes its outcome to the engine log ("UPnP Status: "
// and the like, the texts users and support know).
//
// The mapping calls block (discovery, SOAP round trips), so they all run, one
// after the other, on one worker thread of the mapper at below-normal
// priority: no two of them ever change the mapper's state at once.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync.h"

class CPortMapper {
public:
    CPortMapper();
    // Stops the worker after the job it is running; queued jobs are dropped.
    ~CPortMapper();
    CPortMapper(const CPortMapper&) = delete;
    CPortMapper& operator=(const CPortMapper&) = delete;

    // --- Any thread: queue a job for the worker. ---
    // The LAN address changed: ICS mapping when nat, then the UPnP mapping
    // when upnp, of the listen port to lanAddress. An external address the
    // gateway reports goes to onGatewayAddress (network order), on the main
    // loop: the local-address object, which asks for the mapping.
    using GatewayAddressSink = std::function<void(uint32_t ip)>;
    void QueueListenPortMapping(const std::string& lanAddress, uint16_t port,
                                const std::string& description, bool nat, bool upnp,
                                GatewayAddressSink onGatewayAddress = nullptr);
    // Start-up: the firewall exception for the listen port.
    void QueueFirewallPort(uint16_t port);
    // Exit: removes the firewall exception, the ICS mapping and the UPnP
    // mapping (each only when made), then signals WaitForRelease.
    void QueueRelease();
    // True when the release queued last has finished within the time.
    bool WaitForRelease(uint32_t timeoutMs);
    // True when every job queued so far has run within the time.
    bool WaitIdle(uint32_t timeoutMs);

    // --- The mapping steps, run by the worker's jobs. ---
    bool AddFirewallPort(const std::string& name, int protocol, uint16_t externalPort,
                         uint16_t internalPort, const std::string& target);
    bool RemoveFirewallPort();
    bool AddNatPortMapping(uint16_t externalPort, uint16_t internalPort, const std::string& client,
                           const std::string& description, int protocol);
    bool RemoveNatPortMapping();
    // Records the wanted mapping (an active one to another port or protocol
    // is marked for deletion) and runs the gateway exchange.
    bool RequestUPnPMapping(int protocol, uint16_t port, const std::string& client,
                            uint16_t internalPort, const std::string& description);
    // Marks the active mapping for deletion and runs the gateway exchange.
    bool ReleaseUPnPMapping();
    // One exchange with the gateway: delete what is marked, then find, keep
    // or replace, and add the wanted mapping. Returns 0.
    int RunUPnPMapping();

    // --- Any thread. ---
    // The gateway exchange is running; the main window waits to close.
    bool IsUPnPBusy() const;
    bool IsUPnPMappingActive() const;
    // As the gateway's GetExternalIPAddress answered it; empty when unknown.
    std::string GetUPnPExternalAddress() const;
    // Takes the gateway from this root description URL instead of SSDP
    // discovery (a multicast search); empty: discover.
    void SetGatewayDescriptionUrl(const std::string& url);

    static constexpr int kTcp = 6;
    static constexpr int kUdp = 17;

private:
    void Queue(std::function<void()> job);
    void WorkerLoop();
    std::string DescriptionUrl() const;
    // Logs the line the first time only; false.
    bool NotPresent(bool& logged, const char* line);

    // Job queue of the worker.
    mutable std::mutex m_queueLock;
    std::condition_variable m_queueCv;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;  // a job is running
    bool m_quit = false;
    std::thread m_worker;

    // Mapping state. Written by the worker; read by any thread.
    mutable std::mutex m_lock;
    bool m_firewallNoticeLogged = false;
    bool m_natNoticeLogged = false;
    bool m_upnpActive = false;
    bool m_upnpBusy = false;
    bool m_upnpAdd = false;
    bool m_upnpDelete = false;
    uint16_t m_upnpPort = 0;
    int m_upnpProtocol = kUdp;
    uint16_t m_upnpOldPort = 0;
    int m_upnpOldProtocol = kUdp;
    uint16_t m_upnpInternalPort = 0;
    std::string m_upnpClient;
    std::string m_upnpDescription;
    std::string m_upnpExternalAddress;
    std::string m_descriptionUrl;

    platform::CEvent m_releaseDone{true, true};
};

// The process's mapper; never destroyed, so a release still running at exit
// touches nothing that has gone.
CPortMapper& PortMapper();

// Engine start-up: queues the firewall exception for the listen port when
// EnableICF asks for it. False when the client does not listen on TCP.
bool AddFirewallPortForListening();
// Program exit, when ReleasePortMappingOnExit is set: queues the release and
// waits for it at most timeoutMs (a gateway that does not answer must not
// keep the program from ending). True when it finished.
bool ReleasePortMappingsOnExit(uint32_t timeoutMs = 10000);
