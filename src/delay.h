// Tempix: delay times and metronome click at a chosen tempo.
// Program-wide state and the functions of the delay module.
#pragma once

#include "win32.h"

#define MINTEMPO 12
#define MAXTEMPO 300
#define PAGEVAL 12
#define MAXPATH 512
#define TIMER_TICK 10
#define BEEP_FREQ 2160
#define BEEP_MS 4
#define WIND_TITLE "Tempix 0.99p"
#define HELPFILE "tempix_pd.hlp"
#define HTMLHELPFILE "tempix_pd.chm"

extern HINSTANCE g_hInstance;
extern WCHAR g_AppPath[MAXPATH];
extern int g_Tempo;
extern unsigned g_Tick;
extern int g_Wheel;
extern HWND g_hTrackTempo;
extern HWND g_hUpDown;
extern int g_ClickOn;
extern unsigned g_TimerID;
extern unsigned g_OldTimer;
extern unsigned g_OldRest;
extern int g_RestTempo;
extern DWORD g_PrevCall;
extern int g_NewRun;
extern int g_TicFlag;
extern DWORD g_NoteOffTime;
extern UINT g_ClickShot;
extern DWORD g_ShotDue;
extern DWORD g_ShotTime;
extern unsigned g_ShotRest;
extern int g_ShotTempo;
extern int g_ShotKind;
extern int g_PeriodSet;
extern int g_UseBeep;
extern int g_UseMidi;
extern int g_MidiAvail;
extern const void* g_SndMem;
extern const DWORD g_SilenceWav[11 + 32];
// Guards what the click thread shares with the dialog's thread.
extern CRITICAL_SECTION g_ClickLock;
extern unsigned g_ClickWakes; // the wakes of the click thread handled

INT_PTR CALLBACK DialogFunc(HWND hwndDlg, UINT msg, WPARAM wParam, LPARAM lParam);
int InitializeApp(HWND hDlg, WPARAM wParam, LPARAM lParam);

double GetDelay(int tempo);
char* StrCalc(double value);
void WindowTitleSet(HWND hDlg, int tempo);
void dtor(HWND hDlg, int tempo, int settext, int setslider);

HWND InitTrackbar(HWND hDlg);
HWND InitUpDown(HWND hDlg);

unsigned SetClick(void);
void CALLBACK OnTimerClick(HWND hDlg, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);
void KeepTimerResolution(void);

void OpenHelpFileX(HWND hDlg, unsigned id);
// Builds the path of the help file fileName beside the program file named by
// appPath, cut to outSize characters.
void HelpPathFor(const WCHAR* appPath, const char* fileName, WCHAR* out, size_t outSize);
