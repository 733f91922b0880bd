// Short messages and error texts of the MIDI service.
#include "service.h"

#include <cstdio>

// Unpacks the message lowest byte first and returns its length, or 0 if it is not a valid short
// message, which midiOutShortMsg reports as MMSYSERR_INVALPARAM. 0x00403C90 gives 90 3C 40 and 3.
// Surplus high bytes are ignored: 0x123405C0 gives C0 05 and 2. The array counts only up to the
// returned length.
int tpx::midi::SplitShortMsg(DWORD msg, unsigned char bytes[3])
{
    const unsigned status = msg & 0xFF;
    int count = 0;
    if (status < 0x80) {
        return 0; // no running status: the first byte must be a status byte
    } else if (status < 0xF0) {
        const unsigned kind = status & 0xF0;
        // Program change and channel pressure carry a single data byte, the other channel messages
        // two. The low four bits, the channel, were masked off above.
        count = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
    } else {
        switch (status) {
        case 0xF1: // time code quarter frame
        case 0xF3: // song select
            count = 2;
            break;
        case 0xF2: // song position
            count = 3;
            break;
        case 0xF6: // tune request
        case 0xF8: // real-time messages
        case 0xF9:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFD:
        case 0xFE:
        case 0xFF:
            count = 1;
            break;
        default: // 0xF0 and 0xF7 belong to long messages, 0xF4 and 0xF5 are undefined
            return 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>((msg >> (8 * i)) & 0xFF);
        // Data bytes have the top bit clear, so 0x00903C90 is refused at its third byte, 0x90. The
        // earlier bytes have been written by then.
        if (i > 0 && bytes[i] >= 0x80)
            return 0;
    }
    return count;
}

// Returns a string literal, which the caller must not free, or nullptr for an unknown code.
// Umlauts are single-byte escapes, not UTF-8.
const char* tpx::midi::ErrorText(MMRESULT code)
{
    switch (code) {
    case MMSYSERR_NOERROR:
        return "Kein Fehler aufgetreten.";
    case MMSYSERR_ERROR:
        return "Im MIDI-System ist ein Fehler aufgetreten.";
    case MMSYSERR_BADDEVICEID:
        return "Es gibt kein MIDI-Ausgabeger\xE4t mit dieser Nummer.";
    case MMSYSERR_NOTENABLED:
        return "Der MIDI-Treiber ist nicht aktiviert.";
    case MMSYSERR_ALLOCATED:
        return "Das MIDI-Ger\xE4t wird schon von einem anderen Programm benutzt.";
    case MMSYSERR_INVALHANDLE:
        // The literal is split because a hex escape takes in every hex digit that follows, and f
        // is one.
        return "Ung\xFCltiges Handle: das MIDI-Ger\xE4t ist nicht ge\xF6"
               "ffnet.";
    case MMSYSERR_NODRIVER:
        return "Es ist kein MIDI-System vorhanden.";
    case MMSYSERR_NOMEM:
        return "Nicht gen\xFCgend Speicher f\xFCr das MIDI-Ger\xE4t.";
    case MMSYSERR_NOTSUPPORTED:
        return "Diese Funktion wird vom MIDI-Ger\xE4t nicht unterst\xFCtzt.";
    case MMSYSERR_BADERRNUM:
        return "Unbekannte Fehlernummer.";
    case MMSYSERR_INVALFLAG:
        return "Ung\xFCltige Option beim \xD6"
               "ffnen des MIDI-Ger\xE4ts.";
    case MMSYSERR_INVALPARAM:
        return "Ung\xFCltiger Parameter, etwa eine unvollst\xE4ndige MIDI-Nachricht.";
    case MIDIERR_NOTREADY:
        return "Das MIDI-Ger\xE4t ist nicht bereit.";
    case MIDIERR_NODEVICE:
        return "Das MIDI-Ger\xE4t ist nicht mehr vorhanden.";
    default:
        return nullptr;
    }
}

MMRESULT WINAPI midiOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText)
{
    if (pszText == nullptr || cchText == 0)
        return MMSYSERR_INVALPARAM;
    if (const char* text = tpx::midi::ErrorText(mmrError)) {
        // Cuts the text to cchText - 1 characters and still terminates it; a shortened text counts
        // as success.
        std::snprintf(pszText, cchText, "%s", text);
        return MMSYSERR_NOERROR;
    }
    // The buffer gets a usable text even though the call reports an error. Passing
    // MMSYSERR_BADERRNUM itself does not come here, as that code has its own text.
    std::snprintf(pszText, cchText, "Unbekannter MIDI-Fehler (Nummer %u).", mmrError);
    return MMSYSERR_BADERRNUM;
}
