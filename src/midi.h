// MIDI output of the metronome click.
#pragma once

#include "win32.h"

#define DFLT_MIDIDEV 0
#define DFLT_MIDICHAN 9
#define DFLT_MIDINOTE 75
#define DFLT_MIDIVELO 64

extern unsigned g_MidiDev;
extern unsigned g_MidiChan;
extern unsigned g_MidiNote;
extern unsigned g_MidiVelo;
extern int g_MidiOpen;
extern HMIDIOUT g_HdlMidiOut;
extern int g_HadBingo;

void OpenMidi(unsigned DeviceID);
void CloseMidi(void);
void MidiNoteOn(char note, char velo, char chan);
void MidiNoteOff(char note, char chan);
void ShowMidiErr(const char* title, unsigned code);
// The note messages without a box, for a thread that may show none; the
// result is for ShowNoteErr on the dialog's thread.
MMRESULT MidiNoteOnMsg(char note, char velo, char chan);
MMRESULT MidiNoteOffMsg(char note, char chan);
// Shows a failed note message, the first of the run only; says whether it did.
int ShowNoteErr(const char* title, unsigned code);
