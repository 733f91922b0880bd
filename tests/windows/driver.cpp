// Drives tempix.exe on Windows (or under Wine) the way a user does: starts
// it, finds its dialog, sends keys, clicks and wheel turns through the
// system's input queue (SendInput) and reads back what the dialog shows
// with WM_GETTEXT.
//
//   driver TEMPIX.EXE check SCRIPT    runs SCRIPT, whose "expect" lines are
//                                     checked; prints ok/FAIL per check
//   driver TEMPIX.EXE run SCRIPT      runs SCRIPT and prints, after every
//                                     step, the title, the edit text, the
//                                     edit box's selection and the control
//                                     with the focus
//
// The script format is described in tests/alike/README.md. Exit status: 0
// when every check passed, 1 when one failed, 2 when the driver itself could
// not do its part (say which in its output).
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/input_script.h"

namespace {

constexpr int kTempoEdit = 127;
constexpr int kLabels[10] = {116, 117, 118, 119, 120, 121, 115, 122, 123, 124};

struct Run {
    PROCESS_INFORMATION pi{};
    HWND dlg = nullptr;
    HWND edit = nullptr;
    HWND updown = nullptr;
    int passed = 0;
    int failed = 0;
    bool harness = false; // the driver missed, not the program
    HWND other = nullptr; // the window "expect window" found last
};

void Say(const char* fmt, const char* a = "", const char* b = "", const char* c = "")
{
    std::printf(fmt, a, b, c);
    std::fflush(stdout);
}

std::string Text(HWND hwnd)
{
    char buf[512] = "";
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &got))
        return "<no answer>";
    buf[sizeof buf - 1] = '\0';
    return buf;
}

std::string ClassOf(HWND hwnd)
{
    char buf[64] = "";
    GetClassNameA(hwnd, buf, sizeof buf);
    return buf;
}

// Lets the program take in what was sent: each answered WM_NULL means it
// came back to its message loop once more, after the input before it and
// the characters that input was translated into.
void Settle(const Run& r)
{
    for (int i = 0; i < 4; ++i) {
        DWORD_PTR got = 0;
        SendMessageTimeoutA(r.dlg, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &got);
        Sleep(15);
    }
}

// Whether text matches pattern, in which "*" stands for any run of
// characters.
bool Matches(const char* pattern, const char* text)
{
    if (*pattern == '\0')
        return *text == '\0';
    if (*pattern == '*')
        return Matches(pattern + 1, text) || (*text != '\0' && Matches(pattern, text + 1));
    return *pattern == *text && Matches(pattern + 1, text + 1);
}

struct Found {
    DWORD pid;
    HWND skip;
    const char* pattern;
    HWND hwnd;
    bool anyClass = false;
};

BOOL CALLBACK FindDialog(HWND hwnd, LPARAM lp)
{
    auto* f = reinterpret_cast<Found*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (hwnd == f->skip || !IsWindowVisible(hwnd) || (!f->anyClass && ClassOf(hwnd) != "#32770"))
        return TRUE;
    if (f->pid != 0 && pid != f->pid)
        return TRUE;
    if (Matches(f->pattern, Text(hwnd).c_str())) {
        f->hwnd = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The first visible dialog-class window of process pid (0: any process)
// other than skip whose title matches pattern, waited for up to ms.
HWND WaitDialog(DWORD pid, HWND skip, const char* pattern, int ms)
{
    for (int waited = 0; waited <= ms; waited += 50) {
        Found f{pid, skip, pattern, nullptr};
        EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&f));
        if (f.hwnd != nullptr)
            return f.hwnd;
        Sleep(50);
    }
    return nullptr;
}

// The first visible top-level window of any process and class other than
// skip whose title matches pattern, waited for up to ms (0: looked for once).
HWND WaitWindow(HWND skip, const char* pattern, int ms)
{
    for (int waited = 0;; waited += 50) {
        Found f{0, skip, pattern, nullptr, true};
        EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&f));
        if (f.hwnd != nullptr || waited >= ms)
            return f.hwnd;
        Sleep(50);
    }
}

BOOL CALLBACK ListWindow(HWND hwnd, LPARAM lp)
{
    auto* all = reinterpret_cast<std::string*>(lp);
    if (IsWindowVisible(hwnd))
        *all += " \"" + Text(hwnd) + "\" (" + ClassOf(hwnd) + ")";
    return TRUE;
}

// The visible top-level windows, by title and class, for failure messages.
std::string Shown()
{
    std::string all;
    EnumWindows(ListWindow, reinterpret_cast<LPARAM>(&all));
    return all.empty() ? " none" : all;
}

// --- input ----------------------------------------------------------------

struct KeyName {
    const char* name;
    WORD vk;
};
constexpr KeyName kKeys[] = {
    {"Up", VK_UP},         {"Down", VK_DOWN},     {"Left", VK_LEFT},      {"Right", VK_RIGHT},   {"Home", VK_HOME},
    {"End", VK_END},       {"Tab", VK_TAB},       {"BackSpace", VK_BACK}, {"Delete", VK_DELETE}, {"Insert", VK_INSERT},
    {"Escape", VK_ESCAPE}, {"Return", VK_RETURN}, {"space", VK_SPACE},    {"Prior", VK_PRIOR},   {"Next", VK_NEXT},
    {"F1", VK_F1},         {"F4", VK_F4},         {"shift", VK_SHIFT},    {"ctrl", VK_CONTROL},  {"alt", VK_MENU},
};

bool IsExtended(WORD vk)
{
    switch (vk) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_INSERT:
    case VK_DELETE:
        return true;
    default:
        return false;
    }
}

INPUT KeyInput(WORD vk, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (IsExtended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    return in;
}

// A virtual key for one name: a listed key or a single letter or digit.
bool VkOf(const std::string& name, WORD* vk)
{
    for (const KeyName& k : kKeys)
        if (name == k.name) {
            *vk = k.vk;
            return true;
        }
    if (name.size() == 1) {
        SHORT v = VkKeyScanA(name[0]);
        if (v != -1) {
            *vk = static_cast<WORD>(v & 0xff);
            return true;
        }
    }
    return false;
}

// Presses a chord like "shift+Home" or "ctrl+v": modifiers down, the key,
// everything released in reverse order.
bool SendChord(const std::string& chord)
{
    std::vector<WORD> vks;
    size_t start = 0;
    while (start <= chord.size()) {
        size_t plus = chord.find('+', start);
        if (plus == start && plus + 1 == chord.size())
            plus = std::string::npos; // a key named "+"
        std::string part = chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        WORD vk = 0;
        if (!VkOf(part, &vk))
            return false;
        vks.push_back(vk);
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    std::vector<INPUT> ins;
    for (WORD vk : vks)
        ins.push_back(KeyInput(vk, false));
    for (auto it = vks.rbegin(); it != vks.rend(); ++it)
        ins.push_back(KeyInput(*it, true));
    return SendInput(static_cast<UINT>(ins.size()), ins.data(), sizeof(INPUT)) == ins.size();
}

bool SendText(const std::string& text)
{
    for (char c : text) {
        SHORT v = VkKeyScanA(c);
        if (v == -1)
            return false;
        std::vector<INPUT> ins;
        bool shift = (v & 0x100) != 0;
        if (shift)
            ins.push_back(KeyInput(VK_SHIFT, false));
        ins.push_back(KeyInput(static_cast<WORD>(v & 0xff), false));
        ins.push_back(KeyInput(static_cast<WORD>(v & 0xff), true));
        if (shift)
            ins.push_back(KeyInput(VK_SHIFT, true));
        if (SendInput(static_cast<UINT>(ins.size()), ins.data(), sizeof(INPUT)) != ins.size())
            return false;
    }
    return true;
}

void ClickAt(int x, int y)
{
    SetCursorPos(x, y);
    INPUT ins[2]{};
    ins[0].type = ins[1].type = INPUT_MOUSE;
    ins[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    ins[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, ins, sizeof(INPUT));
}

// A wheel turn with the pointer over the delay table.
void Wheel(const Run& r, int delta)
{
    RECT rc;
    GetWindowRect(GetDlgItem(r.dlg, kLabels[0]), &rc);
    SetCursorPos((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_WHEEL;
    in.mi.mouseData = static_cast<DWORD>(delta);
    SendInput(1, &in, sizeof(INPUT));
}

bool SetClipboard(const std::string& text)
{
    if (!OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    bool ok = false;
    if (mem != nullptr) {
        char* p = static_cast<char*>(GlobalLock(mem));
        std::memcpy(p, text.c_str(), text.size() + 1);
        GlobalUnlock(mem);
        ok = SetClipboardData(CF_TEXT, mem) != nullptr;
    }
    CloseClipboard();
    return ok;
}

// --- checks ---------------------------------------------------------------

void Check(Run& r, bool ok, const std::string& what, const std::string& detail)
{
    if (ok) {
        ++r.passed;
        Say("ok   - %s\n", what.c_str());
    } else {
        ++r.failed;
        Say("FAIL - %s: %s\n", what.c_str(), detail.c_str());
    }
}

std::string Labels(const Run& r)
{
    std::string all;
    for (int id : kLabels) {
        if (!all.empty())
            all += ' ';
        all += tpxtest::Trim(Text(GetDlgItem(r.dlg, id)));
    }
    return all;
}

std::string Selection(const Run& r)
{
    DWORD_PTR sel = 0;
    SendMessageTimeoutA(r.edit, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &sel);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u-%u", static_cast<unsigned>(LOWORD(sel)), static_cast<unsigned>(HIWORD(sel)));
    return buf;
}

// The control that has the keyboard focus: its identifier, or its class
// when it has none.
std::string Focus(const Run& r)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(r.pi.dwThreadId, &info) || info.hwndFocus == nullptr)
        return "none";
    if (info.hwndFocus == r.dlg)
        return "dialog";
    int id = GetDlgCtrlID(info.hwndFocus);
    return id != 0 ? std::to_string(id) : ClassOf(info.hwndFocus);
}

std::string StaticTexts(HWND box)
{
    std::string all;
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (ClassOf(c) != "Static")
            continue;
        std::string t = Text(c);
        if (t.empty())
            continue;
        if (!all.empty())
            all += ' ';
        all += t;
    }
    return all;
}

HWND ButtonOf(HWND box, const std::string& name)
{
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        std::string t;
        for (char ch : Text(c))
            if (ch != '&')
                t += ch;
        if (ClassOf(c) == "Button" && Matches(name.c_str(), t.c_str()))
            return c;
    }
    return nullptr;
}

// "expect box CAPTION | TEXT | BUTTON": a message box appears with that
// caption and text, the dialog unchanged behind it; a click on the button
// BUTTON closes it. All three are patterns.
void ExpectBox(Run& r, const std::string& arg)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t bar; (bar = arg.find(" | ", from)) != std::string::npos; from = bar + 3)
        parts.push_back(tpxtest::Trim(arg.substr(from, bar - from)));
    parts.push_back(tpxtest::Trim(arg.substr(from)));
    if (parts.size() != 3) {
        Say("driver: a box is expected as CAPTION | TEXT | BUTTON, not '%s'\n", arg.c_str());
        r.harness = true;
        return;
    }
    HWND box = WaitDialog(0, r.dlg, parts[0].c_str(), 20000);
    Check(r, box != nullptr, "a box \"" + parts[0] + "\" appears", "none within 20 s");
    if (box == nullptr)
        return;
    std::string shown = StaticTexts(box);
    Check(r, Matches(parts[1].c_str(), shown.c_str()), "the box says \"" + parts[1] + "\"",
          "it says \"" + shown + "\"");
    HWND button = ButtonOf(box, parts[2]);
    Check(r, button != nullptr, "the box has a button " + parts[2], "it has none");
    if (button != nullptr) {
        RECT rc;
        GetWindowRect(button, &rc);
        SetForegroundWindow(box);
        Sleep(100);
        ClickAt((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    }
    for (int waited = 0; IsWindow(box) && waited < 5000; waited += 50)
        Sleep(50);
    Check(r, !IsWindow(box), "a click on " + parts[2] + " closes the box", "it is still open");
    if (IsWindow(box))
        PostMessageA(box, WM_CLOSE, 0, 0);
    // Back to the dialog, once whatever the box belonged to let go of the
    // foreground.
    for (int waited = 0; GetForegroundWindow() != r.dlg && waited < 5000; waited += 50) {
        SetForegroundWindow(r.dlg);
        Sleep(50);
    }
    Settle(r);
}

void Expect(Run& r, const std::string& what, const std::string& want)
{
    if (what == "title") {
        std::string t = Text(r.dlg);
        Check(r, t == want, "title \"" + want + "\"", "it is \"" + t + "\"");
    } else if (what == "edit") {
        std::string t = Text(r.edit);
        Check(r, t == want, "edit box \"" + want + "\"", "it is \"" + t + "\"");
    } else if (what == "sel") {
        std::string t = Selection(r);
        Check(r, t == want, "edit selection " + want, "it is " + t);
    } else if (what == "labels") {
        std::string t = Labels(r);
        Check(r, t == want, "labels " + want, "they are " + t);
    } else if (what == "check" || what == "enabled") {
        size_t sp = want.find(' ');
        HWND item = GetDlgItem(r.dlg, std::atoi(want.c_str()));
        bool on = sp != std::string::npos && want.substr(sp + 1) == "1";
        bool is = what == "check" ? SendMessageA(item, BM_GETCHECK, 0, 0) == BST_CHECKED : IsWindowEnabled(item) != 0;
        Check(r, item != nullptr && is == on, what + " " + want, item == nullptr ? "no such control" : "it is not");
    } else if (what == "open") {
        Check(r, IsWindow(r.dlg) && IsWindowVisible(r.dlg) && WaitForSingleObject(r.pi.hProcess, 0) == WAIT_TIMEOUT,
              "the dialog is still open", "it is gone");
    } else if (what == "window") {
        // Another program's window, e.g. the help viewer F1 starts. The
        // window stays open for the checks after it ("close window").
        r.other = WaitWindow(r.dlg, want.c_str(), 20000);
        Check(r, r.other != nullptr, "a window \"" + want + "\" appears", "none within 20 s; shown:" + Shown());
        if (r.other != nullptr)
            Sleep(1000); // time for whatever else its program would show with it
    } else if (what == "nowindow") {
        HWND w = WaitWindow(r.dlg, want.c_str(), 0);
        Check(r, w == nullptr, "no window \"" + want + "\"", "there is one; shown:" + Shown());
    } else if (what == "box") {
        ExpectBox(r, want);
    } else if (what == "exit") {
        DWORD rc = STILL_ACTIVE;
        if (WaitForSingleObject(r.pi.hProcess, 15000) == WAIT_OBJECT_0)
            GetExitCodeProcess(r.pi.hProcess, &rc);
        char got[32];
        std::snprintf(got, sizeof got, rc == STILL_ACTIVE ? "still running" : "exit code %ld", static_cast<long>(rc));
        Check(r, rc == static_cast<DWORD>(std::atol(want.c_str())), "exit code " + want, got);
    } else {
        Say("driver: unknown expectation '%s'\n", what.c_str());
        r.harness = true;
    }
}

// --- steps ----------------------------------------------------------------

// Does one step; false when the driver could not do it.
bool Step(Run& r, const std::string& verb, const std::string& arg)
{
    if (verb == "key")
        return SendChord(arg);
    if (verb == "type")
        return SendText(arg);
    if (verb == "click") {
        RECT rc;
        if (r.updown == nullptr || !GetWindowRect(r.updown, &rc))
            return false;
        int x = (rc.left + rc.right) / 2;
        int quarter = (rc.bottom - rc.top) / 4;
        if (arg == "up")
            ClickAt(x, rc.top + quarter);
        else if (arg == "down")
            ClickAt(x, rc.bottom - 1 - quarter);
        else
            return false;
        return true;
    }
    if (verb == "wheel") {
        Wheel(r, 120 * std::atoi(arg.c_str()));
        return true;
    }
    if (verb == "wheeldelta") {
        Wheel(r, std::atoi(arg.c_str()));
        return true;
    }
    if (verb == "clip")
        return SetClipboard(arg);
    if (verb == "wait") {
        Sleep(static_cast<DWORD>(std::atoi(arg.c_str())));
        return true;
    }
    if (verb == "close" && arg == "window") {
        // The window "expect window" found: asked to close as its close box
        // would, then the dialog brought back to the foreground.
        if (r.other == nullptr)
            return true; // its absence is already a failed check
        PostMessageA(r.other, WM_CLOSE, 0, 0);
        for (int waited = 0; IsWindow(r.other) && waited < 10000; waited += 50)
            Sleep(50);
        Check(r, !IsWindow(r.other), "the window closes", "it is still open after 10 s");
        r.other = nullptr;
        for (int waited = 0; GetForegroundWindow() != r.dlg && waited < 5000; waited += 50) {
            SetForegroundWindow(r.dlg);
            Sleep(50);
        }
        return true;
    }
    if (verb == "close") {
        // The caption's close box, as the window menu sends it.
        PostMessageA(r.dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    return false;
}

// The program's path comes wide, so that a folder of any name works
// whatever the ANSI code page.
bool Start(Run& r, const std::wstring& exe, const char* shown)
{
    std::wstring dir = exe;
    size_t slash = dir.find_last_of(L'\\');
    if (slash != std::wstring::npos)
        dir.erase(slash);
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        slash != std::wstring::npos ? dir.c_str() : nullptr, &si, &r.pi)) {
        Say("driver: cannot start %s\n", shown);
        return false;
    }
    WaitForInputIdle(r.pi.hProcess, 20000);
    r.dlg = WaitDialog(r.pi.dwProcessId, nullptr, "* BPM - Tempix 0.99p", 30000);
    if (r.dlg == nullptr) {
        Say("FAIL - no Tempix dialog within 30 s\n");
        ++r.failed;
        return false;
    }
    r.edit = GetDlgItem(r.dlg, kTempoEdit);
    r.updown = FindWindowExA(r.dlg, nullptr, UPDOWN_CLASSA, nullptr);
    SetForegroundWindow(r.dlg);
    for (int waited = 0; GetForegroundWindow() != r.dlg && waited < 5000; waited += 50)
        Sleep(50);
    if (GetForegroundWindow() != r.dlg) {
        Say("driver: the dialog did not come to the foreground\n");
        r.harness = true;
        return false;
    }
    Settle(r);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[2], "check") != 0 && std::strcmp(argv[2], "run") != 0)) {
        std::fprintf(stderr, "usage: driver TEMPIX.EXE check|run SCRIPT\n");
        return 2;
    }
    bool check = std::strcmp(argv[2], "check") == 0;
    FILE* script = std::fopen(argv[3], "rb");
    if (script == nullptr) {
        Say("driver: cannot read %s\n", argv[3]);
        return 2;
    }
    // $DIR as the ANSI code page spells it (as the boxes of the ANSI calls
    // show it).
    std::string dir = argv[1];
    dir.erase(std::min(dir.size(), dir.find_last_of('\\')));
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv == nullptr || wargc != 4) {
        Say("driver: cannot read its command line\n");
        return 2;
    }
    const std::wstring exe = wargv[1];
    LocalFree(wargv);
    Run r;
    if (!Start(r, exe, argv[1])) {
        std::fclose(script);
        if (r.pi.hProcess != nullptr)
            TerminateProcess(r.pi.hProcess, 1);
        return r.harness || r.failed == 0 ? 2 : 1;
    }
    char line[1024];
    int n = 0;
    bool closed = false;
    while (std::fgets(line, sizeof line, script) != nullptr) {
        std::string s = tpxtest::StepOf(line);
        if (s.empty())
            continue;
        // $DIR: the folder of the program.
        for (size_t at; (at = s.find("$DIR")) != std::string::npos;)
            s.replace(at, 4, dir);
        std::string verb, arg;
        tpxtest::SplitStep(s, verb, arg);
        if (verb == "expect") {
            if (!check)
                continue;
            size_t sp2 = arg.find(' ');
            Expect(r, arg.substr(0, sp2), sp2 == std::string::npos ? std::string() : arg.substr(sp2 + 1));
            if (arg.rfind("exit", 0) == 0)
                closed = true;
            continue;
        }
        if (!Step(r, verb, arg)) {
            Say("driver: cannot do the step '%s'\n", s.c_str());
            r.harness = true;
            break;
        }
        if ((verb == "close" && arg != "window") || arg == "alt+F4")
            continue;
        Settle(r);
        if (verb == "key" && (arg == "Up" || arg == "Down")) {
            // Wine's up-down control may make one more step of its own
            // half a second after an arrow key (see platform/README.md):
            // waited for here, it shows in this step, not in a later one.
            Sleep(1000);
            Settle(r);
        }
        ++n;
        if (!check) {
            tpxtest::PrintStep(n, s, Text(r.dlg), Text(r.edit), Selection(r), Focus(r));
        }
    }
    std::fclose(script);
    if (!closed) {
        PostMessageA(r.dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        if (WaitForSingleObject(r.pi.hProcess, 15000) != WAIT_OBJECT_0)
            TerminateProcess(r.pi.hProcess, 1);
    }
    CloseHandle(r.pi.hThread);
    CloseHandle(r.pi.hProcess);
    if (check)
        std::printf("%d passed, %d failed\n", r.passed, r.failed);
    if (r.harness)
        return 2;
    return r.failed == 0 ? 0 : 1;
}
