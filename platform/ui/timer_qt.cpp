// Timers without a window. Callbacks come on the program's thread at a fixed
// period, inside every message loop, nested ones included: a callback that
// waits in a message box does not hold up the next ones.
//
// Each timer runs on a repeating precise QTimer. Qt does not deliver a
// QTimer again while its own timeout is still being handled, so when one of
// the layer's message loops starts inside a callback, a stand-in QTimer takes
// over for the length of that loop.
#include "timer.h"

#include "immortal.h"

#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "win32.h"

namespace {

struct Source {
    QTimer* qt;
    int busy = 0; // its timeout is being handled further up the stack
};

struct Timer {
    UINT_PTR id;
    TIMERPROC proc;
    int periodMs;
    // [0] is the timer's own. A source lives on while its timeout is being
    // handled, even when the timer is killed or replaced meanwhile.
    std::vector<std::shared_ptr<Source>> sources;
};

std::map<UINT_PTR, std::unique_ptr<Timer>>& Timers()
{
    static tpx::core::Immortal<std::map<UINT_PTR, std::unique_ptr<Timer>>> timers;
    return *timers;
}

// The stand-ins started by each message loop now running, innermost last.
std::vector<std::vector<std::pair<UINT_PTR, Source*>>>& Loops()
{
    static tpx::core::Immortal<std::vector<std::vector<std::pair<UINT_PTR, Source*>>>> loops;
    return *loops;
}

void Fire(UINT_PTR id, Source* source)
{
    auto it = Timers().find(id);
    if (it == Timers().end())
        return;
    TIMERPROC proc = it->second->proc;
    DWORD now = GetTickCount();
    ++source->busy;
    proc(nullptr, WM_TIMER, id, now);
    // The timer may have been killed meanwhile, and the source with it.
    auto again = Timers().find(id);
    if (again != Timers().end())
        for (auto& s : again->second->sources)
            if (s.get() == source)
                --source->busy;
}

Source* AddSource(Timer* t)
{
    auto source = std::make_shared<Source>();
    Source* raw = source.get();
    raw->qt = new QTimer;
    raw->qt->setTimerType(Qt::PreciseTimer);
    UINT_PTR id = t->id;
    QObject::connect(raw->qt, &QTimer::timeout, [id, weak = std::weak_ptr<Source>(source)] {
        if (std::shared_ptr<Source> held = weak.lock())
            Fire(id, held.get());
    });
    raw->qt->start(t->periodMs);
    t->sources.push_back(std::move(source));
    return raw;
}

void DropSource(Timer* t, Source* source)
{
    auto& sources = t->sources;
    auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.get() == source; });
    if (it == sources.end())
        return;
    (*it)->qt->stop();
    (*it)->qt->deleteLater();
    sources.erase(it);
}

// Stops every source of a timer and takes it out of the registry.
void Remove(std::map<UINT_PTR, std::unique_ptr<Timer>>::iterator it)
{
    UINT_PTR id = it->first;
    for (auto& loop : Loops())
        std::erase_if(loop, [&](const auto& entry) { return entry.first == id; });
    for (auto& s : it->second->sources) {
        s->qt->stop();
        s->qt->deleteLater();
    }
    Timers().erase(it);
}

} // namespace

void tpx::ui::NestedLoopBegins()
{
    std::vector<std::pair<UINT_PTR, Source*>> started;
    for (auto& [id, t] : Timers()) {
        bool blocked = std::all_of(t->sources.begin(), t->sources.end(), [](const auto& s) { return s->busy > 0; });
        if (blocked)
            started.emplace_back(id, AddSource(t.get()));
    }
    Loops().push_back(std::move(started));
}

void tpx::ui::NestedLoopEnds()
{
    if (Loops().empty())
        return;
    for (auto& [id, source] : Loops().back()) {
        auto it = Timers().find(id);
        if (it != Timers().end())
            DropSource(it->second.get(), source);
    }
    Loops().pop_back();
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    if (hWnd != nullptr || lpTimerFunc == nullptr)
        return 0; // only timers without a window are provided
    static UINT_PTR nextId = 1;
    UINT_PTR id = nIDEvent;
    if (auto running = Timers().find(id); id != 0 && running != Timers().end()) {
        // The id of a running timer: that timer is replaced. It keeps its
        // id and counts its new period from now with the new callback.
        Remove(running);
    } else {
        do
            id = nextId++;
        while (id == 0 || Timers().count(id) != 0);
    }
    uElapse = std::clamp<UINT>(uElapse, 10, 0x7FFFFFFF);
    auto t = std::make_unique<Timer>();
    t->id = id;
    t->proc = lpTimerFunc;
    t->periodMs = static_cast<int>(uElapse);
    Timer* raw = t.get();
    Timers().emplace(id, std::move(t));
    AddSource(raw);
    return id;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    if (hWnd != nullptr)
        return FALSE;
    auto it = Timers().find(uIDEvent);
    if (it == Timers().end())
        return FALSE;
    Remove(it);
    return TRUE;
}

std::vector<UINT_PTR> tpx::ui::RunningTimers()
{
    std::vector<UINT_PTR> ids;
    for (const auto& entry : Timers())
        ids.push_back(entry.first);
    return ids;
}
