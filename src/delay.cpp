// Tempix: the dialog, the tempo and its delay table, the metronome click,
// the sound source and the help.
#include "delay.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clickwav.h"
#include "midi.h"
#include "resource.h"

HINSTANCE g_hInstance = nullptr;
WCHAR g_AppPath[MAXPATH] = {0};
int g_Tempo = 120;
// The beat length in whole milliseconds, as dtor and the click toggle keep
// it. The click's grid does not read it: it counts in the exact beat length
// 60000 / g_Tempo, which the truncated value would let drift by up to a
// millisecond a beat. It stays as the program's statement of the beat for
// the tempo shown, and always matches g_Tempo (the tests check both).
unsigned g_Tick = 500;
int g_Wheel = 0;
HWND g_hTrackTempo = nullptr;
HWND g_hUpDown = nullptr;
int g_ClickOn = FALSE;
unsigned g_TimerID = 0;
unsigned g_OldTimer = 0; // whole milliseconds of the last beat's grid time
unsigned g_OldRest = 0;  // and the fraction beyond, in 1/g_RestTempo ms
int g_RestTempo = 120;
DWORD g_PrevCall = 0;    // time of the previous callback of this run
int g_NewRun = TRUE;     // no callback yet since the timer started
int g_TicFlag = FALSE;   // a note-off is owed for the click thread's note-on
DWORD g_NoteOffTime = 0; // from this callback time on
UINT g_ClickShot = 0;    // the one-shot timer of the armed click, 0 for none
DWORD g_ShotDue = 0;     // the millisecond at which it fires
DWORD g_ShotTime = 0;    // whole milliseconds of the click's time
unsigned g_ShotRest = 0; // and the fraction beyond, in 1/g_ShotTempo ms
int g_ShotTempo = 120;
int g_ShotKind = 0;      // what the click thread plays then, 0 for nothing armed
int g_PeriodSet = FALSE; // the 1 ms timer resolution is asked for
int g_UseBeep = FALSE;
int g_UseMidi = FALSE;
int g_MidiAvail = FALSE;
const void* g_SndMem = clickwav;
// A moment of silence in the click sound's format (16-bit stereo PCM at
// 44100 Hz, 32 frames), played at switch-on: see PrepareSound.
const DWORD g_SilenceWav[11 + 32] = {0x46464952, 36 + 128,   0x45564157, 0x20746D66, 16, 0x00020001,
                                     0x0000AC44, 0x0002B110, 0x00100004, 0x61746164, 128};

// ---------------------------------------------------------------------------
// Start

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof icc;
    icc.dwICC = 0xFFFFFFFF;
    InitCommonControlsEx(&icc);
    g_hInstance = hInstance;
    KeepTimerResolution();
    return static_cast<int>(DialogBoxParamA(hInstance, MAKEINTRESOURCEA(IDD_TEMPIX), nullptr, DialogFunc, 0));
}

int InitializeApp(HWND hDlg, WPARAM, LPARAM)
{
    // A path cut to fit the buffer ends in some other folder, whose help file
    // would be the wrong one; the program then goes without its path. The
    // wide call gives every folder name, whatever the system's code page.
    if (GetModuleFileNameW(nullptr, g_AppPath, MAXPATH) >= MAXPATH)
        g_AppPath[0] = 0;

    RECT rc;
    GetWindowRect(hDlg, &rc);
    int width = rc.right - rc.left;
    int height = rc.bottom - rc.top;
    int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(hDlg, HWND_TOP, left, top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);

    if (midiOutGetNumDevs() == 0) {
        g_UseMidi = FALSE;
        EnableWindow(GetDlgItem(hDlg, RAD_MIDI), FALSE);
    } else {
        g_MidiAvail = TRUE;
    }

    SendMessageA(GetDlgItem(hDlg, BCLICK), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageA(GetDlgItem(hDlg, RAD_MIDI), BM_SETCHECK, g_UseMidi ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageA(GetDlgItem(hDlg, RAD_BEEP), BM_SETCHECK, g_UseBeep ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageA(GetDlgItem(hDlg, RAD_AUDIO), BM_SETCHECK, (!g_UseMidi && !g_UseBeep) ? BST_CHECKED : BST_UNCHECKED, 0);

    HICON icon = LoadIconA(g_hInstance, MAKEINTRESOURCEA(IDI_TEMPIX));
    SendMessageA(hDlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

    g_hTrackTempo = InitTrackbar(hDlg);
    g_hUpDown = InitUpDown(hDlg);

    dtor(hDlg, g_Tempo, TRUE, TRUE);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Tempo and delay table

double GetDelay(int tempo)
{
    return 60000.0 / tempo;
}

char* StrCalc(double value)
{
    static char text[16];
    snprintf(text, sizeof text, "%10.4f", value);
    return text;
}

void WindowTitleSet(HWND hDlg, int tempo)
{
    char title[256];
    snprintf(title, sizeof title, "%d BPM - %s", tempo, WIND_TITLE);
    SetWindowTextA(hDlg, title);
}

void dtor(HWND hDlg, int tempo, int settext, int setslider)
{
    if (tempo > MAXTEMPO)
        tempo = MAXTEMPO;
    if (tempo < MINTEMPO)
        tempo = MINTEMPO;
    g_Tempo = tempo;

    double b = GetDelay(tempo);
    g_Tick = static_cast<unsigned>(b);

    if (settext) {
        char text[8];
        snprintf(text, sizeof text, "%d", tempo);
        SetDlgItemTextA(hDlg, TEMPOEDIT, text); // echoes back through EN_CHANGE
    }
    if (setslider)
        SendMessageA(g_hTrackTempo, TBM_SETPOS, TRUE, 312 - tempo);

    SetDlgItemTextA(hDlg, NOTE1, StrCalc(4 * b));
    SetDlgItemTextA(hDlg, NOTE2, StrCalc(2 * b));
    SetDlgItemTextA(hDlg, NOTE4, StrCalc(b));
    SetDlgItemTextA(hDlg, NOTE8, StrCalc(b / 2));
    SetDlgItemTextA(hDlg, NOTE16, StrCalc(b / 4));
    SetDlgItemTextA(hDlg, NOTE32, StrCalc(b / 8));
    SetDlgItemTextA(hDlg, TRIPLET2, StrCalc(4 * b / 3));
    SetDlgItemTextA(hDlg, TRIPLET4, StrCalc(2 * b / 3));
    SetDlgItemTextA(hDlg, TRIPLET8, StrCalc(b / 3));
    SetDlgItemTextA(hDlg, TRIPLET16, StrCalc(b / 6));

    WindowTitleSet(hDlg, tempo);
}

// ---------------------------------------------------------------------------
// Tempo controls

HWND InitTrackbar(HWND hDlg)
{
    LONG units = GetDialogBaseUnits();
    int bx = LOWORD(units);
    int by = HIWORD(units);
    WORD left = static_cast<WORD>(MulDiv(91, bx, 4));
    WORD top = static_cast<WORD>(MulDiv(28, by, 8));
    WORD width = static_cast<WORD>(MulDiv(20, bx, 4));
    WORD height = static_cast<WORD>(MulDiv(102, by, 8));

    HWND track = CreateWindowExA(0, TRACKBAR_CLASSA, "Trackbar Control",
                                 WS_CHILD | WS_VISIBLE | TBS_VERT | TBS_AUTOTICKS | TBS_ENABLESELRANGE, left, top,
                                 width, height, hDlg, nullptr, g_hInstance, nullptr);
    SendMessageA(track, TBM_SETRANGE, TRUE, MAKELONG(MINTEMPO, MAXTEMPO));
    SendMessageA(track, TBM_SETPAGESIZE, 0, PAGEVAL);
    SendMessageA(track, TBM_SETTICFREQ, 18, 120);
    return track;
}

HWND InitUpDown(HWND hDlg)
{
    HWND updown =
        CreateWindowExA(0, UPDOWN_CLASSA, "Updown Control", WS_CHILD | WS_VISIBLE | UDS_ARROWKEYS | UDS_ALIGNRIGHT, 240,
                        64, 40, 256, hDlg, nullptr, g_hInstance, nullptr);
    SendMessageA(updown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(hDlg, TEMPOEDIT)), 0);
    SendMessageA(updown, UDM_SETRANGE, 0, MAKELONG(MAXTEMPO, MINTEMPO));
    return updown;
}

static void OnUpDown(HWND hDlg, const NMUPDOWN* nm)
{
    g_Tempo += nm->iDelta;
    dtor(hDlg, g_Tempo, TRUE, TRUE);
}

static void OnSlider(HWND hDlg, WPARAM wParam, LPARAM lParam)
{
    int position = static_cast<short>(HIWORD(wParam));
    switch (LOWORD(wParam)) {
    case SB_LINEUP:
        g_Tempo += 1;
        break;
    case SB_LINEDOWN:
        g_Tempo -= 1;
        break;
    case SB_PAGEUP:
        g_Tempo += PAGEVAL;
        break;
    case SB_PAGEDOWN:
        g_Tempo -= PAGEVAL;
        break;
    case SB_THUMBPOSITION:
        if (reinterpret_cast<HWND>(lParam) != g_hTrackTempo)
            return; // the up-down control reports its own position this way
        g_Tempo = 312 - position;
        break;
    case SB_THUMBTRACK:
        g_Tempo = 312 - position;
        break;
    default:
        return;
    }
    dtor(hDlg, g_Tempo, TRUE, FALSE);
}

static void OnWheel(HWND hDlg, WPARAM wParam)
{
    int distance = static_cast<short>(HIWORD(wParam));
    g_Wheel += distance;
    g_Tempo += g_Wheel / WHEEL_DELTA;
    if (std::abs(g_Wheel) >= WHEEL_DELTA)
        g_Wheel %= WHEEL_DELTA;
    dtor(hDlg, g_Tempo, TRUE, FALSE);
}

static void OnTempoEdit(HWND hDlg)
{
    char text[8];
    if (GetDlgItemTextA(hDlg, TEMPOEDIT, text, sizeof text) > 0)
        dtor(hDlg, std::atoi(text), FALSE, TRUE);
}

// ---------------------------------------------------------------------------
// Click

static void OnClickToggle(HWND hDlg)
{
    g_ClickOn = SendMessageA(GetDlgItem(hDlg, BCLICK), BM_GETCHECK, 0, 0) == BST_CHECKED;
    g_Tick = static_cast<unsigned>(GetDelay(g_Tempo));
    g_TimerID = SetClick();
}

// Newer Windows may let a process's timers run at their coarse default
// resolution, timeBeginPeriod or not, while its window is covered or
// minimised: a metronome is covered by the music program it accompanies.
// The opt-out exists from Windows 8 on and is looked up at run time; older
// versions go on without it.
void KeepTimerResolution(void)
{
    typedef BOOL(WINAPI * SetInfoProc)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC proc = kernel != nullptr ? GetProcAddress(kernel, "SetProcessInformation") : nullptr;
    if (proc == nullptr)
        return;
    PROCESS_POWER_THROTTLING_STATE state;
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    SetInfoProc set = reinterpret_cast<SetInfoProc>(reinterpret_cast<void (*)(void)>(proc));
    set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

// The click of a beat sounds at the beat's exact grid time plus the window's
// length (100 ms), in every source, which the 10 ms callbacks would only meet
// to within a timer period. The callback that finds the beat sets a one-shot
// multimedia timer for the start of the click's millisecond. The one-shot
// does nothing but set g_ClickEvent, as a timer callback may do little more;
// the click thread, at time-critical priority, waits on that event, waits
// out the fraction of a millisecond (see WaitFraction) and starts
// the sound or the beep (the sound service places it at a fixed delay after
// the call), or sends the note-on. The note-off follows on the first 10 ms
// callback one window after the note-on.
//
// What the click thread shares with the dialog's thread is guarded by
// g_ClickLock: the click armed (g_ShotKind, its time and fraction, the
// one-shot's id and due millisecond), the note-off owed (g_TicFlag,
// g_NoteOffTime), a note error not yet shown and the count of its wakes.
// The click thread sends its MIDI messages inside the lock, so a note-off of
// the dialog's thread never overtakes them; it starts a sound or a beep
// outside it, so that no switch-off waits for a sound.
#define SHOT_SOUND 1
#define SHOT_BEEP 2
#define SHOT_NOTE 3

CRITICAL_SECTION g_ClickLock;
unsigned g_ClickWakes = 0;
static HANDLE g_ClickEvent = nullptr;
static HANDLE g_ClickThread = nullptr;
static unsigned g_ShotSeq = 0;     // counts the clicks armed
static int g_ShotLate = FALSE;     // the armed click's time had passed when it was armed
static MMRESULT g_NoteError = 0;   // the first failed note message of the click thread, to be shown
static int g_NoteErrorOff = FALSE; // and whether it was a note-off
static unsigned g_SwitchOffs = 0;  // counts the switch-offs

// Under the lock: the note-off owed for the click thread's note-on, and the
// note-on. A failure is kept for the dialog's thread to show.
static void NoteFailed(MMRESULT result, int off)
{
    if (result != MMSYSERR_NOERROR && g_NoteError == MMSYSERR_NOERROR) {
        g_NoteError = result;
        g_NoteErrorOff = off;
    }
}

static void SendClickNote(void)
{
    // A note-off still owed (the dialog's thread held up) goes first, so
    // that it cannot cut the new note.
    if (g_TicFlag && g_MidiOpen)
        NoteFailed(MidiNoteOffMsg(static_cast<char>(g_MidiNote), static_cast<char>(g_MidiChan)), TRUE);
    NoteFailed(
        MidiNoteOnMsg(static_cast<char>(g_MidiNote), static_cast<char>(g_MidiVelo), static_cast<char>(g_MidiChan)),
        FALSE);
    g_TicFlag = TRUE;
    g_NoteOffTime = g_ShotTime + 10 * TIMER_TICK;
}

// A high-resolution waitable timer (from Windows 10 version 1803 on) on
// which the click thread sleeps through most of a fraction of a millisecond;
// it waits out the last 0.1 ms, which such a sleep may overrun, on the
// performance counter. Without one it waits out all of it there.
static HANDLE CreateFractionTimer(void)
{
    typedef HANDLE(WINAPI * CreateTimerProc)(LPSECURITY_ATTRIBUTES, const void*, DWORD, DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC proc = kernel != nullptr ? GetProcAddress(kernel, "CreateWaitableTimerExW") : nullptr;
    if (proc == nullptr)
        return nullptr;
    CreateTimerProc create = reinterpret_cast<CreateTimerProc>(reinterpret_cast<void (*)(void)>(proc));
    return create(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

static void WaitFraction(HANDLE timer, LARGE_INTEGER start, LONGLONG freq, LONGLONG wait)
{
    const LONGLONG spin = freq / 10000;
    if (timer != nullptr && wait > spin) {
        LARGE_INTEGER due;
        due.QuadPart = -((wait - spin) * 10000000 / freq); // from now, in units of 100 ns
        if (due.QuadPart < 0 && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(timer, INFINITE);
    }
    LARGE_INTEGER now;
    do
        QueryPerformanceCounter(&now);
    while (now.QuadPart - start.QuadPart < wait);
}

static DWORD WINAPI ClickThread(LPVOID param)
{
    HANDLE wake = static_cast<HANDLE>(param);
    HANDLE fractionTimer = CreateFractionTimer();
    for (;;) {
        if (WaitForSingleObject(wake, INFINITE) != WAIT_OBJECT_0)
            return 0;
        LARGE_INTEGER start;
        LARGE_INTEGER freq;
        QueryPerformanceCounter(&start);
        QueryPerformanceFrequency(&freq);
        EnterCriticalSection(&g_ClickLock);
        // A wake for a click killed or replaced since, or one ahead of a
        // click armed meanwhile, finds nothing due. A timer may come a
        // little before the clock shows its millisecond: then the thread
        // waits for it to turn.
        int kind = g_ShotKind;
        unsigned seq = g_ShotSeq;
        DWORD at = g_ShotDue;
        DWORD early = at - timeGetTime();
        int due = kind != 0 && (early <= 1 || early > 0x7FFFFFFFu);
        LONGLONG rest = g_ShotLate ? 0 : static_cast<LONGLONG>(g_ShotRest);
        LONGLONG tempo = static_cast<LONGLONG>(g_ShotTempo);
        LeaveCriticalSection(&g_ClickLock);
        int play = 0;
        unsigned offs = 0;
        if (due) {
            if (early == 1) {
                while (at - timeGetTime() == 1) {
                }
                QueryPerformanceCounter(&start);
            }
            if (rest != 0 && tempo != 0)
                WaitFraction(fractionTimer, start, freq.QuadPart, freq.QuadPart * rest / (tempo * 1000));
            EnterCriticalSection(&g_ClickLock);
            if (g_ShotKind == kind && g_ShotSeq == seq) {
                // Still the armed click: it has fired, so it is not killed.
                g_ShotKind = 0;
                g_ClickShot = 0;
                if (kind == SHOT_NOTE)
                    SendClickNote();
                else
                    play = kind;
                offs = g_SwitchOffs;
            }
            LeaveCriticalSection(&g_ClickLock);
        }
        // A switch-off may come between the take and the start: its stop
        // came before this sound, which is stopped here, long before it is
        // heard. A beep cannot be: Beep returns once it has sounded.
        if (play == SHOT_BEEP)
            Beep(BEEP_FREQ, BEEP_MS);
        else if (play == SHOT_SOUND)
            sndPlaySoundA(static_cast<LPCSTR>(g_SndMem), SND_MEMORY | SND_ASYNC);
        EnterCriticalSection(&g_ClickLock);
        ++g_ClickWakes;
        int stale = play == SHOT_SOUND && g_SwitchOffs != offs;
        LeaveCriticalSection(&g_ClickLock);
        if (stale)
            sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC);
    }
}

// The lock, the event and the click thread, once, on the dialog's thread.
static int StartClickThread(void)
{
    static int started = FALSE;
    if (!started) {
        started = TRUE;
        InitializeCriticalSection(&g_ClickLock);
        g_ClickEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (g_ClickEvent != nullptr)
            g_ClickThread = CreateThread(nullptr, 0, ClickThread, g_ClickEvent, 0, nullptr);
        if (g_ClickThread != nullptr)
            SetThreadPriority(g_ClickThread, THREAD_PRIORITY_TIME_CRITICAL);
    }
    return g_ClickThread != nullptr;
}

// Under the lock: the armed click is no more. Its one-shot is killed while
// it is at least 2 ms from its time; closer than that it may have fired
// already, and Windows may have given its id to another timer since, so it
// is left to fire into nothing: the click thread finds no click due.
static void KillClickShotLocked(void)
{
    if (g_ClickShot != 0) {
        DWORD ahead = g_ShotDue - timeGetTime();
        if (ahead >= 2 && ahead <= 0x7FFFFFFFu)
            timeKillEvent(g_ClickShot);
    }
    g_ClickShot = 0;
    g_ShotKind = 0;
}

// Arms the click at g_ShotTime in the present source. A time already past
// sounds at once.
static void SetClickShot(void)
{
    if (!StartClickThread())
        return;
    EnterCriticalSection(&g_ClickLock);
    KillClickShotLocked();
    int kind = g_UseBeep ? SHOT_BEEP : g_UseMidi ? SHOT_NOTE : SHOT_SOUND;
    for (int tries = 1;; ++tries) {
        DWORD now = timeGetTime();
        DWORD ahead = g_ShotTime - now;
        int late = ahead == 0 || ahead > 0x7FFFFFFFu;
        g_ShotLate = late;
        g_ShotDue = late ? now + 1 : g_ShotTime;
        g_ClickShot =
            static_cast<UINT>(timeSetEvent(late ? 1 : ahead, 1, reinterpret_cast<LPTIMECALLBACK>(g_ClickEvent), 0,
                                           TIME_ONESHOT | TIME_CALLBACK_EVENT_SET));
        // The timer counts from the millisecond it was set in: if that
        // turned since `now`, it is set again, unless it is due too soon
        // to be taken back.
        if (g_ClickShot == 0 || late || ahead < 2 || tries == 3 || timeGetTime() == now)
            break;
        KillClickShotLocked();
    }
    if (g_ClickShot != 0) {
        g_ShotKind = kind;
        ++g_ShotSeq;
    }
    LeaveCriticalSection(&g_ClickLock);
}

// Whether the armed click is still to come.
static int ShotAhead(void)
{
    StartClickThread();
    EnterCriticalSection(&g_ClickLock);
    DWORD ahead = g_ShotTime - timeGetTime();
    int result = g_ShotKind != 0 && ahead != 0 && ahead <= 0x7FFFFFFFu;
    LeaveCriticalSection(&g_ClickLock);
    return result;
}

// A sound output may be closed while nothing sounds and take longer to open
// again than a sound's own delay (a JACK client's activation, a stream's
// start): a click that has to open it comes late, the first of every run.
// Silence played when the click is switched on, or its source changed from
// MIDI to a sound, has the output open a window before the first click is
// due, and that click keeps its place on the grid like every later one.
static void PrepareSound(void)
{
    sndPlaySoundA(reinterpret_cast<LPCSTR>(g_SilenceWav), SND_MEMORY | SND_ASYNC);
}

// Each message box of the MIDI module leaves the dialog usable, so the toggle
// (or the closing of the dialog) can run again inside it. After each step
// that can show one, SetClick looks again at the toggle's state and at the
// timer that a call inside the box may have started: a timer runs exactly
// while the toggle is on, and the one returned is the one that runs.
unsigned SetClick(void)
{
    StartClickThread();
    if (g_ClickOn) {
        if (g_MidiAvail)
            OpenMidi(g_MidiDev);
        if (!g_ClickOn)
            return 0; // switched off inside the open-error box
        if (g_TimerID != 0)
            return g_TimerID; // switched off and on again inside it: that run goes on
        g_NewRun = TRUE;
        if (!g_PeriodSet)
            g_PeriodSet = timeBeginPeriod(1) == TIMERR_NOERROR;
        unsigned id = static_cast<unsigned>(SetTimer(nullptr, 0, TIMER_TICK, OnTimerClick));
        if (id != 0 && !g_UseMidi)
            PrepareSound();
        return id;
    }
    // A click still to come goes with the switch-off, and the note-off
    // below is the one the last note-on was owed. A click asked for but not
    // yet heard (the sound service places it a fixed delay after its call)
    // is stopped with it, and so is one that the click thread took just
    // before and starts after this stop: it sees the count and stops it.
    EnterCriticalSection(&g_ClickLock);
    KillClickShotLocked();
    g_TicFlag = FALSE;
    ++g_SwitchOffs;
    LeaveCriticalSection(&g_ClickLock);
    sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC);
    if (g_TimerID != 0) {
        KillTimer(nullptr, g_TimerID);
        g_TimerID = 0;
    }
    if (g_PeriodSet) {
        timeEndPeriod(1);
        g_PeriodSet = FALSE;
    }
    if (g_MidiOpen) {
        MidiNoteOff(static_cast<char>(g_MidiNote), static_cast<char>(g_MidiChan));
        if (g_ClickOn)
            return g_TimerID; // switched on inside the note-off box: the new run keeps the device
        CloseMidi();
    }
    return g_ClickOn ? g_TimerID : 0;
}

// The note error of the click thread, if one is waiting, and the note-off
// owed once its time has come: each may show a box.
static int ShowClickNoteError(void)
{
    EnterCriticalSection(&g_ClickLock);
    MMRESULT result = g_NoteError;
    int off = g_NoteErrorOff;
    g_NoteError = MMSYSERR_NOERROR;
    LeaveCriticalSection(&g_ClickLock);
    return result != MMSYSERR_NOERROR && ShowNoteErr(off ? "Fehler bei Note Off" : "Fehler bei Note On", result);
}

static void EndClickNote(DWORD now)
{
    EnterCriticalSection(&g_ClickLock);
    if (g_TicFlag && static_cast<DWORD>(now - g_NoteOffTime) <= 0x7FFFFFFFu) {
        g_TicFlag = FALSE;
        if (g_MidiOpen)
            NoteFailed(MidiNoteOffMsg(static_cast<char>(g_MidiNote), static_cast<char>(g_MidiChan)), TRUE);
    }
    LeaveCriticalSection(&g_ClickLock);
}

void CALLBACK OnTimerClick(HWND, UINT, UINT_PTR idEvent, DWORD dwTime)
{
    if (idEvent != g_TimerID || !StartClickThread())
        return;
    EndClickNote(dwTime);
    // A box shown here runs the dialog and the callbacks after this one:
    // the toggle may have ended this run, or the callbacks inside the box
    // found this callback's beat. Either way its time is stale, and it does
    // nothing more.
    if (ShowClickNoteError())
        return;

    // Beats lie on a grid of the exact beat length 60000 / tempo ms; each is
    // found on the first callback at or after its time, and its click is
    // armed for its grid time plus the window. The grid time of the last
    // beat is g_OldTimer ms plus g_OldRest / g_RestTempo ms, so that all of
    // it is exact in integers.
    //
    // The grid carries on from the beat's grid time when the callback that
    // finds the beat is at most one timer period after it; for a callback
    // of the same run at the same tempo, up to the window's length after
    // it (the dialog's thread was held: the click, still ahead, keeps its
    // time); after a tempo change, up to the window's length when the new
    // grid time came after the callback before. Otherwise the grid starts
    // again at this callback: a switch-on after a pause, a tempo change to a
    // shorter beat whose grid time was already past, a loop stalled for
    // longer than the window. So no two clicks come closer than the beat
    // length less one timer period.
    std::uint64_t tempo = static_cast<std::uint64_t>(g_Tempo);
    int newTempo = g_RestTempo != g_Tempo;
    if (newTempo) {
        // A new tempo: the fraction is carried over in its units.
        g_OldRest = static_cast<unsigned>(std::uint64_t{g_OldRest} * tempo / static_cast<std::uint64_t>(g_RestTempo));
        g_RestTempo = g_Tempo;
    }
    std::uint64_t elapsed = static_cast<std::uint64_t>(static_cast<DWORD>(dwTime - g_OldTimer)) * tempo;
    std::uint64_t due = 60000 + std::uint64_t{g_OldRest};
    std::uint64_t gap = g_NewRun ? 0 : static_cast<std::uint64_t>(static_cast<DWORD>(dwTime - g_PrevCall)) * tempo;
    int newRun = g_NewRun;
    g_PrevCall = dwTime;
    g_NewRun = FALSE;
    if (elapsed < due)
        return;
    std::uint64_t late = elapsed - due; // all in 1/tempo ms
    std::uint64_t window = 10 * TIMER_TICK * tempo;
    int keep = late <= TIMER_TICK * tempo || (!newRun && !newTempo && late <= window) ||
               (!newRun && newTempo && late < gap && late <= window);
    if (keep) {
        g_OldTimer += static_cast<DWORD>(due / tempo);
        g_OldRest = static_cast<unsigned>(due % tempo);
    } else {
        g_OldTimer = dwTime;
        g_OldRest = 0;
    }
    EnterCriticalSection(&g_ClickLock);
    g_ShotTime = g_OldTimer + 10 * TIMER_TICK;
    g_ShotRest = g_OldRest;
    g_ShotTempo = g_RestTempo;
    LeaveCriticalSection(&g_ClickLock);
    SetClickShot();
}

// ---------------------------------------------------------------------------
// Sound source

static void CheckSource(HWND hDlg, int off1, int off2, int on)
{
    SendMessageA(GetDlgItem(hDlg, off1), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageA(GetDlgItem(hDlg, off2), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageA(GetDlgItem(hDlg, on), BM_SETCHECK, BST_CHECKED, 0);
}

static void OnSource(HWND hDlg, int id)
{
    int fromMidi = FALSE;
    switch (id) {
    case RAD_AUDIO:
        if (!g_UseMidi && !g_UseBeep)
            return;
        if (g_UseMidi && g_ClickOn)
            PrepareSound();
        g_UseMidi = FALSE;
        g_UseBeep = FALSE;
        CheckSource(hDlg, RAD_BEEP, RAD_MIDI, RAD_AUDIO);
        break;
    case RAD_BEEP:
        if (g_UseBeep)
            return;
        fromMidi = g_UseMidi;
        g_UseBeep = TRUE;
        g_UseMidi = FALSE;
        sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC);
        if (fromMidi && g_ClickOn)
            PrepareSound();
        CheckSource(hDlg, RAD_AUDIO, RAD_MIDI, RAD_BEEP);
        break;
    case RAD_MIDI:
        if (g_UseMidi)
            return;
        g_UseBeep = FALSE;
        g_UseMidi = TRUE;
        sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC);
        CheckSource(hDlg, RAD_AUDIO, RAD_BEEP, RAD_MIDI);
        break;
    default:
        return;
    }
    // The open window's click, when it is still to come, in the new source.
    if (ShotAhead())
        SetClickShot();
}

// ---------------------------------------------------------------------------
// Help

// The help file names are plain ASCII: widened character by character.
static void AppendWide(WCHAR* out, size_t outSize, const char* text)
{
    size_t len = 0;
    while (len < outSize && out[len] != 0)
        ++len;
    while (*text != '\0' && len + 1 < outSize)
        out[len++] = static_cast<WCHAR>(static_cast<unsigned char>(*text++));
    if (len < outSize)
        out[len] = 0;
}

void HelpPathFor(const WCHAR* appPath, const char* fileName, WCHAR* out, size_t outSize)
{
    if (outSize == 0)
        return;
    size_t len = 0;
    while (appPath[len] != 0 && len + 1 < outSize) {
        out[len] = appPath[len];
        ++len;
    }
    out[len] = 0;
    // The help file lies beside the program: the last backslash and what
    // follows it give way to the file name.
    size_t sep = len;
    while (sep > 0 && out[sep - 1] != '\\')
        --sep;
    if (sep > 0)
        out[sep - 1] = 0;
    AppendWide(out, outSize, "\\");
    AppendWide(out, outSize, fileName);
}

// HTML Help lives in a library that not every Windows has: looked up once,
// when help is first asked for, so that the program starts without it.
typedef HWND(WINAPI* HtmlHelpProc)(HWND hwndCaller, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData);
static HtmlHelpProc g_HtmlHelp = nullptr;
static int g_HtmlHelpLooked = FALSE;

// Opens the Compiled HTML Help file beside the program at the page of help
// context id, its default page (the contents) for 0. FALSE where HTML Help
// is missing or cannot open the file.
static int OpenHtmlHelp(HWND hDlg, unsigned id)
{
    if (!g_HtmlHelpLooked) {
        g_HtmlHelpLooked = TRUE;
        HMODULE lib = LoadLibraryA("hhctrl.ocx");
        if (lib != nullptr)
            g_HtmlHelp =
                reinterpret_cast<HtmlHelpProc>(reinterpret_cast<void (*)(void)>(GetProcAddress(lib, "HtmlHelpW")));
    }
    if (g_HtmlHelp == nullptr)
        return FALSE;
    // The pages are named by their context numbers.
    WCHAR path[MAXPATH + 14 + 20];
    HelpPathFor(g_AppPath, HTMLHELPFILE, path, sizeof path / sizeof path[0]);
    if (id != 0) {
        char page[24];
        snprintf(page, sizeof page, "::/%u.htm", id);
        AppendWide(path, sizeof path / sizeof path[0], page);
    }
    return g_HtmlHelp(hDlg, path, HH_DISPLAY_TOPIC, 0) != nullptr;
}

void OpenHelpFileX(HWND hDlg, unsigned id)
{
    // Without the program's path there is no folder to look in.
    if (g_AppPath[0] != 0 && OpenHtmlHelp(hDlg, id))
        return;
    WCHAR path[MAXPATH + 14];
    HelpPathFor(g_AppPath, HELPFILE, path, sizeof path / sizeof path[0]);
    UINT command = id == 0 ? HELP_CONTENTS : HELP_CONTEXT;
    if (g_AppPath[0] == 0 || !WinHelpW(hDlg, path, command, id)) {
        char text[512];
        snprintf(text, sizeof text, "Die Hilfedatei %s wurde nicht gefunden!", HELPFILE);
        MessageBoxA(hDlg, text, "Hilfe aufrufen", MB_OK | MB_ICONEXCLAMATION);
    }
}

// ---------------------------------------------------------------------------
// Dialog procedure

INT_PTR CALLBACK DialogFunc(HWND hwndDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        InitializeApp(hwndDlg, wParam, lParam);
        return TRUE;
    case WM_CLOSE:
        // Until it stays off: the toggle can switch it on again inside a box
        // that the switch-off shows.
        do {
            g_ClickOn = FALSE;
            g_TimerID = SetClick();
        } while (g_ClickOn);
        EndDialog(hwndDlg, 0);
        return TRUE;
    case WM_HELP:
        OpenHelpFileX(hwndDlg, 0);
        return FALSE;
    case WM_NOTIFY: {
        const NMUPDOWN* nm = reinterpret_cast<const NMUPDOWN*>(lParam);
        if (nm->hdr.hwndFrom == g_hUpDown && nm->hdr.code == UDN_DELTAPOS)
            OnUpDown(hwndDlg, nm);
        return FALSE;
    }
    case WM_VSCROLL:
        OnSlider(hwndDlg, wParam, lParam);
        return FALSE;
    case WM_MOUSEWHEEL:
        OnWheel(hwndDlg, wParam);
        return FALSE;
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        int code = HIWORD(wParam);
        if (id == TEMPOEDIT && code == EN_CHANGE)
            OnTempoEdit(hwndDlg);
        else if (id == BCLICK)
            OnClickToggle(hwndDlg);
        else if (id == RAD_AUDIO || id == RAD_MIDI || id == RAD_BEEP)
            OnSource(hwndDlg, id);
        return FALSE;
    }
    }
    return FALSE;
}
