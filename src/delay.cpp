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
DWORD g_PrevCall = 0; // time of the previous callback of this run
int g_NewRun = TRUE;  // no callback yet since the timer started
int g_TicFlag = FALSE;
int g_TimerCnt = 0;
int g_TicNoteOn = FALSE; // the open window sent a note-on
UINT g_ClickShot = 0;    // the one-shot timer of the open window's click, 0 for none
DWORD g_ShotTime = 0;    // whole milliseconds of that click's time
unsigned g_ShotRest = 0; // and the fraction beyond, in 1/g_ShotTempo ms
int g_ShotTempo = 120;
int g_ShotOwed = FALSE;  // that click belongs to the running click: no switch-off since its beat
int g_PeriodSet = FALSE; // the 1 ms timer resolution is asked for
int g_UseBeep = FALSE;
int g_UseMidi = FALSE;
int g_MidiAvail = FALSE;
const void* g_SndMem = clickwav;

// ---------------------------------------------------------------------------
// Start

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof icc;
    icc.dwICC = 0xFFFFFFFF;
    InitCommonControlsEx(&icc);
    g_hInstance = hInstance;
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

// The click of a beat's window sounds from a one-shot multimedia timer, at
// the beat's exact grid time plus the window's length, which the window's
// own callbacks would only meet to within a timer period. The timer comes
// on the platform's timer thread at the start of the click's millisecond;
// its callback waits out the fraction of a millisecond beyond on the
// performance counter and starts the sound (the sound service places it at
// a fixed delay after the call). It reads nothing but what it is given in
// its user value: the sound source and that fraction; the dialog's thread
// sets it, and kills it at a switch-off and at a change of the source.
#define SHOT_SOUND 1
#define SHOT_BEEP 2

static DWORD_PTR ShotUser(int kind, unsigned rest, int tempo)
{
    return static_cast<DWORD_PTR>(rest) | static_cast<DWORD_PTR>(tempo) << 9 | static_cast<DWORD_PTR>(kind) << 18;
}

void CALLBACK OnClickShot(UINT, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR)
{
    LARGE_INTEGER start;
    LARGE_INTEGER freq;
    QueryPerformanceCounter(&start);
    QueryPerformanceFrequency(&freq);
    LONGLONG rest = static_cast<LONGLONG>(dwUser & 0x1FF);
    LONGLONG tempo = static_cast<LONGLONG>((dwUser >> 9) & 0x1FF);
    int kind = static_cast<int>((dwUser >> 18) & 0x3);
    if (rest != 0 && tempo != 0) {
        LONGLONG wait = freq.QuadPart * rest / (tempo * 1000);
        LARGE_INTEGER now;
        do
            QueryPerformanceCounter(&now);
        while (now.QuadPart - start.QuadPart < wait);
    }
    if (kind == SHOT_BEEP)
        Beep(BEEP_FREQ, BEEP_MS);
    else if (kind == SHOT_SOUND)
        sndPlaySoundA(static_cast<LPCSTR>(g_SndMem), SND_MEMORY | SND_ASYNC);
}

static void KillClickShot(void)
{
    if (g_ClickShot != 0)
        timeKillEvent(g_ClickShot); // waits for a callback that runs now
    g_ClickShot = 0;
}

// The one-shot for the click at g_ShotTime in the present source (none in
// MIDI mode). A time already past sounds at once.
static void SetClickShot(void)
{
    KillClickShot();
    int kind = g_UseBeep ? SHOT_BEEP : g_UseMidi ? 0 : SHOT_SOUND;
    if (kind == 0)
        return;
    for (int tries = 1;; ++tries) {
        DWORD now = timeGetTime();
        DWORD ahead = g_ShotTime - now;
        int late = ahead == 0 || ahead > 0x7FFFFFFFu;
        DWORD_PTR user = late ? ShotUser(kind, 0, 0) : ShotUser(kind, g_ShotRest, g_ShotTempo);
        g_ClickShot = static_cast<UINT>(timeSetEvent(late ? 1 : ahead, 1, OnClickShot, user,
                                                     TIME_ONESHOT | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS));
        // The timer counts from the millisecond it was set in: if that
        // turned since `now`, it is set again, unless it is due too soon
        // to be taken back.
        if (g_ClickShot == 0 || late || ahead < 2 || tries == 3 || timeGetTime() == now)
            return;
        KillClickShot();
    }
}

// Whether the open window's click is still to come.
static int ShotAhead(void)
{
    DWORD ahead = g_ShotTime - timeGetTime();
    return g_ShotOwed && ahead != 0 && ahead <= 0x7FFFFFFFu;
}

// Each message box of the MIDI module leaves the dialog usable, so the toggle
// (or the closing of the dialog) can run again inside it. After each step
// that can show one, SetClick looks again at the toggle's state and at the
// timer that a call inside the box may have started: a timer runs exactly
// while the toggle is on, and the one returned is the one that runs.
unsigned SetClick(void)
{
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
        return static_cast<unsigned>(SetTimer(nullptr, 0, TIMER_TICK, OnTimerClick));
    }
    // A click still to come goes with the switch-off.
    KillClickShot();
    g_ShotOwed = FALSE;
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

// The end of a beat's window: the note-off of the note the window started,
// or of MIDI mode. Its beep or click sound has its own timer.
static void EndClickWindow(void)
{
    int noteOn = g_TicNoteOn;
    g_TicFlag = FALSE;
    g_TicNoteOn = FALSE;
    if ((g_UseMidi || noteOn) && g_MidiOpen)
        MidiNoteOff(static_cast<char>(g_MidiNote), static_cast<char>(g_MidiChan));
}

void CALLBACK OnTimerClick(HWND, UINT, UINT_PTR idEvent, DWORD dwTime)
{
    if (idEvent != g_TimerID)
        return;

    // Beats lie on a grid of the exact beat length 60000 / tempo ms; each is
    // taken on the first callback at or after its time. The grid time of the
    // last beat is g_OldTimer ms plus g_OldRest / g_RestTempo ms, so that
    // all of it is exact in integers.
    //
    // The grid carries on from the beat's grid time when the callback that
    // finds the beat is at most one timer period after it, or up to two
    // periods when the callback before it in this run came before that time
    // (a callback delivered late: the grid keeps its phase). A beat found
    // later than that starts the grid again at this callback: the first
    // start, a switch-on after a pause, a tempo change to a shorter beat
    // whose grid time is already past, a stalled loop. So a restart or a
    // tempo change never brings two beats closer than the beat length less
    // one timer period, and a late callback never closer than less two.
    std::uint64_t tempo = static_cast<std::uint64_t>(g_Tempo);
    if (g_RestTempo != g_Tempo) {
        // A new tempo: the fraction is carried over in its units.
        g_OldRest = static_cast<unsigned>(std::uint64_t{g_OldRest} * tempo / static_cast<std::uint64_t>(g_RestTempo));
        g_RestTempo = g_Tempo;
    }
    std::uint64_t elapsed = static_cast<std::uint64_t>(static_cast<DWORD>(dwTime - g_OldTimer)) * tempo;
    std::uint64_t due = 60000 + std::uint64_t{g_OldRest};
    std::uint64_t gap = g_NewRun ? 0 : static_cast<std::uint64_t>(static_cast<DWORD>(dwTime - g_PrevCall)) * tempo;
    g_PrevCall = dwTime;
    g_NewRun = FALSE;
    if (elapsed >= due) {
        std::uint64_t late = elapsed - due; // all in 1/tempo ms
        if (late <= TIMER_TICK * tempo || (late <= 2 * TIMER_TICK * tempo && late < gap)) {
            g_OldTimer += static_cast<DWORD>(due / tempo);
            g_OldRest = static_cast<unsigned>(due % tempo);
        } else {
            g_OldTimer = dwTime;
            g_OldRest = 0;
        }
        // A beat that comes while the previous window is still open ends
        // that window first, so no click and no note-off is lost.
        if (g_TicFlag)
            EndClickWindow();
        g_TicFlag = TRUE;
        g_TimerCnt = 0;
        g_TicNoteOn = FALSE;
        // The click sounds one window after the beat's grid time.
        g_ShotTime = g_OldTimer + 10 * TIMER_TICK;
        g_ShotRest = g_OldRest;
        g_ShotTempo = g_RestTempo;
        g_ShotOwed = TRUE;
        SetClickShot();
        if (g_UseMidi) {
            g_TicNoteOn = TRUE;
            MidiNoteOn(static_cast<char>(g_MidiNote), static_cast<char>(g_MidiVelo), static_cast<char>(g_MidiChan));
        }
    }
    if (!g_TicFlag)
        return;
    int counted = g_TimerCnt;
    g_TimerCnt = counted + 1;
    if (counted <= 9)
        return;
    EndClickWindow();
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
    switch (id) {
    case RAD_AUDIO:
        if (!g_UseMidi && !g_UseBeep)
            return;
        g_UseMidi = FALSE;
        g_UseBeep = FALSE;
        CheckSource(hDlg, RAD_BEEP, RAD_MIDI, RAD_AUDIO);
        break;
    case RAD_BEEP:
        if (g_UseBeep)
            return;
        g_UseBeep = TRUE;
        g_UseMidi = FALSE;
        sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC);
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
