#include "midi.h"

unsigned g_MidiDev = DFLT_MIDIDEV;
unsigned g_MidiChan = DFLT_MIDICHAN;
unsigned g_MidiNote = DFLT_MIDINOTE;
unsigned g_MidiVelo = DFLT_MIDIVELO;
int g_MidiOpen = FALSE;
HMIDIOUT g_HdlMidiOut = nullptr;
int g_HadBingo = FALSE;

// A short message: status byte first, then the two data bytes. Each
// parameter counts as a signed 8-bit number, whatever the signedness of char.
static DWORD ShortMsg(char note, char velo, char chan)
{
    int value = 0x90 + static_cast<signed char>(chan) + static_cast<signed char>(note) * 256 +
                static_cast<signed char>(velo) * 65536;
    return static_cast<DWORD>(value);
}

void OpenMidi(unsigned DeviceID)
{
    // A device left open by a failed close is given up before the new open,
    // so that its handle is not lost.
    if (g_MidiOpen)
        midiOutClose(g_HdlMidiOut);
    MMRESULT result = midiOutOpen(&g_HdlMidiOut, DeviceID, 0, 0, CALLBACK_NULL);
    if (result == MMSYSERR_NOERROR) {
        g_MidiOpen = TRUE;
    } else {
        g_MidiOpen = FALSE;
        ShowMidiErr("Fehler beim \xD6"
                    "ffnen des MIDI-Ger\xE4ts",
                    result);
    }
}

void CloseMidi(void)
{
    if (!g_MidiOpen)
        return;
    MMRESULT result = midiOutClose(g_HdlMidiOut);
    if (result == MMSYSERR_NOERROR)
        g_MidiOpen = FALSE;
    else
        ShowMidiErr("Fehler beim Schlie\xDF"
                    "en des MIDI-Ger\xE4ts",
                    result);
}

int ShowNoteErr(const char* title, unsigned code)
{
    if (g_HadBingo)
        return FALSE;
    g_HadBingo = TRUE; // before the box: callbacks inside it stay quiet
    ShowMidiErr(title, code);
    return TRUE;
}

static void SendNote(DWORD msg, const char* title)
{
    MMRESULT result = midiOutShortMsg(g_HdlMidiOut, msg);
    if (result != MMSYSERR_NOERROR)
        ShowNoteErr(title, result);
}

MMRESULT MidiNoteOnMsg(char note, char velo, char chan)
{
    return midiOutShortMsg(g_HdlMidiOut, ShortMsg(note, velo, chan));
}

MMRESULT MidiNoteOffMsg(char note, char chan)
{
    return midiOutShortMsg(g_HdlMidiOut, ShortMsg(note, 0, chan));
}

void MidiNoteOn(char note, char velo, char chan)
{
    SendNote(ShortMsg(note, velo, chan), "Fehler bei Note On");
}

void MidiNoteOff(char note, char chan)
{
    SendNote(ShortMsg(note, 0, chan), "Fehler bei Note Off");
}

void ShowMidiErr(const char* title, unsigned code)
{
    char text[500];
    text[0] = '\0'; // shown empty if the service has no text for the code
    midiOutGetErrorTextA(code, text, sizeof text);
    text[sizeof text - 1] = '\0';
    MessageBoxA(nullptr, text, title, MB_OK | MB_ICONEXCLAMATION);
}
