/*
 * Lets tests receive MIDI from a JACK server, run child processes with their output captured, and
 * start a server of their own. Received events cross between two threads: JACK's thread packs them
 * into ring_, and the test's thread unpacks them in Wait, so the ring buffer with its one writer
 * and one reader needs no lock. RunChild and PrivateJackd both start their process through Spawn
 * and reap it with waitpid.
 */
#include "support.h"

#include <jack/midiport.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// GoogleTest finds this by name and argument type, so a failed comparison shows an event as "port
// 0: 99 4B 40".
void PrintTo(const MidiEvent& ev, std::ostream* os)
{
    char text[8];
    *os << "port " << ev.port << ":";
    for (unsigned char b : ev.bytes) {
        std::snprintf(text, sizeof text, " %02X", b);
        *os << text;
    }
}

// The ring and the ports must be in place before jack_activate, since Process may run from then on
// and reads both. If no client can be opened, ports_ stays empty.
Receiver::Receiver(const std::string& client, const std::vector<std::string>& ports)
{
    ring_ = jack_ringbuffer_create(1 << 16);
    client_ = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
    if (!client_)
        return;
    for (const std::string& p : ports)
        ports_.push_back(jack_port_register(client_, p.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0));
    jack_set_process_callback(client_, Process, this);
    jack_activate(client_);
}

Receiver::~Receiver()
{
    // Closing the client ends the calls to Process, which writes to the ring, so it has to come
    // before the free.
    Close();
    jack_ringbuffer_free(ring_);
}

void Receiver::Close()
{
    if (client_)
        jack_client_close(client_);
    client_ = nullptr;
}

std::string Receiver::PortName(int port) const
{
    return jack_port_name(ports_.at(static_cast<size_t>(port)));
}

void Receiver::SetAlias(int port, const std::string& alias)
{
    jack_port_set_alias(ports_.at(static_cast<size_t>(port)), alias.c_str());
}

// Runs on JACK's process thread, so it neither allocates nor waits. A record is port, size, bytes:
// 99 4B 40 on port 0 becomes 00 03 99 4B 40.
int Receiver::Process(jack_nframes_t frames, void* arg)
{
    auto* self = static_cast<Receiver*>(arg);
    for (size_t p = 0; p < self->ports_.size(); ++p) {
        void* buffer = jack_port_get_buffer(self->ports_[p], frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size > 255)
                continue;
            // With the ring full, the rest of this cycle's events are dropped, on the later ports
            // too.
            if (jack_ringbuffer_write_space(self->ring_) < ev.size + 2)
                return 0;
            // One write, so that the reader never sees a head without its bytes.
            unsigned char record[257] = {static_cast<unsigned char>(p), static_cast<unsigned char>(ev.size)};
            std::memcpy(record + 2, ev.buffer, ev.size);
            jack_ringbuffer_write(self->ring_, reinterpret_cast<const char*>(record), ev.size + 2);
        }
    }
    return 0;
}

// Returns everything received since construction, so count is a running total: after one event,
// two more need Wait(3). At the limit it returns what there is, which may be fewer.
std::vector<MidiEvent> Receiver::Wait(size_t count, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        unsigned char head[2];
        while (jack_ringbuffer_read_space(ring_) >= 2) {
            jack_ringbuffer_read(ring_, reinterpret_cast<char*>(head), 2);
            MidiEvent ev{head[0], std::vector<unsigned char>(head[1])};
            jack_ringbuffer_read(ring_, reinterpret_cast<char*>(ev.bytes.data()), head[1]);
            got_.push_back(std::move(ev));
        }
        if (got_.size() >= count || std::chrono::steady_clock::now() >= end)
            return got_;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out, int err)
{
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
        envs.emplace_back(*e);
    for (const std::string& add : env) {
        // The key keeps its '=', so adding A=1 replaces A=0 but leaves AB=0 alone.
        const std::string key = add.substr(0, add.find('=') + 1);
        std::erase_if(envs, [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; });
        envs.push_back(add);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buf[4096];
    // The child's output descriptor shares this one's file offset, which its writes left at the
    // end.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

int TempFile()
{
    char name[] = "/tmp/tpx-midi-XXXXXX";
    const int fd = mkstemp(name);
    // The nameless file lasts until its last descriptor closes, so nothing is left to delete.
    unlink(name);
    return fd;
}

} // namespace

// Files instead of pipes let the child write freely while waitpid blocks; a full pipe would stall
// both. r.status keeps its initial value if the child did not start or was ended by a signal.
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    ChildResult r;
    const int out = TempFile(), err = TempFile();
    const pid_t pid = Spawn(argv, env, out, err);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    close(out);
    close(err);
    return r;
}

PrivateJackd::PrivateJackd(const std::string& name)
{
    const int null = open("/dev/null", O_WRONLY);
    pid_ = Spawn({"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "44100", "-p", "256"},
                 {"JACK_NO_AUDIO_RESERVATION=1"}, null, null);
    close(null);
    if (pid_ <= 0)
        return;
    // Up when a client can join it; a server that does not come up in ten
    // seconds counts as not running.
    const std::string server = name;
    // JackServerName makes jack_client_open read the extra name argument; JackNoStartServer keeps
    // the probe from starting a server itself.
    jack_options_t options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    for (int i = 0; i < 200; ++i) {
        if (jack_client_t* c = jack_client_open("probe", options, nullptr, server.c_str())) {
            jack_client_close(c);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
}

PrivateJackd::~PrivateJackd()
{
    Kill();
}

// Returns once the server has ended. Setting pid_ to -1 makes a later call, such as the
// destructor's, do nothing.
void PrivateJackd::Kill()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}
