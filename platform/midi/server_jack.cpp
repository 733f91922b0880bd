// The MIDI service on JACK: what RtMidi does not tell about the server and
// its ports, asked of libjack directly.
#include "systems.h"

#include "quiet.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace tpx::midi {

const char* const kMonitorName = "Tempix Monitor";
constexpr int kOpenRetries = 3;
constexpr auto kOpenRetryGap = std::chrono::milliseconds(20);

// Clients of a server that has gone are never closed: libjack crashes in
// jack_client_close once any client open has failed in between, and nothing
// is left to release on the server's side anyway.
struct JackLink {
    jack_client_t* client = nullptr;
    std::atomic<bool> lost{false};

    JackLink() = default;
    JackLink(const JackLink&) = delete;
    JackLink& operator=(const JackLink&) = delete;
    ~JackLink()
    {
        if (client && Alive())
            jack_client_close(client);
    }
    bool Alive() const { return !lost.load(); }
    static void OnShutdown(void* self) { static_cast<JackLink*>(self)->lost.store(true); }
};

// The link is shared by whoever needs it now (a count, the open devices) and
// closed when the last of them lets it go: an idle client of a JACK server
// holds the server's shared memory mapped, a good hundred MiB. It is opened
// anew when its server has gone, or when JACK_DEFAULT_SERVER names another
// one.
//
// A busy JACK server now and then refuses a new client for a moment
// (JackFailure|JackServerError within a few milliseconds); the open is then
// tried again a few times, while a server that is not there at all
// (JackServerFailed) is given up at once.
std::shared_ptr<JackLink> CurrentJack()
{
    struct Current {
        std::weak_ptr<JackLink> link;
        std::string server;
    };
    static Current* current = new Current;
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = named ? named : "";
    if (std::shared_ptr<JackLink> link = current->link.lock(); link && link->Alive() && current->server == server)
        return link;
    TpxQuietenJack();
    auto link = std::make_shared<JackLink>();
    for (int attempt = 0;; ++attempt) {
        jack_status_t status{};
        link->client = jack_client_open(kMonitorName, JackNoStartServer, &status);
        if (link->client || (status & JackServerFailed) || !(status & JackServerError) || attempt == kOpenRetries)
            break;
        std::this_thread::sleep_for(kOpenRetryGap);
    }
    if (!link->client)
        return nullptr;
    jack_on_shutdown(link->client, JackLink::OnShutdown, link.get());
    current->link = link;
    current->server = server;
    return link;
}

bool JackAlive(const JackLink& link)
{
    return link.Alive();
}

double JackCycleSeconds(const JackLink& link)
{
    const double rate = jack_get_sample_rate(link.client);
    const double frames = jack_get_buffer_size(link.client);
    if (rate <= 0 || frames <= 0)
        return 0;
    return frames / rate;
}

std::uint32_t JackCycleFrame(const JackLink& link)
{
    return jack_last_frame_time(link.client);
}

std::vector<Candidate> JackMidiInputs(JackLink& link)
{
    std::vector<Candidate> list;
    const char** ports = jack_get_ports(link.client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (!ports)
        return {};
    std::vector<char> a(static_cast<size_t>(jack_port_name_size()) + 1);
    std::vector<char> b(a.size());
    for (int i = 0; ports[i]; ++i) {
        bool through = IsPassThrough(ports[i]);
        if (jack_port_t* port = jack_port_by_name(link.client, ports[i])) {
            a[0] = b[0] = '\0';
            char* const aliases[2] = {a.data(), b.data()};
            const int n = jack_port_get_aliases(port, aliases);
            for (int k = 0; k < n && k < 2; ++k)
                through = through || IsPassThrough(aliases[k]);
        }
        list.push_back({ports[i], through});
    }
    jack_free(ports);
    return list;
}

std::vector<std::string> JackConnections(JackLink& link, const std::string& name)
{
    std::vector<std::string> names;
    jack_port_t* port = jack_port_by_name(link.client, name.c_str());
    if (!port)
        return names;
    if (const char** list = jack_port_get_all_connections(link.client, port)) {
        for (int i = 0; list[i]; ++i)
            names.emplace_back(list[i]);
        jack_free(list);
    }
    return names;
}

// RtMidi does not say whether it got connected, nor to which of its ports:
// the new one is ours.
std::string JackNewConnection(JackLink& link, const std::string& port, const std::vector<std::string>& before)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        for (std::string& name : JackConnections(link, port))
            if (std::find(before.begin(), before.end(), name) == before.end())
                return name;
        if (!link.Alive() || std::chrono::steady_clock::now() >= end)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool JackPortConnected(JackLink& link, const std::string& name)
{
    jack_port_t* own = jack_port_by_name(link.client, name.c_str());
    return own && jack_port_connected(own) > 0;
}

} // namespace tpx::midi
