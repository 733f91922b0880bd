// The MIDI service on JACK: what RtMidi does not tell about the server and
// its ports, asked of libjack directly.
#include "systems.h"

#include "hub_jack.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tpx::midi {

const char* const kMonitorName = "Tempix Monitor";

// A client of the process's JACK owner (jack/hub.h), which knows whether it
// may still be called.
struct JackLink {
    std::shared_ptr<jack::Client> client;
};

// The link is shared by whoever needs it now (a count, the open devices) and
// closed when the last of them lets it go: an idle client of a JACK server
// holds the server's shared memory mapped, a good hundred MiB. It is opened
// anew when its server has gone, or when JACK_DEFAULT_SERVER names another
// one.
std::shared_ptr<JackLink> CurrentJack()
{
    struct Current {
        std::weak_ptr<JackLink> link;
        std::string server;
    };
    static Current* current = new Current;
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = named ? named : "";
    if (std::shared_ptr<JackLink> link = current->link.lock();
        link && jack::Alive(*link->client) && current->server == server)
        return link;
    auto link = std::make_shared<JackLink>();
    link->client = jack::Open(kMonitorName, {});
    if (!link->client)
        return nullptr;
    current->link = link;
    current->server = server;
    return link;
}

bool JackAlive(const JackLink& link)
{
    return jack::Alive(*link.client);
}

double JackCycleSeconds(const JackLink& link)
{
    double rate = 0, frames = 0;
    jack::With(*link.client, [&](jack_client_t* c) {
        rate = jack_get_sample_rate(c);
        frames = jack_get_buffer_size(c);
    });
    if (rate <= 0 || frames <= 0)
        return 0;
    return frames / rate;
}

// Asked while a message is sent: never waits.
std::uint32_t JackCycleFrame(const JackLink& link)
{
    std::uint32_t frame = 0;
    jack::With(
        *link.client, [&](jack_client_t* c) { frame = jack_last_frame_time(c); }, false);
    return frame;
}

std::vector<Candidate> JackMidiInputs(JackLink& link)
{
    std::vector<Candidate> list;
    jack::With(*link.client, [&](jack_client_t* c) {
        const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        if (!ports)
            return;
        std::vector<char> a(static_cast<size_t>(jack_port_name_size()) + 1);
        std::vector<char> b(a.size());
        for (int i = 0; ports[i]; ++i) {
            bool through = IsPassThrough(ports[i]);
            if (jack_port_t* port = jack_port_by_name(c, ports[i])) {
                a[0] = b[0] = '\0';
                char* const aliases[2] = {a.data(), b.data()};
                const int n = jack_port_get_aliases(port, aliases);
                for (int k = 0; k < n && k < 2; ++k)
                    through = through || IsPassThrough(aliases[k]);
            }
            list.push_back({ports[i], through});
        }
        jack_free(ports);
    });
    return list;
}

std::vector<std::string> JackConnections(JackLink& link, const std::string& name)
{
    std::vector<std::string> names;
    jack::With(*link.client, [&](jack_client_t* c) {
        jack_port_t* port = jack_port_by_name(c, name.c_str());
        if (!port)
            return;
        if (const char** list = jack_port_get_all_connections(c, port)) {
            for (int i = 0; list[i]; ++i)
                names.emplace_back(list[i]);
            jack_free(list);
        }
    });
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
        if (!JackAlive(link) || std::chrono::steady_clock::now() >= end)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool JackPortConnected(JackLink& link, const std::string& name)
{
    bool connected = false;
    jack::With(
        *link.client,
        [&](jack_client_t* c) {
            jack_port_t* own = jack_port_by_name(c, name.c_str());
            connected = own && jack_port_connected(own) > 0;
        },
        false);
    return connected;
}

} // namespace tpx::midi
